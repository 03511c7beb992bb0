#pragma once
// Fixture of the mappers' drift tests: a working map of two true keyframes
// (the key view and a side view 0.12 m away), its described localizable
// copy, the mapper of type M initialised over both, and rendered frames
// carrying a chosen tracked pose.

#include <gtest/gtest.h>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"

namespace orvexAR::test {

template <class M>
class DriftViews : public ::testing::Test {
 protected:
  void SetUp() override {
    resetTrackerPool();
    setViewCamera(camera);
    const ScenePose key = tableView(keyEye());
    const ScenePose side = tableView(sideEye(0.12));
    addTrueKeyframe(map, camera, roomScene().render(key, viewOptions()), key, 1, 0, 12);
    addTrueKeyframe(map, camera, roomScene().render(side, viewOptions()), side, 2, 0, 12);
    ASSERT_TRUE(map.copyTo(&localizable));
    ASSERT_TRUE(mapper.initialize());
    mapper.setCamera(&camera);
    mapper.setMap(&map);
    mapper.setLocalizableMap(&localizable);
    ASSERT_TRUE(mapper.describeKeyframes(&localizable));
    ASSERT_TRUE(localizable.isLocalizable());
  }
  void TearDown() override { mapper.clear(); }

  /// A frame of the view from `truth` carrying `tracked` as its pose.
  void render(Frame& frame, const ScenePose& truth, const SE3& tracked, int id) {
    fillFrame(frame, roomScene().render(truth, viewOptions()).gray);
    frame.setFrameId(id);
    frame.setPose(tracked);
  }
  static SE3 shifted(const ScenePose& pose, float dx) {
    SE3 T = toSE3(pose);
    return SE3(T.getRotation(), T.getTranslation() + Eigen::Vector3f(dx, 0, 0));
  }

  Camera camera;
  vxMap map, localizable;
  M mapper;
};

}  // namespace orvexAR::test
