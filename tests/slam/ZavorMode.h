#pragma once
// Fixtures of the anchor mode's tests: the mode at 320 x 240 gray frames
// (the standard layer is the base layer; the mode's camera has the nominal
// intrinsics the room renders use), frames pushed through the mode's own
// trackFrame, and the published entries read back by name.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "foundation/frame/Frame.h"
#include "runtime/IOStatus.h"
#include "runtime/Trackable.h"
#include "slam/MemoryPool.h"
#include "slam/ZavorLogic.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/SharedRoomScene.h"

namespace orvexAR::test {

constexpr int ZAVOR_WIDTH = 320;
constexpr int ZAVOR_HEIGHT = 240;

/// The mode with its protected state in reach.
class ZavorModeProbe : public ZavorLogic {
 public:
  using ZavorLogic::compensationPrePose;
  using ZavorLogic::m_anchors;
  using ZavorLogic::m_readyAnchors;
  using ZavorLogic::m_state;
};

/// A mode initialised for 320 x 240 gray frames at the wrappers' standard size.
inline void initializeZavor(ZavorModeProbe& mode) {
  Frame::setStandardSize(400, 300);
  ASSERT_TRUE(mode.initialize(ZAVOR_WIDTH, ZAVOR_HEIGHT, COLOR_TYPE_GRAY, nullptr, nullptr));
}

/// One frame through the mode; the published trackables.
inline std::vector<Trackable*> pushZavor(ZavorLogic& mode, const cv::Mat& gray, const float* sample) {
  cv::Mat copy = gray.clone();
  return mode.trackFrame(copy.data, copy.cols, copy.rows, COLOR_FORMAT_GRAY8, sample);
}

/// A frame without a motion sample.
inline const float* noMotionSample() {
  static const MotionSample none = AttitudeStream::noSample();
  return none.data();
}

/// Name and identifier of each published entry, in order.
inline std::vector<std::pair<std::string, std::string>> entryNames(const std::vector<Trackable*>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Trackable* t : list) out.emplace_back(t->getName(), t->getId());
  return out;
}

/// The published pose of the entry `name` (column-major 4 x 4), none when
/// it is not in the list.
inline std::optional<Eigen::Matrix4f> entryPose(const std::vector<Trackable*>& list, const std::string& name) {
  for (const Trackable* t : list) {
    if (name != t->getName()) continue;
    return Eigen::Map<const Eigen::Matrix4f>(t->getPose());
  }
  return std::nullopt;
}

}  // namespace orvexAR::test
