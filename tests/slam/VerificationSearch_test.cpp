// The verification search shared by the map trackers: which points the
// walk tries (each once, unusable ones untouched, the engine's order), the
// least found count, and the measurements with and without bearings.

#include "slam/VerificationSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/support/AttitudeStream.h"

namespace orvexAR {
namespace {

using test::AttitudeStream;

class VerificationSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetTrackerPool();
    test::setViewCamera(camera);
    const test::ScenePose pose = test::tableView(test::keyEye());
    render = test::roomScene().render(pose, test::viewOptions());
    keyframe = test::addTrueKeyframe(map, camera, render, pose, 1, 40, 24, test::viewOptions().resolvedIntrinsics(), 5);
    ASSERT_NE(keyframe, nullptr);
    ASSERT_GE(map.getMappoints().size(), 34u);
    points = map.getMappoints();
  }
  void TearDown() override {
    map.getMappoints() = points;
    map.clear();
  }
  /// A fresh frame of the keyframe's view; the logic camera 1 cm off the
  /// keyframe's pose.
  void restart(Frame& frame) {
    test::fillTracked(frame, render.gray, 2, AttitudeStream::noSample());
    const SE3 pose = keyframe->getPose();
    camera.setPose(SE3(pose.getRotation(), pose.getTranslation() + Eigen::Vector3f(0.01f, 0.0f, 0.0f)));
  }
  Camera camera;
  Camera work;
  vxMap map;
  test::RoomFrame render;
  Keyframe* keyframe = nullptr;
  std::vector<Mappoint*> points;  ///< the map's own list, restored at the end
};

TEST_F(VerificationSearchTest, WalkTriesEachPointOnceAndLeavesUnusablePointsUntouched) {
  Mappoint* dropped = points[0];
  Mappoint* stateZero = points[1];
  Mappoint* sourceless = points[2];
  dropped->validity = -1;
  stateZero->pointLevel = 0;
  Frame* source = sourceless->sourceFrame;
  sourceless->sourceFrame = nullptr;
  for (Mappoint* p : {dropped, stateZero, sourceless}) p->found = p->searched = true;
  // A null entry and a repeat before the rest of the list.
  std::vector<Mappoint*> order{nullptr, points[3], points[3], dropped, stateZero, sourceless};
  order.insert(order.end(), points.begin() + 4, points.end());
  map.getMappoints() = order;

  Frame frame;
  restart(frame);
  std::vector<Mappoint*> chosen;
  searchForVerification(&frame, map, camera, work, VerificationSearch{}, chosen);
  sourceless->sourceFrame = source;

  std::vector<Mappoint*> expected{points[3]};
  expected.insert(expected.end(), points.begin() + 4, points.end());
  EXPECT_EQ(chosen, expected);
  for (const Mappoint* p : chosen) EXPECT_TRUE(p->searched);
  for (Mappoint* p : {dropped, stateZero, sourceless}) {
    EXPECT_TRUE(p->found && p->searched) << "an unusable point was reset";
    EXPECT_EQ(frame.getMeasurements().count(p), 0u);
  }
}

TEST_F(VerificationSearchTest, ShuffledWalkFollowsTheCallersEngine) {
  std::mt19937 engine(7);
  std::mt19937 copy = engine;
  std::vector<Mappoint*> shuffled = points;
  std::shuffle(shuffled.begin(), shuffled.end(), copy);

  Frame frame;
  restart(frame);
  VerificationSearch how;
  how.shuffle = &engine;
  std::vector<Mappoint*> chosen;
  searchForVerification(&frame, map, camera, work, how, chosen);
  // Every point is usable and in view: the walk keeps the shuffled order,
  // and the engine has run as far as the copy.
  EXPECT_EQ(chosen, shuffled);
  EXPECT_EQ(engine, copy);
}

TEST_F(VerificationSearchTest, LeastFoundAndMeasurementsFollowTheParameters) {
  Frame probe;
  restart(probe);
  std::vector<Mappoint*> chosen;
  const VerificationOutcome first = searchForVerification(&probe, map, camera, work, VerificationSearch{}, chosen);
  ASSERT_TRUE(first.verified);
  ASSERT_GE(first.found, 30);

  struct Case {
    const char* name;
    int minFound;
    bool bearings;
    bool verified;
  };
  for (const Case& c : {Case{"found is enough, bearings", first.found, true, true},
                        Case{"found is enough, no bearings", first.found, false, true},
                        Case{"one more needed", first.found + 1, true, false}}) {
    SCOPED_TRACE(c.name);
    Frame frame;
    restart(frame);
    const SE3 before = camera.getPose();
    VerificationSearch how;
    how.minFound = c.minFound;
    how.bearings = c.bearings;
    const VerificationOutcome outcome = searchForVerification(&frame, map, camera, work, how, chosen);
    EXPECT_EQ(outcome.verified, c.verified);
    EXPECT_EQ(outcome.found, first.found);
    if (!c.verified) {
      // No pose steps: the logic camera and the frame stay as they were.
      EXPECT_EQ(outcome.inliers, 0);
      EXPECT_TRUE(camera.getPose().getMatrix() == before.getMatrix());
      EXPECT_TRUE(frame.getMeasurements().empty());
      continue;
    }
    EXPECT_GE(outcome.inliers, 30);
    EXPECT_TRUE(frame.getPose().getMatrix().isApprox(camera.getPose().getMatrix()));
    EXPECT_EQ(static_cast<int>(frame.getMeasurements().size()), outcome.found);
    for (const auto& entry : frame.getMeasurements()) {
      const Measurement& m = entry.second;
      const float bearing = Eigen::Vector3f(m.bearingX, m.bearingY, m.bearingZ).norm();
      if (c.bearings) {
        EXPECT_NEAR(bearing, 1.0f, 1e-5f);
        EXPECT_EQ(m.level, frame.getStandardLayerCount());
      } else {
        EXPECT_EQ(bearing, 0.0f);
        EXPECT_EQ(m.level, 0);
      }
    }
  }
}

}  // namespace
}  // namespace orvexAR
