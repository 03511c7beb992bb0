// The anchor mode's tracker on rendered paths through the room against a
// map of the true geometry: the orbit and the walk tracked within half a
// degree and 1% of the scene depth by image alone, and a thin map (fewer
// than 25 points found) tracked on through fake and late keyframes that
// the mapper seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "foundation/frame/Keyframe.h"
#include "slam/VVIOMapper.h"
#include "slam/VVIOTracker.h"
#include "tests/slam/VIOTrackerRun.h"

namespace orvexAR {
namespace {

using test::RunSetup;
using test::TrackerRun;

using test::expectAccurate;
using test::trackedCount;

TEST(VVIOTrackerTracking, OrbitAndWalkAreTrackedAccuratelyWithoutSamples) {
  struct Case {
    const char* path;
    int frames;
    std::vector<int> keyframes;
  };
  for (const Case& c : {Case{"orbit", 60, {0, 20, 40}}, Case{"walk", 60, {0, 15, 30, 45}}}) {
    SCOPED_TRACE(c.path);
    test::resetTrackerPool();
    vxMap map;
    Camera camera;
    RunSetup setup;
    setup.path = c.path;
    setup.frames = c.frames;
    setup.samples = false;
    setup.keyframes = c.keyframes;
    const TrackerRun run = test::runTracker<VVIOTracker>(setup, map, camera);
    EXPECT_EQ(trackedCount(run), static_cast<int>(run.modes.size()));
    expectAccurate(run, c.path);
  }
}

// One keyframe with a point on every 14th grid corner (about 20): the first
// frame finds fewer than 25 and queues a fake keyframe and a late keyframe.
// The mapper behind, stepped here twice per frame, seeds the fake keyframe
// with temporaries at its mean depth, and the tracking goes on with them
// (they lie on one depth, so the pose is only held, not measured, from
// then on: no accuracy is asked of those frames).
// A mapper never stepped keeps every fake keyframe waiting behind the next
// one: each is given back once the next one displaces it, one stays.
TEST(VVIOTrackerTracking, ThinMapTracksOnThroughFakeAndLateKeyframes) {
  test::resetTrackerPool();
  vxMap map;
  Camera camera;
  VVIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  mapper.setMap(&map);
  RunSetup setup;
  setup.path = "orbit";
  setup.frames = 30;
  setup.samples = false;
  setup.keyframes = {0};
  setup.keyframeEvery = 14;
  setup.anchorMapper = &mapper;
  int thin = 0, withTemporaries = 0;
  setup.after = [&](int, Frame&, VIOTracker& tracker) {
    if (tracker.getMode() == VIO_MODE_SENSOR) ++thin;
    // Two mapper steps per frame: the fake keyframe, then the late one.
    VIOMapper::process(&mapper);
    VIOMapper::process(&mapper);
    std::lock_guard<std::mutex> guard(map.getCandidateLock());
    if (!map.getTemporaries().empty()) ++withTemporaries;
  };
  const TrackerRun run = test::runTracker<VVIOTracker>(setup, map, camera);
  EXPECT_GT(thin, 0);
  EXPECT_GT(withTemporaries, 0);
  EXPECT_EQ(trackedCount(run), static_cast<int>(run.modes.size()));
  ASSERT_FALSE(run.errors.empty());
  EXPECT_LT(run.errors[0].degrees, 0.5);  // the thin frame itself, before any temporary
  EXPECT_GT(map.getFrames().size(), 1u);
  EXPECT_TRUE(map.verifyMeasurements());
  mapper.clear();
}

TEST(VVIOTrackerTracking, ThinMapBehindAStalledMapperGivesBackDisplacedFakeKeyframes) {
  test::resetTrackerPool();
  vxMap map;
  Camera camera;
  VVIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  mapper.setMap(&map);
  RunSetup setup;
  setup.path = "orbit";
  setup.frames = 12;
  setup.samples = false;
  setup.keyframes = {0};
  setup.keyframeEvery = 14;
  setup.anchorMapper = &mapper;
  size_t mostFakes = 0;
  setup.after = [&](int, Frame&, VIOTracker&) { mostFakes = std::max(mostFakes, map.getFakeFrames().size()); };
  const TrackerRun run = test::runTracker<VVIOTracker>(setup, map, camera);
  EXPECT_EQ(trackedCount(run), static_cast<int>(run.modes.size()));
  expectAccurate(run, "thin orbit, mapper stalled");
  // One waiting (the newest) and at most the one it displaced this frame.
  EXPECT_LE(mostFakes, 2u);
  ASSERT_GE(map.getFakeFrames().size(), 1u);
  EXPECT_TRUE(mapper.holdsKeyframe(static_cast<Keyframe*>(map.getFakeFrames().back())));
  EXPECT_TRUE(map.getTemporaries().empty());
  // Every thin frame added a late keyframe: the limit holds.
  EXPECT_LE(map.getFrames().size(), 15u);
  EXPECT_TRUE(map.verifyMeasurements());
  mapper.clear();
}

}  // namespace
}  // namespace orvexAR
