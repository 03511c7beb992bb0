#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/TrajectoryScore.h"
#include "tests/unifiedtracker/OrbitScanFixture.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvexAR {
namespace {

using test::OrbitScan;
using test::ScenePose;

bool samePose(const SE3& a, const SE3& b) {
  return a.getRotation().getMatrix() == b.getRotation().getMatrix() && a.getTranslation() == b.getTranslation();
}

/// Angle (degrees) between the convert pose's box z axis, taken into the
/// world by the fitted similarity, and the world's downward vertical (the
/// box z runs along gravity).
double boxZFromDownDeg(const SE3& convert, const test::Similarity& mapToWorld) {
  const Eigen::Vector3d zMap = convert.getRotation().getMatrix().cast<double>().col(2);
  const Eigen::Vector3d zWorld = (mapToWorld.R * zMap).normalized();
  return std::acos(std::clamp(zWorld.dot(-Eigen::Vector3d::UnitZ()), -1.0, 1.0)) * 180.0 / M_PI;
}

// The orbit from the initialiser's start: the mode and progress follow the
// keyframe count, the tracked poses fit the truth within 1 % of the scene
// depth, and the convert pose is fixed once, with the box standing upright.
// After a clear, a first mode-2 frame without a motion sample leaves the
// convert pose unset, a loaded map keeps its own, and the next clear fixes
// it again.
TEST(TSTrackerOrbit, TracksTheOrbitAndFixesTheConvertPoseOncePerClear) {
  constexpr int kExtraFrames = 8;  // tracked after the fifth keyframe
  OrbitScan scan;
  ASSERT_TRUE(scan.initialise(90));
  ASSERT_EQ(scan.map.getFrames().size(), 2u);
  const SE3 unset = scan.map.getConvertPose();

  struct Seen {
    TSTrackerMode mode;
    float progress;
  };
  std::map<size_t, Seen> firstAt;  // by the keyframe count the frame was tracked with
  std::vector<std::optional<ScenePose>> estimated(size_t(scan.next));
  std::vector<ScenePose> truth;
  for (int i = 0; i < scan.next; ++i) truth.push_back(scan.truth(i));
  double depthSum = 0.0;
  int depthFrames = 0;
  std::optional<SE3> fixed;
  int afterFifth = 0;
  while (afterFifth < kExtraFrames && scan.next < 200) {
    const size_t keyframes = scan.map.getFrames().size();
    const int index = scan.next;
    const TSTrackerMode mode = scan.track();
    ASSERT_TRUE(mode == TSTracker::MODE_INITIALIZING || mode == TSTracker::MODE_TRACKING) << "frame " << index;
    firstAt.emplace(keyframes, Seen{mode, scan.tracker.getReconstructingProgress()});
    truth.push_back(scan.truth(index));
    estimated.push_back(test::scenePoseOf(*scan.frames.back()));
    depthSum += scan.meanDepth;
    ++depthFrames;
    if (mode == TSTracker::MODE_TRACKING) {
      EXPECT_TRUE(scan.tracker.isInitialPoseDone());
      if (!fixed) {
        fixed = scan.map.getConvertPose();
        EXPECT_FALSE(samePose(*fixed, unset));
      } else {
        EXPECT_TRUE(samePose(scan.map.getConvertPose(), *fixed)) << "frame " << index;
      }
    } else {
      EXPECT_FALSE(scan.tracker.isInitialPoseDone());
      EXPECT_TRUE(samePose(scan.map.getConvertPose(), unset));
    }
    if (keyframes >= 5) ++afterFifth;
  }
  ASSERT_TRUE(fixed.has_value());

  const Seen expected[] = {{1, 0.0f}, {1, 100.0f / 3.0f}, {1, 200.0f / 3.0f}, {2, 100.0f}};
  for (size_t n = 2; n <= 5; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(firstAt.count(n), 1u);
    EXPECT_EQ(firstAt[n].mode, expected[n - 2].mode);
    EXPECT_NEAR(firstAt[n].progress, expected[n - 2].progress, 0.05f);
  }

  const test::TrajectoryScores scores = test::scoreTrajectory(estimated, truth);
  ASSERT_TRUE(scores.fitted);
  const double meanDepth = depthSum / depthFrames;
  EXPECT_LT(scores.ate, 0.01 * meanDepth) << "mean depth " << meanDepth;
  EXPECT_LT(boxZFromDownDeg(*fixed, scores.fit), 2.0);
  const Eigen::Vector3f size = scan.tracker.getBoxSize();
  EXPECT_TRUE(size.allFinite());
  EXPECT_GT(size.minCoeff(), 0.0f);
  EXPECT_EQ(scan.tracker.boundingBox().centre, Eigen::Vector3f::Zero());

  // Restarted on the same map without a motion sample: the flag is set, the
  // convert pose is not, and a later sample changes nothing until clear.
  const SE3 marker(SO3(), Eigen::Vector3f(7.0f, 8.0f, 9.0f));
  auto restart = [&](bool loaded) {
    scan.tracker.clear();
    if (loaded) scan.tracker.setLoaded();
    scan.map.setConvertPose(marker);
    scan.tracker.setPrevFrame(scan.frames.back().get());
    scan.tracker.setMode(TSTracker::MODE_TRACKING);
  };
  restart(false);
  ASSERT_EQ(scan.track(false), TSTracker::MODE_TRACKING);
  EXPECT_TRUE(scan.tracker.isInitialPoseDone());
  EXPECT_TRUE(samePose(scan.map.getConvertPose(), marker));
  ASSERT_EQ(scan.track(true), TSTracker::MODE_TRACKING);
  EXPECT_TRUE(samePose(scan.map.getConvertPose(), marker));

  // A loaded map keeps its convert pose, samples or not.
  restart(true);
  ASSERT_EQ(scan.track(true), TSTracker::MODE_TRACKING);
  EXPECT_EQ(scan.tracker.getReconstructingProgress(), 100.0f);
  EXPECT_TRUE(samePose(scan.map.getConvertPose(), marker));

  // The next clear with a sample fixes it again, upright.
  restart(false);
  ASSERT_EQ(scan.track(true), TSTracker::MODE_TRACKING);
  EXPECT_FALSE(samePose(scan.map.getConvertPose(), marker));
  EXPECT_LT(boxZFromDownDeg(scan.map.getConvertPose(), scores.fit), 2.0);

  // Five lost frames in a row, then the owner restarts tracking from the
  // last tracked frame: the next tracked frame clears the lost count.
  kvFrame* lastTracked = scan.frames.back().get();
  scan.tracker.setMode(TSTracker::MODE_LOST);
  std::vector<std::unique_ptr<kvFrame>> lost;
  for (int i = 1; i <= TSTracker::LOST_FRAME_LIMIT; ++i) {
    lost.push_back(test::makeScanningFrame(cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)), {64, 64, 32, 24}, {}, 1000 + i));
    EXPECT_EQ(scan.tracker.process(lost.back().get()), TSTracker::MODE_LOST);
    EXPECT_EQ(scan.tracker.getLostFrameCount(), i);
  }
  scan.tracker.setPrevFrame(lastTracked);
  scan.tracker.setMode(TSTracker::MODE_TRACKING);
  ASSERT_EQ(scan.track(true), TSTracker::MODE_TRACKING);
  EXPECT_EQ(scan.tracker.getLostFrameCount(), 0);
  EXPECT_EQ(scan.tracker.getSuccessivelyTrackedFrameCount(), 1);
}

}  // namespace
}  // namespace orvexAR
