/*
 * Exercises K2FMatcher's matching of map points against a frame, first one stage at a time on
 * hand-built blank frames and then as whole process() passes over rendered room views. In the
 * stage tests resetGrid comes before points are projected or collected, because those calls fill
 * the cells that it lays out. Points then reach the cells from keyframes or from the map's
 * candidates, and projectCell tries them, updating failure counts and states held in the points
 * themselves. The pass tests build a map from ground truth, set the frame's pose and check the
 * refined pose, the match and inlier counts and the point states. Points and maps are declared
 * before whatever refers to them, so they are destroyed later.
 */
#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/K2FMatcher.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/SharedRoomScene.h"
#include "tests/support/TestData.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

/// The pose of rotation q (normalised) and translation t.
SE3d makePose(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  SE3d out;
  SE3d::fromQuaternion(q.normalized(), t, out);
  return out;
}

constexpr double kFar = 100.0;

/// A blank frame of the given size at the identity pose, fx = fy = 512 and
/// the centre (320, 240), so that pixels on the row v = 240 map to exact
/// unit-plane values.
std::unique_ptr<kvFrame> blankFrame(int width, int height, int frameId = 5) {
  // A uniform image is enough here: the tests using this frame check projection, bookkeeping or
  // failed matches and need no texture.
  const cv::Mat gray(height, width, CV_8UC1, cv::Scalar(128));
  PinholeIntrinsics K;
  K.fx = K.fy = 512.0;
  K.cx = 320.0;
  K.cy = 240.0;
  auto frame = test::makeScanningFrame(gray, K, ScenePose(), frameId);
  frame->setPose(SE3d());
  return frame;
}

/// A point at pixel (u, v) of a frame with blankFrame's camera and the
/// identity pose, at depth z; visible at every distance up to kFar.
std::unique_ptr<kvPoint> pointAtPixel(double u, double v, double z = 1.0) {
  // Inverts the pinhole projection. Pixel u = 8 at depth 1 gives (8 - 320) / 512 = -0.609375,
  // which a double holds exactly, so projecting it back yields exactly 8.0 and the border tests
  // can sit right on the limit.
  auto p = std::make_unique<kvPoint>(Eigen::Vector3d((u - 320.0) / 512.0 * z, (v - 240.0) / 512.0 * z, z));
  p->maxDistance = kFar;
  return p;
}

TEST(K2FMatcherGrid, CellsCoverTheStandardLayer) {
  struct Case {
    int width, height, cols, rows;
  };
  // The three sizes fit 25-pixel cells with a partial cell rounded up: 640 / 25 = 25.6 gives 26
  // columns, 480 / 25 = 19.2 gives 20 rows, and 400 x 300 divides evenly into 16 x 12.
  for (const Case& c : {Case{640, 480, 26, 20}, Case{400, 300, 16, 12}, Case{352, 288, 15, 12}}) {
    auto frame = blankFrame(c.width, c.height);
    K2FMatcher matcher;
    matcher.resetGrid(frame.get());
    EXPECT_EQ(matcher.gridCols, c.cols);
    EXPECT_EQ(matcher.gridRows, c.rows);
    ASSERT_EQ(matcher.cells.size(), size_t(c.cols * c.rows));
    // Sorting a copy and comparing it with 0, 1, 2, ... proves that the order is a permutation, so
    // that a walk through it reaches each cell exactly once.
    std::vector<int> sorted = matcher.cellOrder;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], int(i));
    // Each reset draws a new order; the same seed draws the same orders.
    const std::vector<int> first = matcher.cellOrder;
    matcher.resetGrid(frame.get());
    EXPECT_NE(matcher.cellOrder, first);
    // A default-constructed matcher starts from a fixed seed, so the twin's first draw must equal
    // the first draw of the other matcher, not its second.
    K2FMatcher twin;
    twin.resetGrid(frame.get());
    EXPECT_EQ(twin.cellOrder, first);
  }
}

TEST(K2FMatcherGrid, ProjectionKeepsEightPixelsFromTheEdgeAndRefusesDegenerateDepths) {
  struct Case {
    const char* what;
    Eigen::Vector3d X;
    bool placed;
  };
  const auto atPixel = [](double u, double v) { return pointAtPixel(u, v)->position; };
  // The usable range is half open: 8.0 is accepted at the near edge, while 632.0 = 640 - 8 is
  // refused at the far one. Depth 1e-300 is positive and 0.1 / 1e-300 is still a finite double,
  // about 1e299, but far beyond any int, so a pixel has to be range-checked before it becomes a
  // cell index. The last case lies on the optical axis, so only its distance of 200 against the
  // limit of 100 can refuse it.
  const Case cases[] = {
      {"7.9 px from the left edge", atPixel(7.9, 240.0), false},
      {"8.0 px from the left edge", atPixel(8.0, 240.0), true},
      {"last column inside the border", atPixel(631.9, 240.0), true},
      {"first column of the right border", atPixel(632.0, 240.0), false},
      {"8.0 px from the top", atPixel(320.0, 8.0), true},
      {"behind the camera", Eigen::Vector3d(0.0, 0.0, -1.0), false},
      {"at depth 0", Eigen::Vector3d(0.1, 0.0, 0.0), false},
      {"just in front of the camera", Eigen::Vector3d(0.1, 0.05, 1e-300), false},
      {"beyond its largest viewing distance", Eigen::Vector3d(0.0, 0.0, 2 * kFar), false},
  };
  auto frame = blankFrame(640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    K2FMatcher matcher;
    matcher.resetGrid(frame.get());
    kvPoint point(c.X);
    point.maxDistance = kFar;
    EXPECT_EQ(matcher.projectPoint(frame.get(), &point), c.placed);
    // Counting over all cells also catches a refused point that was listed anyway, or an accepted
    // one listed twice.
    size_t listed = 0;
    for (const auto& cell : matcher.cells) listed += cell.size();
    EXPECT_EQ(listed, c.placed ? 1u : 0u);
  }
  // The untruncated pixel selects the cell and is kept.
  K2FMatcher matcher;
  matcher.resetGrid(frame.get());
  auto p = pointAtPixel(8.0, 240.0);
  ASSERT_TRUE(matcher.projectPoint(frame.get(), p.get()));
  // Cells are stored row by row: v = 240 falls in row 240 / 25 = 9 and u = 8 in column 0, hence 9
  // * 26 + 0.
  const auto& cell = matcher.cells[9 * 26 + 0];
  ASSERT_EQ(cell.size(), 1u);
  EXPECT_EQ(cell.front().px.x(), 8.0);
  EXPECT_EQ(cell.front().point, p.get());
}

/// A keyframe (no pyramid needed) with one measurement per point.
std::unique_ptr<kvFrame> keyframeOf(const std::vector<kvPoint*>& points) {
  auto keyframe = std::make_unique<kvFrame>();
  for (kvPoint* point : points) {
    // The keyframe takes the measurement through addFeature, but the points stay with the caller
    // and must outlive the keyframe.
    auto* m = new kvMea();
    m->frame = keyframe.get();
    m->point = point;
    keyframe->addFeature(m);
  }
  return keyframe;
}

TEST(K2FMatcherCollection, KeyframeCountsTowardsTheLimitOnlyAboveTenPoints) {
  // Ten and eleven lie on either side of the threshold. Twelve keyframes of ten points use up none
  // of the limit, so all twelve are visited and 120 points placed; with eleven points each one
  // counts, and collection ends after the tenth with 110.
  for (int perKeyframe : {10, 11}) {
    SCOPED_TRACE(perKeyframe);
    auto frame = blankFrame(640, 480);
    std::vector<std::unique_ptr<kvPoint>> points;
    std::vector<std::unique_ptr<kvFrame>> keyframes;
    std::list<K2FMatcher::KeyframeDistance> visible;
    for (int k = 0; k < 12; ++k) {
      std::vector<kvPoint*> own;
      for (int i = 0; i < perKeyframe; ++i) {
        // The largest pixel is (520, 405), so every point clears the border and the placed total
        // depends only on how many keyframes were visited.
        points.push_back(pointAtPixel(20.0 + 50.0 * i, 20.0 + 35.0 * k));
        own.push_back(points.back().get());
      }
      keyframes.push_back(keyframeOf(own));
      visible.emplace_back(keyframes.back().get(), double(k));
    }
    K2FMatcher matcher;
    matcher.resetGrid(frame.get());
    std::vector<K2FMatcher::KeyframeCount> overlaps;
    const int placed = matcher.collectMappoints(frame.get(), visible, overlaps);
    const size_t visited = perKeyframe == 10 ? 12u : 10u;
    ASSERT_EQ(overlaps.size(), visited);
    EXPECT_EQ(placed, int(visited) * perKeyframe);
    for (const auto& o : overlaps) EXPECT_EQ(o.second, perKeyframe);
  }
}

TEST(K2FMatcherCollection, PointOfTwoKeyframesIsPlacedAndGatheredOnce) {
  auto frame = blankFrame(640, 480, 9);
  auto shared = pointAtPixel(100.0, 100.0);
  auto fresh = pointAtPixel(200.0, 100.0);
  auto hidden = pointAtPixel(300.0, 300.0);
  shared->state = kvPoint::GOOD;
  hidden->state = kvPoint::GOOD;
  kvMap map;
  // release() gives up the unique_ptr's ownership because the map takes the keyframes over below;
  // the raw pointers stay usable while the map lives.
  kvFrame* a = keyframeOf({shared.get(), fresh.get()}).release();
  kvFrame* b = keyframeOf({shared.get()}).release();
  kvFrame* other = keyframeOf({hidden.get()}).release();
  map.addFrame(a);
  map.addFrame(b);
  map.addFrame(other);
  K2FMatcher matcher;
  matcher.setMap(&map);
  matcher.resetGrid(frame.get());
  // Filled by hand since process() is not run here. gatherMappoints receives only the frame, so
  // the visible list and the overlaps have to be in the matcher's own members.
  matcher.visibleKeyframes = {{a, 1.0}, {b, 2.0}};
  EXPECT_EQ(matcher.collectMappoints(frame.get(), matcher.visibleKeyframes, matcher.keyframeOverlaps), 2);
  // The frame's id, 9, is stamped on the point when it is projected. That is how the second
  // keyframe's reference to the same point is recognised, giving 2 placed points instead of 3.
  EXPECT_EQ(shared->lastProjectedFrameId, 9);
  matcher.gatherMappoints(frame.get());
  ASSERT_EQ(matcher.overlapPoints.size(), 1u);  // the new point is not gathered
  EXPECT_EQ(matcher.overlapPoints[0], shared->position);
  EXPECT_TRUE(matcher.visiblePoints.empty());
  ASSERT_EQ(matcher.otherPoints.size(), 1u);
  EXPECT_EQ(matcher.otherPoints[0], hidden->position);

  // The counts survive a clear until the next successful pass.
  matcher.clear();
  int keyframes = -1, pointCount = -1, candidates = -1;
  matcher.getMapInfo(keyframes, pointCount, candidates);
  EXPECT_EQ(keyframes, 3);
  // One overlap point plus one other point; the unconfirmed point is left out of the count,
  // although it was placed.
  EXPECT_EQ(pointCount, 2);
  EXPECT_EQ(candidates, 0);
}

/// A candidate of the map, made by the map, with one map-owned
/// observation.
kvPoint* addCandidate(kvMap& map, const Eigen::Vector3d& X, int failures) {
  // The map creates the point and has to free it, so callers keep a plain pointer and never delete
  // it.
  kvPoint* point = map.createMappoint();
  point->position = X;
  point->maxDistance = kFar;
  point->failedReprojectionCount = failures;
  auto* m = new kvMea();
  m->point = point;
  // Allocated with array new and zero-filled; whoever frees the measurement has to release this
  // with delete[].
  m->descriptor = new uint8_t[kvMea::DESCRIPTOR_BYTES]();
  point->addFrameRef(m);
  map.newCandidatePoint(point, 1.0);
  return point;
}

TEST(K2FMatcherCollection, CandidateIsDeletedWhenFailedProjectionsPassThirty) {
  auto frame = blankFrame(640, 480);
  kvMap map;
  kvPoint* visible = addCandidate(map, pointAtPixel(100.0, 100.0)->position, 40);
  // A failed projection adds 3 to the count. Starting at 27, the first pass reaches 30, which is
  // still allowed, and the second reaches 33, which is over the limit.
  kvPoint* outOfView = addCandidate(map, Eigen::Vector3d(0, 0, -1), 27);
  K2FMatcher matcher;
  matcher.setMap(&map);
  matcher.resetGrid(frame.get());
  EXPECT_EQ(matcher.collectCandidates(frame.get()), 1);
  EXPECT_EQ(outOfView->failedReprojectionCount, 30);
  EXPECT_EQ(map.getCandidates().size(), 2u);
  EXPECT_EQ(visible->failedReprojectionCount, 40);  // placed: no count

  // Emptying the cells between passes keeps the visible candidate from being listed a second time
  // beside its old entry.
  matcher.resetGrid(frame.get());
  EXPECT_EQ(matcher.collectCandidates(frame.get()), 1);
  // Reading the state through the old pointer relies on deletion only marking the point and
  // dropping its observations; the object itself has to stay allocated for now.
  EXPECT_EQ(outOfView->state, kvPoint::DELETED);
  EXPECT_TRUE(outOfView->observations.empty());
  ASSERT_EQ(map.getCandidates().size(), 1u);
  EXPECT_EQ(map.getCandidates().front().first, visible);
  // Its measurement and descriptor are freed (the leak check sees them).
}

TEST(K2FMatcherCells, FailedMatchesCountAndDeleteThroughTheMap) {
  // Points without observations cannot be matched: every trial fails.
  auto frame = blankFrame(640, 480);
  kvMap map;
  K2FMatcher matcher;
  matcher.setMap(&map);
  matcher.resetGrid(frame.get());

  // The two ordinary points straddle the limit for new points: a failed match takes 15 to 16 and
  // deletes the point, while 14 becomes 15 and survives. The candidate has its own higher limit,
  // which one more failure after 30 passes.
  kvPoint* fifteen = map.createMappoint();
  fifteen->failedReprojectionCount = 15;
  kvPoint* fourteen = map.createMappoint();
  fourteen->failedReprojectionCount = 14;
  kvPoint* candidate = addCandidate(map, Eigen::Vector3d(0, 0, 1), 30);
  kvPoint deleted;
  deleted.state = kvPoint::DELETED;
  std::list<K2FMatcher::Candidate> cell = {{&deleted, {100, 100}}, {candidate, {100, 100}},
                                           {fourteen, {100, 100}}, {fifteen, {100, 100}}};
  // The cell is passed by reference and used up: entries are removed as they are tried, and false
  // means that none of them matched.
  EXPECT_FALSE(matcher.projectCell(frame.get(), cell));
  EXPECT_TRUE(cell.empty());
  EXPECT_EQ(matcher.trialCount, 3);  // the deleted point is dropped untried
  EXPECT_EQ(fifteen->state, kvPoint::DELETED);
  EXPECT_EQ(fourteen->state, kvPoint::NEW);
  EXPECT_EQ(fourteen->failedReprojectionCount, 15);
  EXPECT_EQ(candidate->state, kvPoint::DELETED);
  EXPECT_TRUE(map.getCandidates().empty());
  EXPECT_EQ(frame->measurementCount(), 0u);
}

TEST(K2FMatcherScreening, UnlinksOffsetsFarFromTheMedian) {
  struct Case {
    std::vector<float> offsets;
    int unlinked;
    float median, extreme;
  };
  // The median is taken over magnitudes. In the last case the sorted signed values have 1 and 2 in
  // the middle, but the magnitudes 1, 2, 3, 3, 5, 30 give 3. The extreme keeps its sign, hence
  // -30, and is reported even if nothing is unlinked. The second and third cases bracket the
  // threshold: 14 is 12 away from the median 2 and is unlinked, 13.8 is 11.8 away and stays.
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, 0, 0.0f, 0.0f},
      {{2, -2, 2, 14, 2}, 1, 2.0f, 14.0f},
      {{2, -2, 2, 13.8f, 2}, 0, 2.0f, 13.8f},
      {{-3, 1, 5, -30, 2, 3}, 1, 3.0f, -30.0f},
  };
  for (const Case& c : cases) {
    auto frame = blankFrame(640, 480);
    std::vector<std::unique_ptr<kvPoint>> points;
    for (float offset : c.offsets) {
      auto* m = new kvMea();
      m->frame = frame.get();
      m->intensityOffset = offset;
      points.push_back(std::make_unique<kvPoint>());
      m->point = points.back().get();
      frame->addFeature(m);
    }
    K2FMatcher matcher;
    matcher.analyzeIntensities(frame.get());
    EXPECT_EQ(matcher.intensityOutlierCount, c.unlinked);
    EXPECT_EQ(matcher.medianIntensityOffset, c.median);
    EXPECT_EQ(matcher.maxIntensityOffset, c.extreme);
    int linked = 0;
    for (const kvMea* m : frame->getMeasurements()) linked += m->point != nullptr ? 1 : 0;
    EXPECT_EQ(linked, int(c.offsets.size()) - c.unlinked);
    // Screening clears only the link to the point; the measurement stays in the frame, so its
    // count does not change.
    EXPECT_EQ(frame->measurementCount(), c.offsets.size());
  }
}

// ---- Passes on a map built from ground truth ----

/// Keyframes rendered at path frames with points from the rendered depth,
/// in a scene map, and a current frame rendered at another path frame.
struct RenderedMap {
  ScanningPoints points;  // outlives the map, whose keyframes name them
  // Members are destroyed in reverse order of declaration, so the order points, map, current is
  // part of the design and must be kept.
  kvMap map;
  PinholeIntrinsics K;
  ScenePose truth;
  std::unique_ptr<kvFrame> current;

  RenderedMap(const std::vector<int>& keyframeIndices, int currentIndex, int corners, double minDistance) {
    const auto path = CameraPath::named("orbit");
    EXPECT_TRUE(path.has_value());
    RoomRenderOptions options;
    options.width = 640;
    options.height = 480;
    K = options.resolvedIntrinsics();
    for (int index : keyframeIndices) {
      const ScenePose pose = path->frame(index).pose;
      const RoomFrame render = roomScene().render(pose, options);
      auto keyframe = test::makeScanningFrame(render.gray, K, pose, index + 1);
      const size_t before = points.size();
      test::addCornerPoints(*keyframe, render, K, pose, corners, points, minDistance);
      // Only the points added for this keyframe are touched. Raising their viewing limit keeps the
      // distance check from refusing them when they are seen from another path frame.
      for (size_t i = before; i < points.size(); ++i) points[i]->maxDistance = kFar;
      keyframe->setKeypoints();
      // Ownership passes to the map, so the keyframe must be complete, with its points and
      // keypoints set, before this call.
      map.addFrame(keyframe.release());
    }
    truth = path->frame(currentIndex).pose;
    const RoomFrame render = roomScene().render(truth, options);
    current = test::makeScanningFrame(render.gray, K, truth, currentIndex + 1);
  }

  SE3d truePose() const { return makePose(Eigen::Quaterniond(truth.R).normalized(), truth.t); }
};

double rotationErrorDeg(const SE3d& a, const SE3d& b) {
  // The product is the identity when both rotations agree, and the angle of what remains is never
  // negative, so a single upper bound is enough.
  return Eigen::AngleAxisd(a.rotationMatrix() * b.rotationMatrix().transpose()).angle() * 180.0 / M_PI;
}

/// The world-to-camera pose moved so that the points reproject about two
/// pixels off (what frame-to-frame alignment leaves).
SE3d offByTwoPixels(const SE3d& truth) {
  Vector6d d;
  d << 0.004, -0.003, 0.002, 0.0025, -0.002, 0.001;
  // The first three entries of d are translation and the last three rotation. Multiplying on the
  // left applies the offset in the camera's frame, after the true pose.
  return SE3d::exp(d) * truth;
}

TEST(K2FMatcherPass, RefinesAPredictionTwoPixelsOffToGroundTruth) {
  RenderedMap scene({30, 36}, 33, 300, 12.0);
  const SE3d truth = scene.truePose();
  scene.current->setPose(offByTwoPixels(truth));
  K2FMatcher matcher;
  matcher.setMap(&scene.map);
  ASSERT_TRUE(matcher.process(scene.current.get()));
  SE3d result;
  ASSERT_TRUE(scene.current->getPose(result));
  // Both bounds are tighter than the starting error, so an unrefined pose would fail. The offset
  // rotates by about 0.00335 rad, or 0.19 degrees, and moves the camera centre by about 0.0054.
  EXPECT_LT(rotationErrorDeg(result, truth), 0.1);
  EXPECT_LT((result.cameraCentre() - truth.cameraCentre()).norm(), 0.002);
  EXPECT_EQ(matcher.visibleKeyframes.size(), 2u);
  EXPECT_GE(matcher.inlierCount, 8);
  EXPECT_LE(matcher.matchCount, 181);
  EXPECT_EQ(matcher.mapKeyframeCount, 2);
  // Every match is a new measurement of the frame.
  EXPECT_EQ(scene.current->measurementCount(), size_t(matcher.matchCount));
}

TEST(K2FMatcherPass, StopsAfterTheCellWhoseMatchExceeds180) {
  RenderedMap scene({33}, 33, 600, 20.0);
  scene.current->setPose(scene.truePose());
  K2FMatcher matcher;
  matcher.setMap(&scene.map);
  EXPECT_TRUE(matcher.process(scene.current.get()));
  // The limit is checked after a cell has been handled, and a cell adds at most one match, so the
  // pass ends at exactly 181 rather than 180.
  EXPECT_EQ(matcher.matchCount, 181);
  EXPECT_EQ(scene.current->measurementCount(), 181u);
}

TEST(K2FMatcherPass, NeedsEightMatchesAndEightInliers) {
  for (int corners : {8, 7}) {
    SCOPED_TRACE(corners);
    // With corners 60 pixels apart no two share a 25-pixel cell, whose diagonal is about 35
    // pixels. A cell gives at most one match, so this spacing lets every corner be matched and the
    // count be controlled exactly.
    RenderedMap scene({33}, 33, corners, 60.0);
    const SE3d start = scene.truePose();
    scene.current->setPose(start);
    K2FMatcher matcher;
    matcher.setMap(&scene.map);
    const bool tracked = matcher.process(scene.current.get());
    ASSERT_EQ(matcher.matchCount, corners);
    EXPECT_EQ(tracked, corners == 8);
    EXPECT_EQ(matcher.inlierCount, corners == 8 ? 8 : 0);
    // With too few matches the pass ends before the pose refinement: the pose is bit-for-bit the
    // one set and the inlier count is 0, but the seven measurements already added remain in the
    // frame.
    if (corners == 7) {
      EXPECT_EQ(scene.current->translation, start.translation());
      EXPECT_EQ(scene.current->measurementCount(), 7u);
    }
  }
}

TEST(K2FMatcherPass, ConfirmsANewPointAtItsEleventhSuccess) {
  RenderedMap scene({30}, 31, 120, 20.0);
  scene.current->setPose(scene.truePose());
  // One match lifts even-numbered points from 10 to 11, which confirms them, and odd-numbered ones
  // from 9 to 10, which does not. A confirmed point with an odd index would mean that the
  // threshold had moved.
  for (size_t i = 0; i < scene.points.size(); ++i) scene.points[i]->successfulReprojectionCount = i % 2 == 0 ? 10 : 9;
  K2FMatcher matcher;
  matcher.setMap(&scene.map);
  ASSERT_TRUE(matcher.process(scene.current.get()));
  int confirmed = 0;
  for (size_t i = 0; i < scene.points.size(); ++i) {
    const kvPoint& p = *scene.points[i];
    if (p.state == kvPoint::GOOD) {
      ++confirmed;
      EXPECT_EQ(i % 2, 0u);
      EXPECT_EQ(p.successfulReprojectionCount, 11);
    }
  }
  // Keeps the checks inside the loop from passing merely because no point was confirmed.
  EXPECT_GT(confirmed, 10);
  // The confirmed points are the ones gathered.
  EXPECT_EQ(int(matcher.overlapPoints.size()), confirmed);
}

TEST(K2FMatcherPass, SameSeedSameMatches) {
  std::vector<std::vector<double>> runs;
  for (int run = 0; run < 2; ++run) {
    // The scene is rebuilt for each run because a pass changes the points' counters and states and
    // adds measurements to the frame; reusing it would give the second run a different input.
    RenderedMap scene({30, 36}, 33, 300, 12.0);
    scene.current->setPose(offByTwoPixels(scene.truePose()));
    K2FMatcher matcher(1234u);
    matcher.setMap(&scene.map);
    matcher.process(scene.current.get());
    std::vector<double> pixels;
    for (const kvMea* m : scene.current->getMeasurements()) {
      pixels.push_back(m->u);
      pixels.push_back(m->v);
    }
    runs.push_back(pixels);
  }
  // Two empty runs would also compare equal, so the matches must first be shown to exist. The
  // comparison after it is exact and includes the order in which the measurements were added.
  EXPECT_FALSE(runs[0].empty());
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
}  // namespace orvexAR
