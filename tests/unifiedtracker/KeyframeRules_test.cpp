/*
 * Tests two decisions about keyframes, plus the mean parallax they are judged with, on hand-built
 * pairs of frames. Pair builds a keyframe and a later frame whose measurements refer to the same
 * points, so each table row sets the gap, the number of shared points and their pixel shift
 * directly. The rows sit on either side of each threshold, and each row gets a fresh Pair so that
 * nothing carries over. The images are flat, because the outcomes come from measurements, ids,
 * poses and median depth.
 */
#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/KeyframeRules.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "tests/support/ScanningViews.h"

#include <memory>
#include <utility>
#include <vector>

namespace orvexAR {
namespace {

using test::ScanningPoints;

constexpr int kKeyframeId = 100;

/// A frame with a flat image, frame id `id` and the identity pose.
std::unique_ptr<kvFrame> frameWithId(int id) {
  auto frame = test::makeScanningFrame(cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)), {64, 64, 32, 24}, {}, id);
  frame->setPose(SE3d());
  return frame;
}

/// The newest keyframe and a frame after it: `shared` points seen in both,
/// the frame's pixels moved by `parallax` along x; the keyframe has
/// `keyframeOnly` more measurements of points of its own, the frame
/// `frameOnly` more without a point.
struct Pair {
  std::unique_ptr<kvFrame> keyframe = frameWithId(kKeyframeId);
  std::unique_ptr<kvFrame> frame;
  ScanningPoints points;

  // The frame id is the keyframe id plus frameGap, so a gap of 5 gives frame 105 against keyframe
  // 100.
  Pair(int frameGap, int shared, double parallax, int keyframeOnly = 0, int frameOnly = 0)
      : frame(frameWithId(kKeyframeId + frameGap)) {
    for (int i = 0; i < shared + keyframeOnly; ++i) {
      kvMea* k = test::addPointMeasurement(*keyframe, 5.0 + i, 10.0, Eigen::Vector3d(0.0, 0.0, 2.0), points);
      // Points from index `shared` on stay with the keyframe alone. With shared 8 and keyframeOnly
      // 2 the keyframe has 10 measurements and the frame 8.
      if (i >= shared) continue;
      auto* m = new kvMea();
      m->frame = frame.get();
      m->u = k->u + parallax;
      m->v = k->v;
      m->point = k->point;
      // The link goes both ways: the measurement names its point and the point lists the
      // measurement. Sharing a point is what pairs the two pixels.
      k->point->addFrameRef(m);
      frame->addFeature(m);
    }
    for (int i = 0; i < frameOnly; ++i) {
      auto* m = new kvMea();
      m->frame = frame.get();
      frame->addFeature(m);
    }
  }
};

TEST(KeyframeRules, ParallaxIsTheMeanPixelDistanceOfSharedPoints) {
  Pair pair(10, 4, 30.0);
  float parallax = -1.0f;
  ASSERT_TRUE(meanParallax(*pair.frame, *pair.keyframe, parallax));
  EXPECT_FLOAT_EQ(parallax, 30.0f);
  // Both frames have four measurements here but no common point, so there is no mean to form. The
  // result is false and the output keeps its previous value.
  Pair none(10, 0, 0.0, 4, 4);
  parallax = -1.0f;
  EXPECT_FALSE(meanParallax(*none.frame, *none.keyframe, parallax));
  EXPECT_EQ(parallax, -1.0f);
}

TEST(KeyframeRules, EmergencyTable) {
  struct Case {
    const char* name;
    int frameGap;
    int shared;
    double parallax;
    int keyframeOnly;
    int frameOnly;
    int mode;
    int inliers;
    bool emergency;
  };
  // Rows that test one rule keep the others satisfied: gap 10 and parallax 60 pass, so the inlier
  // count decides in mode 2 and the measurement count in mode 1. Both the gap of 5 and the
  // parallax of 45 count as reached.
  const Case cases[] = {
      {"gap 4", 4, 10, 60.0, 0, 0, 2, 0, false},
      {"gap 5", 5, 10, 60.0, 0, 0, 2, 0, true},
      {"parallax 44.9", 10, 10, 44.9, 0, 0, 2, 0, false},
      {"parallax 45", 10, 10, 45.0, 0, 0, 2, 0, true},
      {"no shared point", 10, 0, 0.0, 10, 0, 2, 0, true},
      {"mode 2, 24 inliers", 10, 10, 60.0, 0, 0, 2, 24, true},
      {"mode 2, 25 inliers", 10, 10, 60.0, 0, 0, 2, 25, false},
      // Keyframe with 10 measurements: int(0.9 x 10) = 9.
      {"mode 1, 8 of 10", 10, 8, 60.0, 2, 0, 1, 0, true},
      {"mode 1, 9 of 10", 10, 9, 60.0, 1, 0, 1, 0, false},
      // With 11, 0.9 x 11 = 9.9 truncates to 9: 9 is not fewer.
      {"mode 1, 9 of 11", 10, 9, 60.0, 2, 0, 1, 0, false},
      {"mode 1, 8 of 11", 10, 8, 60.0, 3, 0, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(c.frameGap, c.shared, c.parallax, c.keyframeOnly, c.frameOnly);
    EXPECT_EQ(needsEmergencyKeyframe(*pair.frame, *pair.keyframe, c.mode, c.inliers), c.emergency);
  }
}

TEST(KeyframeRules, NeedTable) {
  struct Case {
    const char* name;
    double parallax;
    int shared;
    std::vector<Eigen::Vector3d> centres;  ///< overlapping keyframes' centres in the frame's camera
    bool need;
  };
  const Case cases[] = {
      {"parallax 44.9", 44.9, 10, {}, false},
      {"parallax 45, no overlaps", 45.0, 10, {}, true},
      {"no shared point, no overlaps", 0.0, 0, {}, true},
      {"x within 0.12", 60.0, 10, {{0.119, 0.0, 0.0}}, false},
      {"x beyond 0.12", 60.0, 10, {{0.121, 0.0, 0.0}}, true},
      {"y within 0.096", 60.0, 10, {{0.0, -0.095, 0.0}}, false},
      {"y beyond 0.096", 60.0, 10, {{0.0, -0.097, 0.0}}, true},
      {"z within 0.156", 60.0, 10, {{0.0, 0.0, 0.155}}, false},
      {"z beyond 0.156", 60.0, 10, {{0.0, 0.0, -0.157}}, true},
      {"one of two near", 60.0, 10, {{0.5, 0.0, 0.0}, {0.05, 0.05, 0.05}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without shared points still gives the keyframe ten measurements, so it tests missing
    // overlap and not an empty keyframe.
    Pair pair(10, c.shared, c.parallax, c.shared == 0 ? 10 : 0, 0);
    // With a median depth of 1 the allowed offsets equal the numbers in the row names.
    pair.frame->medianDepth = 1.0;
    std::vector<std::unique_ptr<kvFrame>> keyframes;
    std::vector<std::pair<kvFrame*, int>> overlaps;
    for (const Eigen::Vector3d& centre : c.centres) {
      keyframes.push_back(frameWithId(50));
      // The pose maps world to camera, so with no rotation a translation of -centre puts the
      // camera centre at `centre`. The frame has the identity pose, hence these are also
      // coordinates in its own camera.
      keyframes.back()->setPose(SE3d(SO3d(), -centre));
      overlaps.emplace_back(keyframes.back().get(), 10);
    }
    EXPECT_EQ(needsNewKeyframe(*pair.frame, *pair.keyframe, overlaps), c.need);
    // The spacing scales with the median depth.
    if (!c.centres.empty() && c.need) {
      // Ten times the depth allows ten times the offset: 0.121 along x was beyond 0.12 and is now
      // well within 1.2, so the same keyframe counts as near.
      pair.frame->medianDepth = 10.0;
      EXPECT_FALSE(needsNewKeyframe(*pair.frame, *pair.keyframe, overlaps));
    }
  }
}

}  // namespace
}  // namespace orvexAR
