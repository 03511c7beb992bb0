// Visual-inertial tracker beside a running mapping thread: a drift rebuild
// in the middle of the orbit (the mapper's drift check answering true), and
// every frame after it naming only points of the rebuilt map, while the
// mapper grows that map from the tracker's keyframes and frames.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "slam/VIOMapper.h"
#include "tests/slam/VIOTrackerRun.h"

namespace orvexAR {
namespace {

/// A mapping thread whose drift check verifies one given frame at its true
/// pose.
class DriftingMapper : public VIOMapper {
 public:
  int driftFrameId = -1;
  test::ScenePose truth;
  bool synchronize(Frame* frame) override {
    if (frame->getFrameId() != driftFrameId) return false;
    frame->setPose(test::toSE3(truth));
    return true;
  }
};

/// Every point the map holds, under its locks.
std::set<const Mappoint*> livePoints(vxMap& map) {
  std::set<const Mappoint*> out;
  {
    std::lock_guard<std::mutex> guard(map.getMapLock());
    out.insert(map.getMappoints().begin(), map.getMappoints().end());
  }
  std::lock_guard<std::mutex> guard(map.getCandidateLock());
  out.insert(map.getCandidates().begin(), map.getCandidates().end());
  out.insert(map.getTemporaries().begin(), map.getTemporaries().end());
  return out;
}

TEST(VIOTrackerThreaded, DriftRebuildLeavesNoPointOfTheDiscardedMap) {
  test::resetTrackerPool();
  vxMap map, localizable;
  Camera camera;
  DriftingMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  mapper.setMap(&map);
  mapper.setLocalizableMap(&localizable);
  constexpr int DRIFT_INDEX = 20;
  mapper.driftFrameId = DRIFT_INDEX + 1;
  mapper.truth = test::CameraPath::named("orbit")->frame(DRIFT_INDEX).pose;

  test::RunSetup setup;
  setup.path = "orbit";
  setup.frames = 40;
  setup.keyframes = {0, 15, 30};
  setup.mapper = &mapper;
  setup.localizable = &localizable;
  bool started = false;
  int checked = 0;
  setup.after = [&](int index, Frame& frame, VIOTracker& tracker) {
    if (!started) {
      mapper.start();
      started = true;
    }
    if (index < DRIFT_INDEX) return;
    const std::set<const Mappoint*> live = livePoints(map);
    for (const auto& entry : frame.getMeasurements()) {
      EXPECT_EQ(live.count(entry.first), 1u) << "frame " << index + 1 << " measures a point of no map";
    }
    for (const Mappoint* p : tracker.getTrackedPoints()) {
      EXPECT_EQ(live.count(p), 1u) << "frame " << index + 1 << " tracks a point of no map";
    }
    ++checked;
  };
  const test::TrackerRun run = test::runTracker(setup, map, camera);
  mapper.stop();
  EXPECT_EQ(checked, setup.frames - DRIFT_INDEX);
  // The rebuild answers tracked (as an emergency: the rebuilt map's first
  // frame has no tracked points yet, so a fake keyframe follows); the
  // frames after it go on tracking.
  ASSERT_GT(run.modes.size(), static_cast<size_t>(DRIFT_INDEX));
  EXPECT_EQ(run.modes[DRIFT_INDEX - 1], VIO_MODE_SENSOR);
  int tracked = 0;
  for (size_t i = DRIFT_INDEX; i < run.modes.size(); ++i) tracked += test::isTracked(run.modes[i]) ? 1 : 0;
  EXPECT_GE(tracked, static_cast<int>(run.modes.size()) - DRIFT_INDEX - 2);
  std::lock_guard<std::mutex> guard(map.getMapLock());
  EXPECT_TRUE(map.verifyMeasurements());
}

}  // namespace
}  // namespace orvexAR
