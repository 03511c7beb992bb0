#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "foundation/Configuration.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/TrajectoryScore.h"
#include "tests/unifiedtracker/OrbitScanFixture.h"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

using test::OrbitScan;
using test::ScenePose;

// The tracker follows the orbit while the mapper thread seeds, searches and
// runs the local adjustments the tracker prepares once the map holds more
// than four keyframes; the tracker takes each finished run in at its next
// frame. Every frame is tracked, the finished runs are synchronised, and the
// poses still fit the truth.
TEST(TSTrackerThreaded, TracksWhileTheMapperRunsPreparedAdjustments) {
  OrbitScan scan;
  ASSERT_TRUE(scan.initialise(90));
  BundleAdjustment* adjustment = scan.mapper.getBundleAdjustment();
  ASSERT_NE(adjustment, nullptr);
  scan.startMapper();

  std::vector<std::optional<ScenePose>> estimated(size_t(scan.next));
  std::vector<ScenePose> truth;
  for (int i = 0; i < scan.next; ++i) truth.push_back(scan.truth(i));
  double depthSum = 0.0;
  int trackedFrames = 0;
  int prepared = 0;
  int synchronised = 0;
  auto trackOne = [&] {
    const int index = scan.next;
    const int before = adjustment->getState();
    const TSTrackerMode mode = scan.track();
    EXPECT_TRUE(mode == TSTracker::MODE_INITIALIZING || mode == TSTracker::MODE_TRACKING) << "frame " << index;
    // Only the tracker leaves the finished state: a run finished before the
    // frame is taken in (idle after it, or prepared again when the frame
    // made a keyframe); a pending run that is idle after the frame finished
    // meanwhile and was taken in by it.
    const int state = adjustment->getState();
    if (before == BundleAdjustment::DONE) {
      ++synchronised;
      EXPECT_TRUE(state == BundleAdjustment::IDLE || state == BundleAdjustment::PREPARED) << "frame " << index;
    } else if (before != BundleAdjustment::IDLE && state == BundleAdjustment::IDLE) {
      ++synchronised;
    }
    if (state == BundleAdjustment::PREPARED) ++prepared;
    truth.push_back(scan.truth(index));
    estimated.push_back(test::scenePoseOf(*scan.frames.back()));
    depthSum += scan.meanDepth;
    ++trackedFrames;
  };
  // The mapper runs a prepared adjustment after the plain frame it works
  // on; the tracker takes the finished run in at its next frame.
  while (scan.next < 200 && synchronised == 0) {
    trackOne();
    // Keep the mapper in step, as on a device: the next frame is tracked
    // once the mapper has taken the waiting entries up (it works on the
    // last of them meanwhile).
    for (int wait = 0; wait < 2000 && scan.mapper.isWaitingFrame(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_GE(prepared, 1);
  EXPECT_GE(synchronised, 1);
  // The keyframe list grows on this thread only.
  EXPECT_GT(scan.map.getFrames().size(), size_t(Configuration::Slam::slam_full_ba_keyframe_count));

  const test::TrajectoryScores scores = test::scoreTrajectory(estimated, truth);
  ASSERT_TRUE(scores.fitted);
  EXPECT_LT(scores.ate, 0.01 * depthSum / trackedFrames);
  scan.mapper.stop();
}

}  // namespace
}  // namespace orvexAR
