#pragma once
// Training descriptors of the built-in vocabulary: ORB descriptors (the
// relocaliser's keyframe settings) of photos and of seeded perspective views
// of them.

#include "Tracker/BoW/BoWRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvexAR::tools {

/// Photos of the fetched test data that no test scene shows as a texture.
const std::vector<std::string>& trainingPhotos();

/// Appends the descriptors of the photo at path and of `views` views of it,
/// rendered 640 x 480 through homographies drawn from seed. False when the
/// photo cannot be read.
bool appendTrainingDescriptors(const std::string& path, int views, uint32_t seed,
                               reloctoolkit::DescriptorList& out);

}  // namespace orvexAR::tools
