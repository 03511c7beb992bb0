#pragma once
// Rendered room views for the mapping-thread tests: 320 x 240 views of the
// table (the standard layer is the base layer), the mode's camera of that
// size, and keyframes and frames filled from renders with their
// ground-truth poses and depth statistics.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "tests/support/DescribedMap.h"
#include "tests/support/RoomScene.h"
#include "tests/support/SharedRoomScene.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {

constexpr int VIEW_WIDTH = 320;
constexpr int VIEW_HEIGHT = 240;

inline RoomRenderOptions viewOptions() {
  RoomRenderOptions options;
  options.width = VIEW_WIDTH;
  options.height = VIEW_HEIGHT;
  return options;
}

/// The camera at `eye`, looking at the table top's centre.
inline ScenePose tableView(const Eigen::Vector3d& eye) { return lookAtZUp(eye, room::tableCentre()); }

/// The keyframe eye of the tests and a sideways step of `metres` from it.
inline Eigen::Vector3d keyEye() { return room::tableCentre() + Eigen::Vector3d(1.1, 0.0, 0.55); }
inline Eigen::Vector3d sideEye(double metres) { return keyEye() + Eigen::Vector3d(0.0, metres, 0.0); }

/// The mode's camera of the views: their size and nominal intrinsics.
inline void setViewCamera(Camera& camera) {
  const PinholeIntrinsics K = viewOptions().resolvedIntrinsics();
  camera.setDirectImageSize(VIEW_WIDTH, VIEW_HEIGHT);
  camera.setParameter(static_cast<float>(K.fx), static_cast<float>(K.fy), static_cast<float>(K.cx),
                      static_cast<float>(K.cy));
}

/// Fills a frame from a render: pyramid, pose, id; for a keyframe also the
/// mean and least finite depth of the view.
inline void fillView(Frame& frame, const RoomFrame& render, const ScenePose& pose, int id) {
  fillFrame(frame, render.gray);
  frame.setPose(toSE3(pose));
  frame.setFrameId(id);
  double sum = 0, least = 1e9;
  int n = 0;
  for (int y = 0; y < render.depth.rows; ++y) {
    for (int x = 0; x < render.depth.cols; ++x) {
      const float d = render.depth.at<float>(y, x);
      if (!std::isfinite(d)) continue;
      sum += d;
      least = std::min(least, static_cast<double>(d));
      ++n;
    }
  }
  if (n > 0) {
    frame.setMeanDepth(static_cast<float>(sum / n));
    frame.setMinDepth(static_cast<float>(least));
  }
}

}  // namespace orvexAR::test
