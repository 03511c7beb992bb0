#pragma once
// The SLAM tracker's tests: a tracker on the rendered views' camera and an
// empty map, pools sized as for the map trackers' runs.

#include <gtest/gtest.h>

#include "foundation/camera/Camera.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"

namespace orvexAR::test {

class VSTrackerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    resetTrackerPool();
    setViewCamera(camera);
    tracker.setCamera(&camera);
    tracker.setMap(&map);
  }
  void TearDown() override {
    tracker.clear();
    map.clear();
  }
  Camera camera;
  vxMap map;
  VSTracker tracker;
};

}  // namespace orvexAR::test
