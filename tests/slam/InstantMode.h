#pragma once
// Fixtures of the instant mode's tests: the mode at 320 x 240 gray frames
// (the standard layer is the base layer; the mode's camera has the nominal
// intrinsics the room renders use), frames pushed through the mode's own
// trackFrame, and rendered room sequences with their attitude samples.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "foundation/frame/Frame.h"
#include "runtime/IOStatus.h"
#include "runtime/Trackable.h"
#include "slam/InstantLogic.h"
#include "slam/MemoryPool.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/SharedRoomScene.h"

namespace orvexAR::test {

constexpr int MODE_WIDTH = 320;
constexpr int MODE_HEIGHT = 240;

/// The mode with its protected state in reach.
class InstantProbe : public InstantLogic {
 public:
  using InstantLogic::m_jitterFilters;
  using InstantLogic::m_state;
  bool hasFilter() const { return m_jitterFilters.count(TRACKABLE_NAME) != 0; }
};

/// A mode initialised for 320 x 240 gray frames at the wrappers' standard size.
inline void initializeMode(InstantProbe& mode) {
  Frame::setStandardSize(400, 300);
  ASSERT_TRUE(mode.initialize(MODE_WIDTH, MODE_HEIGHT, COLOR_TYPE_GRAY, nullptr, nullptr));
}

/// One frame through the mode; the published trackables.
inline std::vector<Trackable*> push(InstantLogic& mode, const cv::Mat& gray, const float* sample) {
  cv::Mat copy = gray.clone();
  return mode.trackFrame(copy.data, copy.cols, copy.rows, COLOR_FORMAT_GRAY8, sample);
}

/// The published "instant" pose as a world-to-camera ScenePose, none when
/// nothing was published.
inline std::optional<ScenePose> publishedPose(const std::vector<Trackable*>& list) {
  for (const Trackable* t : list) {
    if (std::string(t->getName()) != InstantLogic::TRACKABLE_NAME) continue;
    const float* m = t->getPose();
    ScenePose pose;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) pose.R(r, c) = m[c * 4 + r];
      pose.t(r) = m[12 + r];
    }
    return pose;
  }
  return std::nullopt;
}

/// Room renders along a path at the mode's size and nominal intrinsics.
inline SequenceOptions modeSequenceOptions(bool attitude) {
  SequenceOptions options;
  options.render.width = MODE_WIDTH;
  options.render.height = MODE_HEIGHT;
  options.attitude = attitude;
  return options;
}

}  // namespace orvexAR::test
