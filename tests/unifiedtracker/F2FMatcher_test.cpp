#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/F2FMatcher.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "runtime/Statistics.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/SharedRoomScene.h"
#include "tests/support/TestData.h"

#include <cmath>
#include <memory>
#include <string>

namespace orvexAR {
namespace {

using test::CameraPath;
using test::PinholeIntrinsics;
using test::RoomFrame;
using test::RoomRenderOptions;
using test::RoomScene;
using test::roomScene;
using test::ScanningPoints;
using test::ScenePose;

RoomRenderOptions renderOptions(int width, int height) {
  RoomRenderOptions options;
  options.width = width;
  options.height = height;
  return options;
}

/// Mean pixel distance between the reference points projected with the
/// frame's pose and with the true pose.
double meanReprojectionError(const kvFrame& ref, const kvFrame& cur, const ScenePose& truth,
                             const PinholeIntrinsics& K) {
  const ScenePose estimate = test::scenePoseOf(cur);
  double sum = 0.0;
  int n = 0;
  for (const kvMea* m : ref.getMeasurements()) {
    if (m->point == nullptr) continue;
    const Eigen::Vector3d a = estimate.apply(m->point->position);
    const Eigen::Vector3d b = truth.apply(m->point->position);
    const Eigen::Vector2d pa(K.fx * a.x() / a.z() + K.cx, K.fy * a.y() / a.z() + K.cy);
    const Eigen::Vector2d pb(K.fx * b.x() / b.z() + K.cx, K.fy * b.y() / b.z() + K.cy);
    sum += (pa - pb).norm();
    ++n;
  }
  return n > 0 ? sum / n : 1e9;
}

double poseDistance(const ScenePose& a, const ScenePose& b) {
  return (a.R - b.R).norm() + (a.t - b.t).norm();
}

struct ViewPair {
  std::unique_ptr<kvFrame> ref;
  std::unique_ptr<kvFrame> cur;
  ScenePose refTruth;
  ScenePose curTruth;
  PinholeIntrinsics K;
  ScanningPoints points;
};

/// Frames `refIndex` and `curIndex` of a path, the reference with corner
/// points, the current one starting from the reference's pose.
ViewPair makePair(const std::string& path, int refIndex, int curIndex, int width, int height, int corners = 300) {
  ViewPair pair;
  const auto camera = CameraPath::named(path);
  EXPECT_TRUE(camera.has_value());
  const RoomRenderOptions options = renderOptions(width, height);
  pair.K = options.resolvedIntrinsics();
  pair.refTruth = camera->frame(refIndex).pose;
  pair.curTruth = camera->frame(curIndex).pose;
  const RoomFrame refRender = roomScene().render(pair.refTruth, options);
  const RoomFrame curRender = roomScene().render(pair.curTruth, options);
  pair.ref = test::makeScanningFrame(refRender.gray, pair.K, pair.refTruth, refIndex + 1);
  pair.cur = test::makeScanningFrame(curRender.gray, pair.K, pair.refTruth, curIndex + 1);
  test::addCornerPoints(*pair.ref, refRender, pair.K, pair.refTruth, corners, pair.points);
  return pair;
}

// Consecutive and near frames of two paths, 640 x 480 (levels 4, 3, 2) and
// 352 x 288 (no level 4: levels 3 and 2): the recovered pose puts the
// reference points within one level-2 pixel of their true projections.
TEST(F2FMatcher, AlignsRenderedFramesToWithinALevelTwoPixel) {
  struct Case {
    const char* path;
    int ref, cur, width, height;
  };
  const Case cases[] = {
      {"orbit", 30, 31, 640, 480},
      {"orbit", 60, 63, 640, 480},
      {"shake", 20, 21, 640, 480},
      {"orbit", 90, 92, 352, 288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.ref) + " -> " + std::to_string(c.cur) + " at " +
                 std::to_string(c.width));
    ViewPair pair = makePair(c.path, c.ref, c.cur, c.width, c.height);
    ASSERT_GT(pair.ref->measurementCount(), 50u);
    const double before = meanReprojectionError(*pair.ref, *pair.cur, pair.curTruth, pair.K);
    F2FMatcher matcher;
    ASSERT_TRUE(matcher.process(pair.ref.get(), pair.cur.get()));
    const double after = meanReprojectionError(*pair.ref, *pair.cur, pair.curTruth, pair.K);
    const double levelTwoPixel = 4.0 * double(pair.ref->camera.getWidth()) / double(c.width);
    EXPECT_LT(after, levelTwoPixel) << "before " << before;
    EXPECT_LT(after, before);
    EXPECT_GT(matcher.featuresInView(), 20);
    EXPECT_GE(matcher.lastIterationCount(), c.width == 640 ? 3 : 2);
    EXPECT_NEAR(pair.cur->quaternion.norm(), 1.0, 1e-12);
  }
}

TEST(F2FMatcher, IdenticalImagesAndPosesKeepThePose) {
  ViewPair pair = makePair("orbit", 40, 40, 640, 480);
  const ScenePose start = test::scenePoseOf(*pair.cur);
  Statistics::Reset();
  F2FMatcher matcher;
  ASSERT_TRUE(matcher.process(pair.ref.get(), pair.cur.get()));
  EXPECT_TRUE(matcher.lastIncrement().allFinite());
  EXPECT_LT(matcher.lastIncrement().cwiseAbs().maxCoeff(), 1e-6);
  // One linearisation per level: each first increment has converged.
  EXPECT_EQ(matcher.lastIterationCount(), 3);
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::F2F_ITER), 3.0);
  EXPECT_LT(poseDistance(test::scenePoseOf(*pair.cur), start), 1e-9);
  // Every residual is 0: the median scale would be 0, and 1.0 is used.
  EXPECT_EQ(matcher.robustScale(), 1.0f);
}

// Nothing to align on: measurements without points, a start that puts every
// point outside the new image (no pixel in view on any level).
TEST(F2FMatcher, NothingToAlignKeepsTheStartingPose) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    ViewPair pair = makePair("orbit", 10, 11, 640, 480, 80);
    if (variant == 0) {
      for (kvMea* m : pair.ref->getMeasurements()) m->point = nullptr;
    } else {
      // Turn the new camera a quarter round: every point is far off to its side.
      const SE3d turn(SO3d::exp(Eigen::Vector3d(0.0, M_PI / 2, 0.0)), Eigen::Vector3d::Zero());
      SE3d pose;
      ASSERT_TRUE(pair.cur->getPose(pose));
      pair.cur->setPose(turn * pose);
    }
    const ScenePose start = test::scenePoseOf(*pair.cur);
    F2FMatcher matcher;
    ASSERT_TRUE(matcher.process(pair.ref.get(), pair.cur.get()));
    EXPECT_EQ(matcher.residualCount(), 0);
    EXPECT_EQ(matcher.lastIterationCount(), 3);
    EXPECT_LT(poseDistance(test::scenePoseOf(*pair.cur), start), 1e-12);
    EXPECT_TRUE(pair.cur->translation.allFinite());
  }
}

TEST(F2FMatcher, ReferenceWithoutMeasurementsOrWithABrokenPoseIsALostFrame) {
  ViewPair pair = makePair("orbit", 10, 11, 640, 480, 40);
  F2FMatcher matcher;
  const Eigen::Vector3d t = pair.cur->translation;
  const Eigen::Vector4d q = pair.cur->quaternion.coeffs();

  auto empty = test::makeScanningFrame(cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)), pair.K, pair.refTruth);
  EXPECT_FALSE(matcher.process(empty.get(), pair.cur.get()));

  pair.ref->quaternion.coeffs() << 1e-6, 0.0, 0.0, 0.0;  // squared norm 1e-12
  EXPECT_FALSE(matcher.process(pair.ref.get(), pair.cur.get()));
  pair.ref->quaternion.coeffs() << 0.0, std::nan(""), 0.0, 1.0;
  EXPECT_FALSE(matcher.process(pair.ref.get(), pair.cur.get()));

  EXPECT_EQ(pair.cur->translation, t);
  EXPECT_EQ(pair.cur->quaternion.coeffs(), q);
}

// A reference frame with more measurements than the caches first hold: the
// caches grow, every measurement takes part, and nothing is written past
// them (ASan).
TEST(F2FMatcher, LargeReferenceFramesGrowTheCaches) {
  const auto camera = CameraPath::named("orbit");
  ASSERT_TRUE(camera.has_value());
  const RoomRenderOptions options = renderOptions(640, 480);
  const PinholeIntrinsics K = options.resolvedIntrinsics();
  const ScenePose refTruth = camera->frame(50).pose;
  const ScenePose curTruth = camera->frame(51).pose;
  const RoomFrame refRender = roomScene().render(refTruth, options);
  const RoomFrame curRender = roomScene().render(curTruth, options);
  auto ref = test::makeScanningFrame(refRender.gray, K, refTruth);
  auto cur = test::makeScanningFrame(curRender.gray, K, refTruth);
  ScanningPoints points;
  // 600 points on a grid well inside the image, the last 100 of them the
  // ones past the first cache size.
  for (int i = 0; i < 600; ++i) {
    const int u = 40 + (i % 30) * 19;
    const int v = 40 + (i / 30) * 20;
    Eigen::Vector3d world;
    ASSERT_TRUE(test::worldPointAt(refRender, K, refTruth, u, v, world));
    test::addPointMeasurement(*ref, u, v, world, points);
  }
  F2FMatcher matcher;
  ASSERT_EQ(matcher.cacheCapacity(), F2FMatcher::CACHE_MEASUREMENTS);
  ASSERT_TRUE(matcher.process(ref.get(), cur.get()));
  EXPECT_EQ(matcher.cacheCapacity(), 600);
  EXPECT_GT(matcher.featuresInView(), 550);
  EXPECT_LT(meanReprojectionError(*ref, *cur, curTruth, K), 4.0);
  // A smaller reference frame afterwards keeps the grown caches.
  ViewPair pair = makePair("orbit", 10, 11, 640, 480, 60);
  ASSERT_TRUE(matcher.process(pair.ref.get(), pair.cur.get()));
  EXPECT_EQ(matcher.cacheCapacity(), 600);
}

// The matcher keeps its caches, flags and sampled residuals from frame to
// frame: what it aligned before (a larger reference frame of another path)
// must not change a later alignment by a single bit.
TEST(F2FMatcher, EarlierAlignmentsLeaveTheNextUnchanged) {
  ViewPair before = makePair("shake", 20, 21, 640, 480, 300);
  ViewPair pair = makePair("orbit", 60, 63, 640, 480, 60);
  ASSERT_GT(before.ref->measurementCount(), pair.ref->measurementCount());
  const Eigen::Vector3d t = pair.cur->translation;
  const Eigen::Quaterniond q = pair.cur->quaternion;

  F2FMatcher fresh;
  ASSERT_TRUE(fresh.process(pair.ref.get(), pair.cur.get()));
  const Eigen::Vector3d freshT = pair.cur->translation;
  const Eigen::Vector4d freshQ = pair.cur->quaternion.coeffs();

  F2FMatcher reused;
  ASSERT_TRUE(reused.process(before.ref.get(), before.cur.get()));
  pair.cur->translation = t;
  pair.cur->quaternion = q;
  ASSERT_TRUE(reused.process(pair.ref.get(), pair.cur.get()));
  EXPECT_EQ(pair.cur->translation, freshT);
  EXPECT_EQ(pair.cur->quaternion.coeffs(), freshQ);
  EXPECT_EQ(reused.lastIterationCount(), fresh.lastIterationCount());
  EXPECT_EQ(reused.featuresInView(), fresh.featuresInView());
  EXPECT_EQ(reused.robustScale(), fresh.robustScale());
  EXPECT_EQ(reused.lastIncrement(), fresh.lastIncrement());
}

TEST(F2FMatcher, PatchesNearTheBorderAreNotUsed) {
  ViewPair pair = makePair("orbit", 10, 10, 640, 480, 0);
  // Level 2 (160 x 120), border 3: u = 8 gives 2.0 (no), 12.5 gives 3.125
  // (yes); at the other end 628 gives 157 = 160 - 3 (no), 625 gives 156.25
  // (yes). Each point lies at the depth rendered at its whole pixel.
  const double us[] = {8.0, 12.5, 628.0, 625.0};
  const RoomFrame render = roomScene().render(pair.refTruth, renderOptions(640, 480));
  for (double u : us) {
    const float z = render.depth.at<float>(240, int(u));
    ASSERT_TRUE(std::isfinite(z));
    const Eigen::Vector3d cam((u - pair.K.cx) / pair.K.fx * z, (240 - pair.K.cy) / pair.K.fy * z, z);
    test::addPointMeasurement(*pair.ref, u, 240, pair.refTruth.R.transpose() * (cam - pair.refTruth.t), pair.points);
  }
  F2FMatcher matcher;
  matcher.prepareFrameToFrame(pair.ref.get(), 2);
  SE3d identity;
  matcher.doFrameToFrameOneStep(identity, pair.ref.get(), pair.ref.get(), 2);
  EXPECT_EQ(matcher.featuresInView(), 2);
  EXPECT_EQ(matcher.residualCount(), 2 * F2FMatcher::PATCH_AREA);
  EXPECT_EQ(matcher.guessRobustStatisticsParameter(identity, nullptr, pair.ref.get(), 2), 0.0f);
}

}  // namespace
}  // namespace orvexAR
