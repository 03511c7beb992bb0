#pragma once
// Feature extraction of a cloud query: the gray pyramid, the Hessian
// detector in a 4 x 4 grid of cells on every level and the orientation
// descriptor. The parameters are those the recognition service expects.
//
// Threading: stateless; ExtractFeature_Y8_MT runs two threads of its own that
// share only the (read-only) pyramid and the console lock.

#include <cstdint>
#include <memory>

#include "cloud/client/Feature.h"
#include "cloud/client/Img.h"
#include "cloud/client/ImgPyramid.h"

namespace orvexAR::cloudclient {

/// Response a pixel must exceed.
constexpr int32_t QUERY_HESSIAN_THRESHOLD = 1000;
/// Features kept per cell (more on ties at the limit).
constexpr int32_t QUERY_FEATURES_PER_CELL = 4;
/// Cells per row and per column of a level.
constexpr int32_t QUERY_GRID_CELLS = 4;
/// Orientation bins of at least this fraction of the strongest are kept.
constexpr float QUERY_ORIENTATION_RATIO = 0.8f;
/// Pyramid levels per octave and smallest level size.
constexpr int32_t QUERY_LEVELS_PER_OCTAVE = 2;
constexpr int32_t QUERY_MIN_LEVEL_WIDTH = 40;
constexpr int32_t QUERY_MIN_LEVEL_HEIGHT = 40;

/// Detects in the 16 cells of `level` (cell (i, j) at (j q, i p), q x p with
/// q = width / 4, p = height / 4, row by row) into a new list, gives it its
/// orientations and descriptors and appends it to `features`. False for a
/// level that is not gray (or a null list).
bool FeatureExtractor_HessianDetector4_4x4Cell_GradientDescriptor_MakeOrientationDescriptor_neon(
    const std::shared_ptr<Img>& level, float scale, int32_t threshold, int32_t maxCount,
    float ratio, const std::shared_ptr<FeatureList>& features);

/// Appends the described features of every pyramid level of a gray image,
/// largest level first, with scale = width of level 0 / width of the level
/// (single precision); stops at the first level whose extraction fails.
void ExtractFeature_Y8(const std::shared_ptr<Img>& image, const std::shared_ptr<FeatureList>& features);

/// Level 0 of the pyramid (scale 1) into `features`; writes "Fail to extract
/// feature." when the extraction fails.
void TF_Thread0(const std::shared_ptr<ImgPyramid_Y8>& pyramid, const std::shared_ptr<FeatureList>& features);
/// Levels 1 onward, as ExtractFeature_Y8 does them, into `features`.
void TF_Thread1(const std::shared_ptr<ImgPyramid_Y8>& pyramid, const std::shared_ptr<FeatureList>& features);

/// Two-thread form of ExtractFeature_Y8 with the same result: writes
/// "ImgPyramid:\t<ms> ms" after building the pyramid, runs TF_Thread0 and
/// TF_Thread1 on two threads and appends level 0's features, then the rest.
void ExtractFeature_Y8_MT(const std::shared_ptr<Img>& image, const std::shared_ptr<FeatureList>& features);

}  // namespace orvexAR::cloudclient
