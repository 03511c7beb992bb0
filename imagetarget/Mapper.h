#pragma once
// Mapper: the keyframe mapper of the planar target map. This build offers
// only its static conversion of frame features into temporary map points,
// which the bootstrapper uses before every localisation.
//
// Threading: the static operation has no state; the caller owns the frame,
// camera and features for the duration of the call.

#include <vector>

#include "features/records/MappointsFromFeatures.h"

namespace orvexAR {

class Camera;
class Feature;
class Frame;
class Mappoint;

class Mapper {
 public:
  /// One new temporary point per feature, appended to `points` in feature
  /// order, each feature linked to its point through `mappoint`; the caller
  /// owns and deletes the points. See generateMappointsFromFeatures in
  /// features/records/MappointsFromFeatures.h.
  static void generateMappointsFromFeatures(std::vector<Mappoint*>& points, Camera* camera, Frame* frame,
                                            std::vector<Feature*>& features) {
    orvexAR::generateMappointsFromFeatures(points, camera, frame, features);
  }
};

}  // namespace orvexAR
