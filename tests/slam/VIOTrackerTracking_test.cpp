// Visual-inertial tracker on rendered paths through the room, against a map
// of the true geometry: the orbit tracked within half a degree and 1% of the
// scene depth, the hand shake tracked through its fast turns on the motion
// sensor, and without samples the pose following the turns.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/slam/VIOTrackerRun.h"

namespace orvexAR {
namespace {

using test::RunSetup;
using test::TrackerRun;

using test::expectAccurate;
using test::trackedCount;

TEST(VIOTrackerTracking, OrbitIsTrackedAccurately) {
  test::resetTrackerPool();
  vxMap map;
  Camera camera;
  RunSetup setup;
  setup.path = "orbit";
  setup.frames = 60;
  setup.keyframes = {0, 20, 40};
  const TrackerRun run = test::runTracker(setup, map, camera);
  EXPECT_EQ(trackedCount(run), static_cast<int>(run.modes.size()));
  expectAccurate(run, "orbit");
  EXPECT_GT(map.getFrames().size(), 3u);  // the tracker added keyframes of its own
  EXPECT_TRUE(map.verifyMeasurements());
}

TEST(VIOTrackerTracking, ShakeWithSamplesStaysTrackedThroughFastTurns) {
  test::resetTrackerPool();
  vxMap map;
  Camera camera;
  RunSetup setup;
  setup.path = "shake";
  setup.frames = 100;
  setup.keyframes = {0, 25, 45};
  const TrackerRun run = test::runTracker(setup, map, camera);
  EXPECT_EQ(trackedCount(run), static_cast<int>(run.modes.size()));
  expectAccurate(run, "shake");
}

// Without motion samples the sensor increments measure nothing: the visual
// estimate is never distrusted, so the pose follows the turns instead of
// standing still.
TEST(VIOTrackerTracking, ShakeWithoutSamplesFollowsTheTurns) {
  test::resetTrackerPool();
  vxMap map;
  Camera camera;
  RunSetup setup;
  setup.path = "shake";
  setup.frames = 100;
  setup.samples = false;
  setup.keyframes = {0, 25, 45};
  bool sensorMode = false;
  setup.after = [&](int, Frame&, VIOTracker& tracker) { sensorMode = sensorMode || tracker.isSensorMode(); };
  const TrackerRun run = test::runTracker(setup, map, camera);
  EXPECT_FALSE(sensorMode);
  EXPECT_GE(trackedCount(run), static_cast<int>(run.modes.size()) * 9 / 10);
  expectAccurate(run, "shake without samples");
}

}  // namespace
}  // namespace orvexAR
