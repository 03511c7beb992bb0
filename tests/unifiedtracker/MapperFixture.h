#pragma once
// Renders of the room along the orbit with their true poses, turned into
// scanning keyframes and frames for the depth-filter mapper tests.

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/SharedRoomScene.h"

#include <memory>

namespace orvexAR::test {

/// One view of the orbit: its render and true world-to-camera pose.
struct OrbitView {
  RoomFrame render;
  ScenePose pose;
  PinholeIntrinsics K;
};

/// Frame `index` of the orbit rendered at width x height.
inline OrbitView orbitView(int index, int width = 640, int height = 480) {
  static const auto path = CameraPath::named("orbit");
  RoomRenderOptions options;
  options.width = width;
  options.height = height;
  OrbitView view;
  view.pose = path->frame(index).pose;
  view.K = options.resolvedIntrinsics();
  view.render = roomScene().render(view.pose, options);
  return view;
}

/// A keyframe (owned by the caller) of the view with frame id `id` and up to
/// `corners` measurements of points (kept in `points`) at the render's
/// depth.
inline kvKeyframe* orbitKeyframe(const OrbitView& view, int id, int corners, ScanningPoints& points) {
  std::unique_ptr<kvFrame> frame = makeScanningFrame(view.render.gray, view.K, view.pose, id);
  kvKeyframe* keyframe = frame->generateKeyframe();
  addCornerPoints(*keyframe, view.render, view.K, view.pose, corners, points);
  return keyframe;
}

}  // namespace orvexAR::test
