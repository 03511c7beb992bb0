#pragma once
// A rendered sweep for the keyframe mapper: a photo on the plane z = 0 (one
// world unit = the photo's width), seen from 1.2 units in front of its
// centre and then from points moving sideways and up while the camera keeps
// looking at the centre, so that two views far enough apart for a two-view
// map come a few dozen frames into the sweep. Frames are 640 x 480 with the
// render's intrinsics (test::setUpCamera).

#include <opencv2/core.hpp>

#include "tests/support/PlanarTargetBoard.h"

namespace orvexAR::test {

/// Sideways step per frame, in world units.
constexpr double kSweepStep = 0.012;

/// Eye of frame i of the sweep.
inline cv::Vec3d sweepEye(int i) {
  return {0.5 + kSweepStep * i, 0.375 + 0.4 * kSweepStep * i, -1.2 + 0.2 * kSweepStep * i};
}

inline View sweepView(int i) { return viewFrom(sweepEye(i), {0.5, 0.375, 0.0}); }

/// Frame i of the sweep, lightly noisy (seeded by i), with the render's
/// intrinsics or the given ones (a tracking mode's camera has a focal
/// length of the frame width).
inline cv::Mat sweepImage(const cv::Mat& photo, int i, const PinholeIntrinsics& K = renderIntrinsics()) {
  PlaneRenderer renderer(photo, 1.0);
  const View v = sweepView(i);
  RenderOptions options;
  options.noiseSigma = 1.0;
  options.seed = uint32_t(1000 + i);
  return renderer.render(K, v.R, v.t, kFrameWidth, kFrameHeight, options);
}

}  // namespace orvexAR::test
