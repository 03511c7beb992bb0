#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "Tracker/UnifiedTracker/K2FMatcher.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/SO3d.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/frame/Frame.h"
#include "tests/support/ScanningViews.h"
#include "tests/unifiedtracker/MapperFixture.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace orvexAR {
namespace {

using test::ScanningPoints;

/// A frame with a flat image, frame id `id` and the identity pose.
std::unique_ptr<kvFrame> flatFrame(int id) {
  auto frame = test::makeScanningFrame(cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)), {64, 64, 32, 24}, {}, id);
  frame->setPose(SE3d());
  return frame;
}

bool allFinite(const SE3& pose) {
  return pose.getRotation().getMatrix().allFinite() && pose.getTranslation().allFinite();
}

TEST(TSTracker, FramesOutsideTrackingModesAreLost) {
  kvMap map;
  TSTracker tracker;
  tracker.setMap(&map);
  auto frame = flatFrame(1);
  EXPECT_EQ(tracker.process(frame.get()), TSTracker::MODE_LOST);
  EXPECT_EQ(tracker.getLostFrameCount(), 1);
  EXPECT_EQ(tracker.getPrevFrame(), frame.get());
  // Lost stays lost without the owner's setMode.
  auto next = flatFrame(2);
  EXPECT_EQ(tracker.process(next.get()), TSTracker::MODE_LOST);
  EXPECT_EQ(tracker.getLostFrameCount(), 2);
  EXPECT_EQ(tracker.getPrevFrame(), next.get());
}

TEST(TSTracker, FailuresInARowAreReportedLostAndCounted) {
  // The previous frame has no measurements: frame-to-frame alignment fails.
  kvMap map;
  TSTracker tracker;
  tracker.setMap(&map);
  auto previous = flatFrame(1);
  auto frame = flatFrame(2);
  for (int i = 0; i < TSTracker::LOST_FRAME_LIMIT; ++i) {
    SCOPED_TRACE(i);
    tracker.setPrevFrame(previous.get());
    tracker.setMode(TSTracker::MODE_INITIALIZING);
    EXPECT_FALSE(tracker.tracking(frame.get()));
    EXPECT_EQ(tracker.getMode(), i + 1 < TSTracker::LOST_FRAME_LIMIT ? TSTracker::MODE_FAILING : TSTracker::MODE_LOST);
    tracker.setPrevFrame(previous.get());
    tracker.setMode(TSTracker::MODE_INITIALIZING);
    EXPECT_EQ(tracker.process(frame.get()), TSTracker::MODE_LOST);
    EXPECT_EQ(tracker.getLostFrameCount(), i + 1);
    EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), 0);
  }
}

TEST(TSTracker, VerifyNeedsAPreviousFrameAndAMatch) {
  kvMap map;
  TSTracker tracker;
  tracker.setMap(&map);
  auto frame = flatFrame(7);
  tracker.setMode(TSTracker::MODE_TRACKING);
  EXPECT_FALSE(tracker.verify(frame.get()));
  EXPECT_EQ(tracker.getMode(), TSTracker::MODE_TRACKING);
  EXPECT_EQ(tracker.getPrevFrame(), nullptr);

  // An empty map matches nothing: rejected, lost, previous frame kept.
  auto previous = flatFrame(6);
  tracker.setPrevFrame(previous.get());
  EXPECT_FALSE(tracker.verify(frame.get()));
  EXPECT_EQ(tracker.getMode(), TSTracker::MODE_LOST);
  EXPECT_EQ(tracker.getPrevFrame(), previous.get());
}

TEST(TSTracker, ClearAndLoadedSetTheProgressAndTheInitialPoseFlag) {
  TSTracker tracker;
  EXPECT_EQ(tracker.getReconstructingProgress(), 0.0f);
  EXPECT_FALSE(tracker.isInitialPoseDone());
  EXPECT_EQ(tracker.getBoxSize(), Eigen::Vector3f::Ones());
  EXPECT_EQ(tracker.boundingBox().centre, Eigen::Vector3f::Zero());
  tracker.setLoaded();
  EXPECT_EQ(tracker.getReconstructingProgress(), 100.0f);
  EXPECT_TRUE(tracker.isInitialPoseDone());

  auto frame = flatFrame(3);
  tracker.setPrevFrame(frame.get());
  tracker.setMode(TSTracker::MODE_TRACKING);
  tracker.clear();
  EXPECT_EQ(tracker.getMode(), TSTracker::MODE_IDLE);
  EXPECT_EQ(tracker.getReconstructingProgress(), 0.0f);
  EXPECT_FALSE(tracker.isInitialPoseDone());
  EXPECT_EQ(tracker.getPrevFrame(), frame.get());
}

TEST(TSTracker, CoreKeyframesAreTheOverlapsWithTheLargestCounts) {
  kvFrame a, b, c, d;
  struct Case {
    int n;
    std::vector<kvFrame*> front;
  };
  const Case cases[] = {
      {3, {&b, &d, &a}},
      {0, {}},
      {1, {&b}},
      {10, {&b, &d, &a, &c}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.n);
    TSTracker tracker;
    tracker.keyframeMatcher().keyframeOverlaps = {{&a, 3}, {&b, 9}, {&c, 1}, {&d, 7}};
    tracker.setCoreKfs(test.n);
    const auto& overlaps = tracker.keyframeMatcher().keyframeOverlaps;
    ASSERT_EQ(overlaps.size(), 4u);
    for (size_t i = 0; i < test.front.size(); ++i) EXPECT_EQ(overlaps[i].first, test.front[i]) << i;
    EXPECT_EQ(tracker.coreKeyframes(), std::set<kvFrame*>(test.front.begin(), test.front.end()));
  }
}

TEST(TSTracker, StructureRefinementTakesThePointsRefinedLongestAgo) {
  auto frame = flatFrame(100);
  ScanningPoints points;
  const int n = TSTracker::REFINED_POINTS + 5;
  for (int i = 0; i < n; ++i) {
    kvMea* m = test::addPointMeasurement(*frame, 10.0 + i, 20.0, Eigen::Vector3d(0.01 * i, 0.0, 2.0), points);
    m->point->lastOptimizedFrameId = n - i;  // 25 down to 1
  }
  auto* pointless = new kvMea();
  pointless->frame = frame.get();
  frame->addFeature(pointless);

  TSTracker tracker;
  tracker.optimizeStructure(frame.get());
  // The 20 oldest stamps (1 to 20) are renewed, 21 to 25 stay.
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const int stamp = n - i;
    EXPECT_EQ(points[size_t(i)]->lastOptimizedFrameId, stamp <= TSTracker::REFINED_POINTS ? 100 : stamp);
  }
}

/// A map of one keyframe rendered at orbit frame 33 with `corners` points
/// at least 40 pixels apart (so each has a matcher cell of its own), and a
/// frame rendered at the same pose.
struct RenderedKeyframe {
  ScanningPoints points;
  kvMap map;
  std::unique_ptr<kvFrame> frame;
  explicit RenderedKeyframe(int corners) {
    constexpr int kIndex = 33;
    const test::OrbitView view = test::orbitView(kIndex);
    auto keyframe = test::makeScanningFrame(view.render.gray, view.K, view.pose, kIndex + 1);
    test::addCornerPoints(*keyframe, view.render, view.K, view.pose, corners, points, 40.0);
    for (auto& p : points) p->maxDistance = 100.0;
    keyframe->setKeypoints();
    map.addFrame(keyframe.release());
    frame = test::makeScanningFrame(view.render.gray, view.K, view.pose, kIndex + 2);
  }
};

// verify accepts more than 35 inliers only; the keyframe warm-up then counts
// from the verified frame's id.
TEST(TSTracker, VerifyNeedsMoreThan35InliersAndRestartsTheWarmUp) {
  for (int corners : {TSTracker::VERIFY_MIN_INLIERS, TSTracker::VERIFY_MIN_INLIERS + 1}) {
    SCOPED_TRACE(corners);
    RenderedKeyframe scene(corners);
    TSTracker tracker;
    tracker.setMap(&scene.map);
    auto previous = flatFrame(5);
    tracker.setPrevFrame(previous.get());
    tracker.setMode(TSTracker::MODE_TRACKING);
    const bool accepted = tracker.verify(scene.frame.get());
    ASSERT_EQ(tracker.keyframeMatcher().inlierCount, corners);
    const bool enough = corners > TSTracker::VERIFY_MIN_INLIERS;
    EXPECT_EQ(accepted, enough);
    EXPECT_EQ(tracker.getMode(), enough ? TSTracker::MODE_TRACKING : TSTracker::MODE_LOST);
    EXPECT_EQ(tracker.getPrevFrame(), enough ? scene.frame.get() : previous.get());
    const int verified = scene.frame->getFrameId();
    EXPECT_EQ(tracker.getVerificationFrameId(), enough ? verified : 0);
    if (!enough) continue;
    // Frames sharing no point and overlapping nothing: the 20th after the
    // verified one makes no keyframe, the 21st does.
    for (int after : {TSTracker::WARM_UP_FRAMES, TSTracker::WARM_UP_FRAMES + 1}) {
      SCOPED_TRACE(after);
      const size_t before = scene.map.getFrames().size();
      tracker.keyframeMatcher().keyframeOverlaps.clear();
      auto frame = flatFrame(verified + after);
      tracker.extending(frame.get());
      EXPECT_EQ(scene.map.getFrames().size(), before + (after > TSTracker::WARM_UP_FRAMES ? 1u : 0u));
    }
  }
}

/// A map whose keyframes (ids 10 and 20) both observe one candidate point
/// at (0, 0, 2): the first keyframe lists its measurement (the point's
/// oldest observation), the second does not yet; and a tracked frame that
/// measured the point too.
struct CandidateScene {
  ScanningPoints points;
  kvMap map;
  kvFrame* first = nullptr;
  kvFrame* second = nullptr;
  kvMea* secondMea = nullptr;
  kvPoint* point = nullptr;
  std::unique_ptr<kvFrame> frame;

  explicit CandidateScene(int frameId) {
    first = flatFrame(10)->generateKeyframe();
    second = flatFrame(20)->generateKeyframe();
    map.addFrame(first);
    map.addFrame(second);
    kvMea* oldest = test::addPointMeasurement(*first, 32.0, 24.0, Eigen::Vector3d(0.0, 0.0, 2.0), points);
    point = oldest->point;
    point->state = kvPoint::CANDIDATE;
    secondMea = new kvMea(*oldest);
    secondMea->frame = second;
    point->addFrameRef(secondMea);
    frame = flatFrame(frameId);
    auto* tracked = new kvMea(*oldest);
    tracked->frame = frame.get();
    frame->addFeature(tracked);
  }
};

bool lists(const kvFrame& frame, const kvMea* m) {
  for (const kvMea* listed : frame.getMeasurements()) {
    if (listed == m) return true;
  }
  return false;
}

TEST(TSTracker, KeyframeCreationMovesCandidateObservationsIntoTheirFrames) {
  CandidateScene scene(40);
  TSTracker tracker;
  tracker.setMap(&scene.map);
  tracker.setMode(TSTracker::MODE_INITIALIZING);
  ASSERT_FALSE(lists(*scene.second, scene.secondMea));
  const size_t firstCount = scene.first->measurementCount();

  tracker.createKeyframe(scene.frame.get());

  ASSERT_EQ(scene.map.getFrames().size(), 3u);
  kvFrame* kf = scene.map.getFrames().back();
  EXPECT_TRUE(kf->isKeyframe());
  EXPECT_EQ(kf->getFrameId(), 40);
  // At most 4 overlaps: the map's first keyframe is listed with count 0.
  ASSERT_EQ(kf->overlappedKeyframes.size(), 1u);
  EXPECT_EQ(kf->overlappedKeyframes[0].first, scene.first);
  EXPECT_EQ(kf->overlappedKeyframes[0].second, 0);
  // Every observation but the oldest joins its own frame's list.
  EXPECT_TRUE(lists(*scene.second, scene.secondMea));
  EXPECT_EQ(scene.first->measurementCount(), firstCount);
  // The new keyframe's measurement names it and is the point's newest.
  ASSERT_EQ(kf->measurementCount(), 1u);
  kvMea* m = kf->getMeasurements()[0];
  EXPECT_EQ(m->frame, kf);
  ASSERT_FALSE(scene.point->observations.empty());
  EXPECT_EQ(scene.point->observations.front(), m);
  EXPECT_TRUE(tracker.coreKeyframes().count(kf) == 1);
}

TEST(TSTracker, KeyframesWaitForTheWarmUpAfterClear) {
  // The frame shares no point with the newest keyframe and nothing
  // overlaps it: once past the warm-up it becomes a keyframe.
  struct Case {
    int frameId;
    bool keyframe;
  };
  const Case cases[] = {{TSTracker::WARM_UP_FRAMES, false}, {TSTracker::WARM_UP_FRAMES + 1, true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.frameId);
    kvMap map;
    kvFrame* only = flatFrame(1)->generateKeyframe();
    map.addFrame(only);
    TSTracker tracker;
    tracker.setMap(&map);
    tracker.setMode(TSTracker::MODE_INITIALIZING);
    auto frame = flatFrame(test.frameId);
    tracker.extending(frame.get());
    EXPECT_EQ(map.getFrames().size(), test.keyframe ? 2u : 1u);
    EXPECT_FALSE(frame->overlappedSearch);
  }
}

/// A map of `keyframes` keyframes (frame ids 1, 2, ...) at the identity
/// pose, a mapper with its bundle adjustment (not started) and a tracker in
/// mode 1 on both.
struct MappedTracker {
  kvMap map;
  TSMapper mapper;
  TSTracker tracker;
  explicit MappedTracker(int keyframes) {
    for (int i = 0; i < keyframes; ++i) map.addFrame(flatFrame(i + 1)->generateKeyframe());
    mapper.initialize();
    mapper.setMap(&map);
    tracker.setMap(&map);
    tracker.setMapper(&mapper);
    tracker.setMode(TSTracker::MODE_INITIALIZING);
  }
  int adjustmentState() const { return mapper.getBundleAdjustment()->getState(); }
};

TEST(TSTracker, AKeyframeWithAtMostFourOverlapsAlsoListsTheFirstKeyframe) {
  struct Case {
    int overlaps;
    bool listsFirst;
  };
  const Case cases[] = {{0, true}, {4, true}, {5, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.overlaps);
    MappedTracker rig(6);
    auto& overlaps = rig.tracker.keyframeMatcher().keyframeOverlaps;
    for (int i = 0; i < test.overlaps; ++i) overlaps.emplace_back(rig.map.getFrames()[size_t(i + 1)], 20 + i);
    auto frame = flatFrame(90);
    rig.tracker.createKeyframe(frame.get());
    const kvFrame* kf = rig.map.getFrames().back();
    ASSERT_EQ(kf->overlappedKeyframes.size(), size_t(test.overlaps + (test.listsFirst ? 1 : 0)));
    for (int i = 0; i < test.overlaps; ++i) {
      EXPECT_NE(kf->overlappedKeyframes[size_t(i)].first, rig.map.getFrame(0));
    }
    if (test.listsFirst) {
      EXPECT_EQ(kf->overlappedKeyframes.back().first, rig.map.getFrame(0));
      EXPECT_EQ(kf->overlappedKeyframes.back().second, 0);
    }
  }
}

TEST(TSTracker, AFrameNearAnOverlappedKeyframeGoesToTheMapper) {
  // The overlapped keyframe's centre lies 0.05 x the median depth (1) to
  // the side: inside the spacing box, so no keyframe.
  MappedTracker rig(2);
  kvFrame* near = rig.map.getFrames()[0];
  near->setPose(SE3d(SO3d(), Eigen::Vector3d(-0.05, 0.0, 0.0)));
  rig.tracker.keyframeMatcher().keyframeOverlaps = {{near, 12}};
  auto frame = flatFrame(40);
  rig.tracker.extending(frame.get());
  EXPECT_EQ(rig.map.getFrames().size(), 2u);
  EXPECT_TRUE(frame->overlappedSearch);
  auto waiting = rig.mapper.fetchWaitingFrame();
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->getFrameId(), 40);
  EXPECT_FALSE(waiting->isKeyframe());
}

TEST(TSTracker, AnEmergencyOverridesTheSpacingBox) {
  // The frame lies inside the spacing box of an overlapped keyframe and
  // shares no point with the newest keyframe (parallax passes). Mode 1
  // compares measurement counts (0 against 0: no emergency); mode 2 the
  // matcher's inliers against 25.
  struct Case {
    int mode;
    int inliers;
    bool keyframe;
  };
  const Case cases[] = {
      {TSTracker::MODE_INITIALIZING, 0, false},
      {TSTracker::MODE_TRACKING, 24, true},
      {TSTracker::MODE_TRACKING, 25, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.mode << " " << test.inliers);
    MappedTracker rig(2);
    kvFrame* near = rig.map.getFrames()[0];
    rig.tracker.setMode(test.mode);
    rig.tracker.keyframeMatcher().keyframeOverlaps = {{near, 12}};
    rig.tracker.keyframeMatcher().inlierCount = test.inliers;
    auto frame = flatFrame(40);
    rig.tracker.extending(frame.get());
    EXPECT_EQ(rig.map.getFrames().size(), test.keyframe ? 3u : 2u);
    // Both the emergency and the plain frame carry the search mark.
    EXPECT_TRUE(frame->overlappedSearch);
  }
}

TEST(TSTracker, SmallMapsAdjustAtOnceLargerOnesPrepareForTheMapper) {
  struct Case {
    int keyframesBefore;
    int stateAfter;
  };
  // Up to 4 keyframes with the new one: run on the spot (state stays 0);
  // beyond: prepared for the mapper thread.
  const Case cases[] = {{3, BundleAdjustment::IDLE}, {4, BundleAdjustment::PREPARED}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.keyframesBefore);
    MappedTracker rig(test.keyframesBefore);
    auto frame = flatFrame(60);
    rig.tracker.createKeyframe(frame.get());
    EXPECT_EQ(rig.map.getFrames().size(), size_t(test.keyframesBefore + 1));
    EXPECT_EQ(rig.adjustmentState(), test.stateAfter);
    EXPECT_EQ(rig.tracker.coreKeyframes().count(rig.map.getFrames().back()), 1u);
    // The keyframe waits for the mapper.
    auto waiting = rig.mapper.fetchWaitingFrame();
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting.get(), rig.map.getFrames().back());
  }
}

TEST(TSTracker, TrackingSynchronisesAFinishedAdjustmentFirst) {
  MappedTracker rig(5);
  auto keyframeSource = flatFrame(70);
  rig.tracker.createKeyframe(keyframeSource.get());
  BundleAdjustment* ba = rig.mapper.getBundleAdjustment();
  ASSERT_EQ(ba->getState(), BundleAdjustment::PREPARED);
  ba->doLocalBA();  // the mapper thread's part
  ASSERT_EQ(ba->getState(), BundleAdjustment::DONE);
  // The frame fails to track (its previous frame has no measurements), yet
  // the finished run is taken in before anything else.
  auto previous = flatFrame(71);
  auto frame = flatFrame(72);
  rig.tracker.setPrevFrame(previous.get());
  EXPECT_FALSE(rig.tracker.tracking(frame.get()));
  EXPECT_EQ(ba->getState(), BundleAdjustment::IDLE);
}

TEST(TSTracker, APendingAdjustmentIsNotReplaced) {
  MappedTracker rig(5);
  auto first = flatFrame(70);
  rig.tracker.createKeyframe(first.get());
  ASSERT_EQ(rig.adjustmentState(), BundleAdjustment::PREPARED);
  kvFrame* prepared = rig.map.getFrames().back();
  auto second = flatFrame(80);
  rig.tracker.createKeyframe(second.get());
  EXPECT_EQ(rig.map.getFrames().size(), 7u);
  EXPECT_EQ(rig.adjustmentState(), BundleAdjustment::PREPARED);
  // Adding a keyframe drops every keyframe's adjustment link, so the
  // pending run is discarded when it is synchronised.
  EXPECT_NE(prepared, rig.map.getFrames().back());
  for (const kvFrame* kf : rig.map.getFrames()) EXPECT_EQ(kf->baVertex, -1);
}

/// A frame of `id` with a motion sample (column-major attitude).
std::unique_ptr<kvFrame> frameWithSample(int id, const float attitude[9]) {
  auto frame = flatFrame(id);
  frame->pyramid->setSensorData(attitude);
  return frame;
}

/// A map of good points spread over a box 2 x 2 x 1 around (0, 0, 3).
struct BoxMap {
  kvMap map;
  BoxMap() {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 3; ++k) {
          kvPoint* p = map.createMappoint();
          p->position = Eigen::Vector3d(-1.0 + i * 0.66, -1.0 + j * 0.66, 2.5 + 0.5 * k);
          p->state = kvPoint::GOOD;
          map.addMappoint(p);
        }
      }
    }
  }
};

TEST(TSTracker, InitialPoseStaysFiniteOrUnset) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Rotation about y by 90 degrees: the device's first row is vertical, so
  // the turn about the box's z axis is undefined (its length is 0).
  const float vertical[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float withNaN[9] = {1, 0, 0, 0, nan, 0, 0, 0, 1};
  struct Case {
    const char* name;
    const float* sample;
    bool sets;
  };
  const Case cases[] = {
      {"vertical device axis", vertical, true},
      {"level device", identity, true},
      {"NaN sample", withNaN, false},
      {"no sample", nullptr, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    BoxMap box;
    const SE3 marker(SO3(), Eigen::Vector3f(7.0f, 8.0f, 9.0f));
    box.map.setConvertPose(marker);
    TSTracker tracker;
    tracker.setMap(&box.map);
    auto frame = test.sample != nullptr ? frameWithSample(50, test.sample) : flatFrame(50);
    tracker.calcInitialPose(frame.get());
    const SE3 convert = box.map.getConvertPose();
    EXPECT_TRUE(allFinite(convert));
    EXPECT_TRUE(tracker.getBoxSize().allFinite());
    EXPECT_EQ(tracker.boundingBox().centre, Eigen::Vector3f::Zero());
    if (test.sets) {
      EXPECT_NE(convert.getTranslation(), marker.getTranslation());
      EXPECT_NE(tracker.getBoxSize(), Eigen::Vector3f::Ones());
    } else {
      EXPECT_EQ(convert.getTranslation(), marker.getTranslation());
      EXPECT_EQ(tracker.getBoxSize(), Eigen::Vector3f::Ones());
    }
  }
}

// The box is fitted to the new and good points, taken from map into box
// coordinates; candidates and deleted points take no part. An enabled box
// lifts its centre by 0.3 x its x width.
TEST(TSTracker, BoundingBoxUsesNewAndGoodPointsInBoxCoordinates) {
  const SE3 boxToMap(SO3(Eigen::Matrix3f(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitZ()))),
                     Eigen::Vector3f(1.0f, 2.0f, 3.0f));
  kvMap map;
  std::vector<Eigen::Vector3f> inBox;
  const int32_t states[] = {kvPoint::NEW, kvPoint::GOOD, kvPoint::CANDIDATE, kvPoint::DELETED};
  for (int i = 0; i < 24; ++i) {
    const Eigen::Vector3f box(0.1f * float(i % 5), 0.05f * float(i % 7), 0.2f * float(i % 3));
    const int32_t state = states[i % 4];
    const bool counted = state == kvPoint::NEW || state == kvPoint::GOOD;
    // Candidates and deleted points lie far off: counted, they would move the box.
    const Eigen::Vector3f placed = counted ? box : box + Eigen::Vector3f(50, 50, 50);
    if (counted) inBox.push_back(box);
    kvPoint* p = map.createMappoint();
    p->position = (boxToMap * placed).cast<double>();
    p->state = state;
    map.addMappoint(p);
  }
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    SceneBox expected;
    ASSERT_TRUE(fitSceneBox(inBox, enabled, expected));
    TSTracker tracker;
    tracker.setMap(&map);
    tracker.enableBoundingBox(enabled);
    tracker.findBoundingBox(boxToMap);
    EXPECT_TRUE(tracker.getBoxSize().isApprox(expected.size, 1e-5f));
    EXPECT_TRUE(tracker.boundingBox().centre.isApprox(expected.centre, 1e-5f));
  }
  SceneBox plain, lifted;
  ASSERT_TRUE(fitSceneBox(inBox, false, plain));
  ASSERT_TRUE(fitSceneBox(inBox, true, lifted));
  EXPECT_NEAR(lifted.centre.y() - plain.centre.y(), SCENE_BOX_LIFT * plain.size.x(), 1e-6f);
}

TEST(TSTracker, PlaneFitNeedsAsManyGoodPointsAsComponents) {
  BoxMap box;
  TSTracker tracker;
  tracker.setMap(&box.map);
  EXPECT_TRUE(tracker.findPlane(Eigen::Vector3d(0.0, 0.0, 1.0)));
  EXPECT_FALSE(tracker.findPlane(Eigen::Vector3d(std::nan(""), 0.0, 1.0)));

  kvMap small;
  for (int i = 0; i < 2; ++i) {
    kvPoint* p = small.createMappoint();
    p->state = kvPoint::GOOD;
    small.addMappoint(p);
  }
  tracker.setMap(&small);
  EXPECT_FALSE(tracker.findPlane(Eigen::Vector3d(0.0, 0.0, 1.0)));
}

}  // namespace
}  // namespace orvexAR
