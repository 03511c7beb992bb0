#pragma once
// The bounding box of a scanned scene and the gravity-aligned frame it is
// measured in, as the scanning tracker fixes them once per map: the device
// attitude of one frame gives a box frame whose z axis is the vertical and
// whose y axis lies in the horizontal plane, and a robust box (medians and
// quartile spreads, the points nearest the top in y) is fitted to the map
// points expressed in that frame.
//
// Threading: plain functions on values.

#include "foundation/geometry/SE3.h"

#include <Eigen/Core>

#include <vector>

namespace orvexAR {

/// Centre and edge lengths of the scene box; the map's own default box
/// until a fit replaces it.
struct SceneBox {
  Eigen::Vector3f centre = Eigen::Vector3f::Zero();
  Eigen::Vector3f size = Eigen::Vector3f::Ones();
};

/// Share of the box's x width by which an enabled box centre is lifted in y.
constexpr float SCENE_BOX_LIFT = 0.3f;

/// Fits the box to points in box coordinates (points with a non-finite
/// coordinate take no part): n points, h = n / 2, q = h / 4; z: median Z[h]
/// and spread sz = max(|Z[q] - Z[h]|, |Z[n-1-q] - Z[h]|) of the sorted z.
/// x and y come from the points whose distance |ymax - y| to the largest y
/// lies below the median distance (all points when none does): median
/// X'[h'], spread sx alike, and Y'[m / 2]. size := (4 sx, 4 sx, 2.5 sz),
/// centre := (X'[h'], Y'[m / 2] (+ SCENE_BOX_LIFT x 4 sx when lifted),
/// Z[h]). False, box untouched, without a finite point.
bool fitSceneBox(const std::vector<Eigen::Vector3f>& points, bool lifted, SceneBox& box);

/// The box frame of a device attitude (nine floats stored column by column,
/// A(i, j) = attitude[3j + i]) and a median scene depth: Q := P1 A P2 with
/// P1 = [[0, -1, 0], [-1, 0, 0], [0, 0, -1]] and P2 = [[0, 1, 0], [1, 0, 0],
/// [0, 0, -1]], turned about its z axis so that G(1, 1) = 0 (no turn when
/// Q(1, 0) = Q(1, 1) = 0, where G(1, 1) is 0 already); Tg := (G, (0, 0,
/// 0.8 x medianDepth)) maps box coordinates into the frame's camera. False,
/// Tg untouched, when an element of the attitude or the depth is not finite.
bool gravityBoxFrame(const float* attitude, float medianDepth, SE3& Tg);

/// Q = P1 A P2 of the attitude (steps of gravityBoxFrame); false when an
/// element is not finite.
bool deviceRotation(const float* attitude, Eigen::Matrix3f& Q);

}  // namespace orvexAR
