#pragma once
// Scanning modes for the coverage and command tests: a table scanning mode
// initialised for small gray images, and scanning frames placed by camera
// centre and viewing direction.

#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/SO3d.h"
#include "Tracker/UnifiedTracker/TableScanningLogic.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "runtime/ColorFormat.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <memory>

namespace orvexAR::test {

/// Size of the modes' camera images.
constexpr int kScanWidth = 160;
constexpr int kScanHeight = 120;

/// A table scanning mode initialised for kScanWidth x kScanHeight gray images.
inline std::unique_ptr<TableScanningLogic> initialisedTableMode() {
  auto mode = std::make_unique<TableScanningLogic>();
  EXPECT_TRUE(mode->initialize(kScanWidth, kScanHeight, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr));
  return mode;
}

/// A table scanning mode whose state step does only the frame preparation
/// in the tracking states 4 to 6, so that a test keeps the state it sets
/// while frames run through the mode (the tracker would report them lost).
class StateKeepingTableMode : public TableScanningLogic {
 protected:
  void _process(Frame* frame) override {
    if (getState() >= 4 && getState() <= 6) {
      preprocess(frame);
      return;
    }
    TableScanningLogic::_process(frame);
  }
};

/// Such a mode initialised for kScanWidth x kScanHeight gray images.
inline std::unique_ptr<StateKeepingTableMode> initialisedStateKeepingTableMode() {
  auto mode = std::make_unique<StateKeepingTableMode>();
  EXPECT_TRUE(mode->initialize(kScanWidth, kScanHeight, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr));
  return mode;
}

/// The world-to-camera pose of a camera at `centre` looking along the unit
/// `direction` (the third row of R).
inline SE3d poseLookingAt(const Eigen::Vector3d& centre, const Eigen::Vector3d& direction) {
  const Eigen::Vector3d z = direction.normalized();
  const Eigen::Vector3d helper = std::abs(z.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
  const Eigen::Vector3d x = helper.cross(z).normalized();
  const Eigen::Vector3d y = z.cross(x);
  Eigen::Matrix3d rotation;
  rotation.row(0) = x.transpose();
  rotation.row(1) = y.transpose();
  rotation.row(2) = z.transpose();
  SO3d so3;
  EXPECT_TRUE(SO3d::fromQuaternion(Eigen::Quaterniond(rotation), so3));
  return SE3d(so3, -(rotation * centre));
}

/// A new scanning frame (no pyramid) with that pose.
inline kvFrame* frameLookingAt(const Eigen::Vector3d& centre, const Eigen::Vector3d& direction) {
  auto* frame = new kvFrame();
  frame->setPose(poseLookingAt(centre, direction));
  return frame;
}

}  // namespace orvexAR::test
