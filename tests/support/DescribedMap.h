#pragma once
// Localizable SLAM maps from images with known geometry: keyframes from the
// map object pool with their pyramids and poses, one map point per
// described feature at the world position the fixture knows for its pixel,
// and a matcher trained on the features. Used by the localiser's tests and
// benchmark.
//
// Pixel conventions: pixel centres at integer coordinates on every level;
// a pixel x of pyramid level L (each level halves the one before by 2 x 2
// means) is the base pixel x 2^L + (2^L - 1) / 2.
//
// Threading: none; the map and the pool are the caller's.

#include <functional>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "tests/support/PlaneRenderer.h"
#include "tests/support/ScenePose.h"

namespace orvexAR {
class Camera;
class Feature;
class Frame;
class SE3;
class vxMap;
}  // namespace orvexAR

namespace orvexAR::test {

/// World point of a base-layer pixel; false where the fixture knows none.
using WorldOfPixel = std::function<bool(double u, double v, Eigen::Vector3d* world)>;

/// Base-layer pixel of a pixel of pyramid level `level`.
double basePixel(double levelPixel, int level);
/// Intrinsics of pyramid level `level` for base intrinsics K.
PinholeIntrinsics levelIntrinsics(const PinholeIntrinsics& K, int level);
/// Sets `camera` to the intrinsics of the standard layer of `frame` (whose
/// pyramid is filled) for base intrinsics K.
void setStandardCamera(Camera& camera, Frame& frame, const PinholeIntrinsics& K);

/// Allocates the frame's pyramid for the image and fills it.
void fillFrame(Frame& frame, const cv::Mat& gray);

/// The world point of a render's pixel from its depth map: false on the
/// background and where the 2 x 2 base pixels around it disagree by more
/// than 1% (depth edges).
WorldOfPixel worldFromDepth(const cv::Mat& depth, const PinholeIntrinsics& K, const ScenePose& camFromWorld);

/// How a keyframe is described: grid keypoints (8 x 8 cells) on one level.
struct DescribeOptions {
  int level = 1;
  int border = 0;          ///< grid cells skipped at each side
  int maxKeypoints = 150;
  bool multiOrientation = false;
};

/// Median of the finite depths of a render (0 when none is finite): the
/// scene depth that pose errors are measured against.
double medianDepth(const cv::Mat& depth);

/// Adds a pool keyframe showing `gray` from `camFromWorld` to the map,
/// extracts and describes its features as `options` say, gives
/// every feature whose pixel has a world point a pool map point (state 4)
/// observed by the keyframe, and appends those features to the map's
/// feature room (make room with resetFeatures first). Returns the number of
/// features added; -1 when the pool has no keyframe.
int addDescribedKeyframe(vxMap& map, const cv::Mat& gray, const ScenePose& camFromWorld, const WorldOfPixel& world,
                         const DescribeOptions& options = {});

/// Trains a matcher of the type on the map's features and makes the map
/// localizable; false when the matcher refuses the features.
bool finishDescription(vxMap& map, int matchType);

/// World-to-camera pose of a float SE3 as the fixtures' double pose.
ScenePose toScenePose(const SE3& pose);
/// The fixtures' pose as a float SE3.
SE3 toSE3(const ScenePose& pose);

/// Rotation angle (degrees) between two poses' rotations and distance
/// between their camera centres.
struct PoseError {
  double degrees = 0;
  double centre = 0;
};
PoseError poseError(const ScenePose& estimate, const ScenePose& truth);

}  // namespace orvexAR::test
