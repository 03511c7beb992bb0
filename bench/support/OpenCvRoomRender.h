#pragma once
// The benchmark peer of the room ray caster: the way one renders textured
// rectangles with OpenCV. Each surface with a corner in front of the camera
// is warped (cv::warpPerspective, bilinear) into an image n times the
// size, with a warped mask telling which pixels it covers; a per-pixel depth
// test keeps the nearest surface; cv::resize (INTER_AREA) brings the result
// down to the frame size. Gray values only.

#include <opencv2/core.hpp>

#include "tests/support/RoomScene.h"

namespace orvexAR::bench {

/// The gray frame of `scene` from `camFromWorld` at options' size, intrinsics
/// and supersampling (photometric options are ignored).
cv::Mat renderWithOpenCv(const test::RoomScene& scene, const test::ScenePose& camFromWorld,
                         const test::RoomRenderOptions& options);

}  // namespace orvexAR::bench
