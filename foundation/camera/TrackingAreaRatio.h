#pragma once
// The visible share of a planar target: the fraction of the projected
// target rectangle that lies inside the camera image, found by clipping the
// projected quadrilateral against the image rectangle (0, 0) .. (W - 1, H - 1).
//
// Threading: pure functions.

#include <Eigen/Core>

#include <array>

namespace orvexAR {

class Camera;

/// Corners of the target rectangle in map units (the target is 1 wide; the
/// height of 0.6 is fixed), on z = 0, in the order the ratio walks them.
constexpr std::array<std::array<float, 2>, 4> TARGET_AREA_CORNERS = {
    {{{-0.5f, -0.3f}}, {{-0.5f, 0.3f}}, {{0.5f, 0.3f}}, {{0.5f, -0.3f}}}};

/// Ratio in [0, 1] for the camera's pose and image size. 0 when a corner lies
/// at camera depth 0.001 or less, a projection is not finite, or the
/// projected area is not positive.
float trackingAreaRatio(const Camera& camera);

/// The same for an already projected quadrilateral q (image pixels) and an
/// image of width x height.
float clippedAreaRatio(const std::array<Eigen::Vector2f, 4>& q, int width, int height);

}  // namespace orvexAR
