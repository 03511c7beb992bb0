// Visual-inertial tracker, map half: the robust pose refinement beside
// OpenCV's Levenberg-Marquardt refinement on the inliers, and the edge
// cases of keyframe boxes, the emergency rules, the state and miss
// counters, the keyframe limit, candidate age and the verification minimum.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <Eigen/Core>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/VIOTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"

namespace orvexAR {
namespace {

using test::ScenePose;

// Builds the six-vector with the rotation in its first three entries and multiplies the increment
// on the left. Poses here map world to camera, so the offset acts in the camera's own axes and not
// about the world origin.
SE3 perturbed(const SE3& pose, const Eigen::Vector3f& rotation, const Eigen::Vector3f& translation) {
  return SE3::exp((Eigen::VectorXf(6) << rotation, translation).finished()) * pose;
}

// ---- robust pose refinement ---------------------------------------------------

TEST(VIOTrackerPose, RobustRefinementMatchesLevenbergMarquardtOnTheInliers) {
  test::resetTrackerPool();
  Camera camera;
  test::setViewCamera(camera);
  Frame frame;
  test::fillFrame(frame, cv::Mat(test::VIEW_HEIGHT, test::VIEW_WIDTH, CV_8UC1, cv::Scalar(0)));
  const ScenePose truth = test::tableView(test::keyEye());
  const SE3 T = test::toSE3(truth);
  const double depth = (truth.centre() - test::room::tableCentre()).norm();
  // A fixed seed gives the same points and noise on each run with a given standard library, so the
  // count margins and error bounds below do not flicker.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> spread(-0.4f, 0.4f), lift(-0.1f, 0.3f);
  std::normal_distribution<float> noise(0.0f, 0.5f);
  std::uniform_real_distribution<float> far(40.0f, 100.0f), sign(-1.0f, 1.0f);
  std::vector<std::unique_ptr<Mappoint>> owned;
  std::vector<Mappoint*> points;
  std::vector<cv::Point3f> inlierWorld;
  std::vector<cv::Point2f> inlierPixels;
  // A second camera with the same intrinsics carries the true pose, which keeps the measured
  // pixels independent of the displaced camera that is refined later.
  Camera truthCamera;
  truthCamera.setParameter(&camera);
  truthCamera.setPose(T);
  for (int i = 0; i < 120; ++i) {
    auto p = std::make_unique<Mappoint>();
    const Eigen::Vector3f X = test::room::tableCentre().cast<float>() + Eigen::Vector3f(spread(random), spread(random), lift(random));
    float u = 0, v = 0;
    truthCamera.project(u, v, X);
    // Points within 10 pixels of the border are skipped before anything is stored, so the three
    // lists below hold fewer than 120 entries if any fall there. The outlier rule counts drawn
    // indices, not kept points, so the outlier share is only roughly one in five.
    if (!truthCamera.isInImage(u, v, 10)) continue;
    p->position = X;
    Eigen::Vector2f found(u + noise(random), v + noise(random));
    const bool outlier = i % 5 == 0;
    if (outlier) {
      // A mismatch: 40 to 100 pixels off in a random direction.
      const float angle = sign(random) * float(M_PI);
      // The angle covers the full circle because it runs from minus pi to pi. The shift comes on
      // top of the pixel noise, whose deviation is only 0.5, so a mismatch stands far apart from
      // an inlier.
      found += far(random) * Eigen::Vector2f(std::cos(angle), std::sin(angle));
    } else {
      // Only inliers reach the OpenCV lists, with the same noisy pixels the tracker gets. Both
      // solvers therefore fit the same good data, and the tracker alone has to cope with the
      // mismatches.
      inlierWorld.emplace_back(X.x(), X.y(), X.z());
      inlierPixels.emplace_back(found.x(), found.y());
    }
    p->foundPosition = found;
    p->found = true;
    // Outliers receive the same weight and level as inliers, so nothing but the size of the
    // reprojection error gives them away.
    p->searchWeight = 1.0f;
    p->searchLevel = frame.getStandardLayerCount();
    // The raw pointer is taken before the move, since the move empties `p`. The point itself stays
    // at the same address, so `points` remains valid as long as `owned` lives.
    points.push_back(p.get());
    owned.push_back(std::move(p));
  }
  // At most 96 of the 120 draws are inliers (24 indices are multiples of 5). This makes sure that
  // enough survive the border test for the comparison to mean something.
  ASSERT_GT(inlierWorld.size(), 60u);

  // Start 2 degrees and 5% of the depth off.
  Camera start;
  start.setParameter(&camera);
  const Eigen::Vector3f axis = Eigen::Vector3f(0.6f, -0.3f, 0.74f).normalized();
  // The direction (0.6, 0, 0.8) has length 1, so the factor alone sets the size of the translation
  // part: 0.05 times the depth.
  const SE3 off = perturbed(T, axis * float(2.0 * M_PI / 180.0), Eigen::Vector3f(0.6f, 0.0f, 0.8f) * float(0.05 * depth));
  start.setPose(off);
  // Projects each point from the displaced pose, the one the refinement begins at, before the
  // refinement runs.
  for (Mappoint* p : points) start.project(1.0f, p);
  VIOTracker tracker;
  float initialError = 0, finalError = 0;
  // The refinement works on `start` in place: its pose is read back below as the result, while the
  // two errors are filled as outputs.
  const int inliers = tracker.optimizeCameraPose(&frame, points, &start, initialError, finalError);
  // Up to three true inliers may be rejected because of their noise; with 90 of them, a count of
  // 87 still passes.
  EXPECT_GE(inliers, static_cast<int>(inlierWorld.size()) - 3);
  EXPECT_LT(finalError, initialError);

  cv::Mat K = (cv::Mat_<double>(3, 3) << 0, 0, 0, 0, 0, 0, 0, 0, 1);
  float fx, fy, cx, cy;
  camera.getParameter(fx, fy, cx, cy);
  K.at<double>(0, 0) = fx;
  K.at<double>(1, 1) = fy;
  K.at<double>(0, 2) = cx;
  K.at<double>(1, 2) = cy;
  cv::Mat R, rvec, tvec;
  cv::eigen2cv(truth.R, R);
  cv::Rodrigues(R, rvec);
  cv::eigen2cv(truth.t, tvec);
  // Uses `rvec` and `tvec` as both start and result. It begins at the true pose, but settles on
  // the least-squares fit to the noisy pixels, so the reference is that fit and not the truth.
  cv::solvePnPRefineLM(inlierWorld, inlierPixels, K, cv::noArray(), rvec, tvec);
  cv::Rodrigues(rvec, R);
  ScenePose reference;
  cv::cv2eigen(R, reference.R);
  cv::cv2eigen(tvec, reference.t);
  const test::PoseError e = test::errorOf(start.getPose(), reference);
  // The bounds are small against the start: 0.1 degrees is a twentieth of the 2 degrees given, and
  // 0.5% of the depth a tenth of the 5%.
  EXPECT_LT(e.degrees, 0.1);
  EXPECT_LT(e.centre, 0.005 * depth);
}

// A keyframe that sees the point in its own focal plane projects it to
// infinity: the normal equations turn non-finite and the step is not
// applied, so the point keeps its position; with finite observations only,
// errors within 0.85 squared pixels move nothing either.
TEST(VIOTrackerStructure, NonFiniteStepsAndSmallErrorsLeaveThePosition) {
  for (bool degenerate : {true, false}) {
    test::resetTrackerPool();
    Camera camera;
    test::setViewCamera(camera);
    vxMap map;
    VIOTracker tracker;
    tracker.setCamera(&camera);
    tracker.setMap(&map);
    tracker.getWorkCamera()->setParameter(&camera);
    const Eigen::Vector3f X(0.0f, 0.0f, 1.0f);
    // With no rotation, each translation simply adds to X = (0, 0, 1): the second camera sees it
    // at (0.1, 0, 1), and the third at (0, 0.1, 1) in the finite run.
    const SE3 poses[3] = {
        SE3(), SE3(SO3(), Eigen::Vector3f(0.1f, 0.0f, 0.0f)),
        // Degenerate: the point at (1, 1, 0) in this camera, in its focal plane.
        degenerate ? SE3(SO3(), Eigen::Vector3f(1.0f, 1.0f, -1.0f)) : SE3(SO3(), Eigen::Vector3f(0.0f, 0.1f, 0.0f))};
    std::vector<Keyframe*> keyframes;
    for (int i = 0; i < 3; ++i) {
      Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
      k->setPose(poses[i]);
      map.addFrame(k);
      keyframes.push_back(k);
    }
    Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
    p->position = X;
    p->pointLevel = 3;
    p->sourceFrame = keyframes[0];
    map.addMappoint(p);
    Camera view;
    view.setParameter(&camera);
    for (Keyframe* k : keyframes) {
      view.setPose(k->getPose());
      const Eigen::Vector3f pixel = view.project(X);
      // Degenerate: 3 pixels off, entering the refinement; otherwise 0.5.
      const float off = degenerate ? 3.0f : 0.5f;
      // False only for the third keyframe of the degenerate run, where the depth is zero. Its
      // measurement is then stored at a finite (10, 10), so the non-finite values come from
      // projecting the point and not from the stored pixel.
      const bool finite = pixel.allFinite();
      // The squared error is 9 in the degenerate run, above the 0.85 limit, and 0.25 in the other,
      // below it. The first run thus tests the rejected step and the second the early way out.
      k->addMeasurement(p, Measurement(finite ? pixel.x() + off : 10.0f, finite ? pixel.y() : 10.0f, p, k));
      // The observation is recorded twice, as a measurement in the keyframe and as a relation in
      // the map.
      map.relate(p, k);
    }
    Frame frame;
    frame.setFrameId(7);
    // This measurement is the only link between the frame and the point, and so what brings the
    // point into the refinement.
    frame.addMeasurement(p, Measurement(160, 120, p, &frame));
    EXPECT_TRUE(tracker.optimizeStructure(&frame));
    EXPECT_TRUE(p->position.allFinite()) << "degenerate " << degenerate;
    // `isApprox` compares relative to the length of the vectors, here 1, so only a float rounding
    // difference is tolerated.
    EXPECT_TRUE(p->position.isApprox(X)) << "degenerate " << degenerate << ": " << p->position.transpose();
    // The point is stamped with the frame's id in both runs, even though its position did not
    // change.
    EXPECT_EQ(p->lastUpdateFrameId, 7);
  }
}

// ---- keyframe decisions ---------------------------------------------------------

/// A tracker over a map whose keyframes stand at given centres, with a
/// frame at the identity pose and mean depth 1.
class KeyframeRules : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetTrackerPool();
    test::setViewCamera(camera);
    tracker.setCamera(&camera);
    tracker.setMap(&map);
    test::fillFrame(frame, cv::Mat(test::VIEW_HEIGHT, test::VIEW_WIDTH, CV_8UC1, cv::Scalar(90)));
    // With the frame at the origin and unrotated, a keyframe's centre is directly its offset from
    // the frame along x, y and z.
    frame.setPose(SE3());
    frame.setMeanDepth(1.0f);
  }
  Keyframe* keyframeAt(const Eigen::Vector3f& centre, int frameId) {
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    // For an unrotated world-to-camera pose the translation is the negated centre, hence the minus
    // sign.
    k->setPose(SE3(SO3(), -centre));
    k->setFrameId(frameId);
    map.addFrame(k);
    return k;
  }
  /// Adds `n` tracked points that are found inliers.
  void trackInliers(int n) {
    // Appends to whatever is already tracked, so a test that needs an exact count clears the
    // tracked points first. The tracker gets raw pointers; `owned` keeps the points alive.
    for (int i = 0; i < n; ++i) {
      owned.push_back(std::make_unique<Mappoint>());
      owned.back()->found = true;
      owned.back()->inlier = true;
      tracker.getTrackedPoints().push_back(owned.back().get());
    }
  }
  Camera camera;
  vxMap map;
  VIOTracker tracker;
  Frame frame;
  std::vector<std::unique_ptr<Mappoint>> owned;
};

TEST_F(KeyframeRules, KeyframeBoxesAndInterval) {
  struct Case {
    Eigen::Vector3f centre;
    int frameId;     ///< of the current frame; the keyframe is frame 10
    int inliers;
    bool expected;
    const char* what;
  };
  // The cases bracket each limit of the outer box: x lies between 0.11 and 0.13, y between 0.066
  // and 0.068, z between 0.14 and 0.145. Leaving it on one axis is enough, even 2 frames after the
  // keyframe and with 60 inliers. Inside it, a keyframe needs both the interval and few inliers.
  const std::vector<Case> cases = {
      {{0.02f, 0.02f, 0.02f}, 30, 0, false, "inside the near box even with few inliers"},
      {{0.02f, 0.02f, 0.03f}, 30, 0, true, "outside the near box, late and thin"},
      {{0.10f, 0.05f, 0.10f}, 30, 0, true, "late and thin: accepted"},
      {{0.10f, 0.05f, 0.10f}, 15, 0, false, "5 frames after the keyframe: inside the box"},
      {{0.10f, 0.05f, 0.10f}, 16, 60, false, "enough inliers: inside the box"},
      {{0.13f, 0.0f, 0.0f}, 12, 60, true, "beyond the box in x"},
      {{0.0f, 0.068f, 0.0f}, 12, 60, true, "beyond the box in y"},
      {{0.0f, 0.0f, 0.145f}, 12, 60, true, "beyond the box in z"},
      {{0.11f, 0.066f, 0.14f}, 12, 60, false, "inside all three"},
  };
  for (const Case& c : cases) {
    map.clear();
    tracker.getTrackedPoints().clear();
    Keyframe* k = keyframeAt(c.centre, 10);
    // Fills the overlap list by hand with a single pair of keyframe and squared distance,
    // replacing the previous case's entry. A centre of (0.13, 0, 0) gives 0.0169.
    tracker.getOverlappedKeyframes().assign(1, {k, c.centre.squaredNorm()});
    trackInliers(c.inliers);
    frame.setFrameId(c.frameId);
    EXPECT_EQ(tracker.needNewkeyframe(&frame), c.expected) << c.what;
  }
}

TEST_F(KeyframeRules, EmergencyRules) {
  struct Case {
    int fakeFrameId;   ///< -1: no fake keyframe
    int measurements;  ///< of the frame; the previous frame holds 20
    int inliers;
    bool expected;
    const char* what;
  };
  // The inlier limit sits between 24 and 25, and the measurement limit between 18 and 19. With the
  // frame at id 100, a fake keyframe at 99 blocks the rule and one at 98 no longer does.
  const std::vector<Case> cases = {
      {-1, 18, 24, true, "exactly int(0.9 x 20) measurements and 24 inliers"},
      {-1, 18, 25, false, "25 inliers"},
      {-1, 19, 0, false, "more measurements than int(0.9 x 20)"},
      {99, 18, 0, false, "the frame right after a fake keyframe"},
      {98, 18, 0, true, "two frames after a fake keyframe"},
  };
  for (const Case& c : cases) {
    map.clear();
    // The tracker's raw pointers are dropped before `owned` destroys the points they refer to.
    tracker.getTrackedPoints().clear();
    owned.clear();
    if (c.fakeFrameId >= 0) {
      Keyframe* fake = MemoryPool::getInstance()->allocateKeyframe();
      fake->setFrameId(c.fakeFrameId);
      map.addFakeFrame(fake);
    }
    Frame previous;
    std::vector<std::unique_ptr<Mappoint>> marks;
    for (int i = 0; i < 20; ++i) {
      marks.push_back(std::make_unique<Mappoint>());
      // Measurements are keyed by point, so 20 distinct points are needed to get 20 entries.
      previous.addMeasurement(marks.back().get(), Measurement());
    }
    // The fixture's frame outlives each case, while the points its entries refer to are freed with
    // `marks`, so old entries go before new ones are added.
    frame.getMeasurements().clear();
    for (int i = 0; i < c.measurements; ++i) frame.addMeasurement(marks[static_cast<size_t>(i)].get(), Measurement());
    tracker.setPrevFrame(&previous);
    frame.setFrameId(100);
    // These points are separate from `marks`, so the inlier count varies independently of the
    // number of measurements.
    trackInliers(c.inliers);
    EXPECT_EQ(tracker.isEmergencySituation(&frame), c.expected) << c.what;
    // `previous` ends with this iteration, so the tracker must not keep its address.
    tracker.setPrevFrame(nullptr);
  }
}

// 15 keyframes after an insertion: none goes; 16: the farthest goes, and
// the frame forgets the points born in it and the points its removal
// returned to the pool.
TEST_F(KeyframeRules, KeyframeLimitRemovesTheFarthest) {
  for (int existing : {14, 15}) {
    map.clear();
    frame.getMeasurements().clear();
    std::vector<Keyframe*> keyframes;
    // The centres run along x from 0.1 in steps of 0.1 while the frame stays at the origin, so the
    // last keyframe, at 1.4 or 1.5, is the farthest.
    for (int i = 0; i < existing; ++i) keyframes.push_back(keyframeAt(Eigen::Vector3f(0.1f * (i + 1), 0, 0), i + 1));
    Keyframe* farthest = keyframes.back();
    // Born in the farthest keyframe, and observed by it alone: both go.
    Mappoint* born = test::makePoint(camera, farthest, Eigen::Vector3f(0, 0, 1), 100, 100, 3);
    // Its source is the nearest keyframe, which stays in the map. It therefore goes only through
    // losing its observation, whereas `born` loses its source keyframe.
    Mappoint* lonely = test::makePoint(camera, keyframes.front(), Eigen::Vector3f(0, 0, 1), 110, 100, 3);
    for (Mappoint* p : {born, lonely}) {
      map.addMappoint(p);
      farthest->addMeasurement(p, test::measurementOf(camera, farthest, p, 100, 100));
      map.relate(p, farthest);
      // The frame measures both points as well, so that the checks below can see whether their
      // entries are erased.
      frame.addMeasurement(p, test::measurementOf(camera, &frame, p, 100, 100));
    }
    frame.setFrameId(100);
    tracker.addKeyframe(&frame);
    ASSERT_EQ(static_cast<int>(map.getFrames().size()), std::min(existing + 1, 15));
    const bool removed = existing + 1 > 15;
    const auto& frames = map.getFrames();
    // After a removal the old pointers serve only as values to search for; neither the keyframe
    // nor the points are dereferenced again.
    EXPECT_EQ(std::find(frames.begin(), frames.end(), farthest) == frames.end(), removed);
    EXPECT_EQ(frame.getMeasurements().count(born) == 0, removed);
    EXPECT_EQ(frame.getMeasurements().count(lonely) == 0, removed);
    EXPECT_TRUE(map.verifyMeasurements());
  }
}

// ---- state and miss counters ---------------------------------------------------

/// One map point seen from a textured keyframe; the frame shows either the
/// keyframe's image (the search finds it) or a plain grey (it misses).
class Counters : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetTrackerPool();
    test::setViewCamera(camera);
    pose = test::tableView(test::keyEye());
    const test::RoomFrame render = test::roomScene().render(pose, test::viewOptions());
    keyframe = test::addTrueKeyframe(map, camera, render, pose, 1, 1);
    ASSERT_NE(keyframe, nullptr);
    // A fatal failure in `SetUp` keeps the test body from running, so the tests can rely on
    // `point` being the map's single point.
    ASSERT_EQ(map.getMappoints().size(), 1u);
    point = map.getMappoints().front();
    // The assignment shares the reference-counted pixels, which stay alive after `render` goes out
    // of scope.
    textured = render.gray;
    tracker.setCamera(&camera);
    tracker.setMap(&map);
    // The camera takes the keyframe's own pose, so in the textured frame the point appears where
    // the keyframe saw it.
    camera.setPose(test::toSE3(pose));
  }
  /// Searches the point once in a frame showing the texture or grey.
  int searchOnce(bool visible) {
    Frame frame;
    // A uniform image of the same size offers no texture to match, so the search misses while the
    // projection stays the same.
    test::fillFrame(frame, visible ? textured : cv::Mat(textured.size(), CV_8UC1, cv::Scalar(128)));
    frame.setFrameId(2);
    Camera* work = tracker.getWorkCamera();
    work->setParameter(&camera);
    work->setPose(camera.getPose());
    // The reset comes before the projection so that it cannot wipe the new result. It leaves
    // level, validity and failure count alone, as the tests set these before the search and
    // compare them afterwards.
    point->reset();
    work->project(1.0f, point);
    std::vector<Mappoint*> cell{point};
    return tracker.projectCell(&frame, cell);
  }
  Camera camera;
  vxMap map;
  VIOTracker tracker;
  ScenePose pose;
  Keyframe* keyframe = nullptr;
  Mappoint* point = nullptr;
  cv::Mat textured;
};

TEST_F(Counters, StatesFollowFindsAndMisses) {
  struct Case {
    int level, validity, misses;
    bool visible;
    int expectedLevel;
    const char* what;
  };
  // The limits apply to the counts before the search updates them: 9 finds become 10 without a
  // promotion, while 10 become 11 with one. Likewise 14 misses become 15 and the point stays, but
  // 15 become 16 and it drops to level 0.
  const std::vector<Case> cases = {
      {3, 10, 0, true, 4, "found count 10: established at the next find"},
      {3, 9, 0, true, 3, "found count 9: stays"},
      {3, 30, 15, false, 0, "miss count 15: dropped at the next miss"},
      {3, 30, 14, false, 3, "miss count 14: stays"},
      {4, 30, 100, false, 4, "established points never drop"},
  };
  for (const Case& c : cases) {
    // All cases share one point, so each sets the three fields afresh; otherwise the drop to level
    // 0 would carry over into the next case.
    point->pointLevel = c.level;
    point->validity = c.validity;
    point->failureCount = c.misses;
    EXPECT_EQ(searchOnce(c.visible), c.visible ? 1 : 0) << c.what;
    EXPECT_EQ(point->pointLevel, c.expectedLevel) << c.what;
    // Each search moves just one counter: a find does not clear the misses, and a miss does not
    // lower the found count.
    EXPECT_EQ(point->validity, c.validity + (c.visible ? 1 : 0)) << c.what;
    EXPECT_EQ(point->failureCount, c.misses + (c.visible ? 0 : 1)) << c.what;
  }
}

// A candidate older than 300 frames goes before it is projected; one of
// exactly 300 frames is kept.
TEST_F(Counters, CandidateAge) {
  for (int age : {300, 301}) {
    Mappoint* candidate = test::makePoint(camera, keyframe, point->position, 150, 100, 2);
    candidate->birthFrameId = 1;
    map.addCandidate(candidate);
    Frame frame;
    test::fillFrame(frame, textured);
    // With birth at frame 1, the ids 301 and 302 give ages of exactly 300 and 301.
    frame.setFrameId(1 + age);
    tracker.trackMap(&frame);
    EXPECT_EQ(map.getCandidates().count(candidate) != 0, age <= 300) << "age " << age;
    map.getCandidates().erase(candidate);
    // Only the candidate that survived `trackMap` is handed back here; the older one has already
    // left the tracker's set and is not released by the test.
    if (age <= 300) MemoryPool::getInstance()->releaseMappoint(candidate);
  }
}

// ---- verification ---------------------------------------------------------------

TEST(VIOTrackerVerify, NeedsAtLeastThirtyInliersWhateverTheMinimum) {
  struct Case {
    int points, minimum;
    bool expected;
  };
  // The effective minimum is the larger of 30 and the configured value: 31 points pass with a
  // minimum of 20 but fail with 35, and 29 fail although 20 were asked for.
  for (const Case& c : {Case{29, 20, false}, Case{31, 20, true}, Case{31, 35, false}, Case{40, 35, true}}) {
    test::resetTrackerPool();
    Camera camera;
    test::setViewCamera(camera);
    vxMap map;
    const ScenePose pose = test::tableView(test::keyEye());
    const test::RoomFrame render = test::roomScene().render(pose, test::viewOptions());
    test::addTrueKeyframe(map, camera, render, pose, 1, c.points, 12);
    // The expected results depend on the exact number of points, so a scene that yielded fewer
    // must stop the test here.
    ASSERT_EQ(static_cast<int>(map.getMappoints().size()), c.points);
    VIOTracker tracker;
    tracker.setCamera(&camera);
    tracker.setMap(&map);
    tracker.setMinInlierCountForVerification(c.minimum);
    // The camera starts at the true pose, so the outcome depends on the number of points and not
    // on a pose error.
    camera.setPose(test::toSE3(pose));
    Frame frame;
    test::fillFrame(frame, render.gray);
    frame.setFrameId(5);
    EXPECT_EQ(tracker.verify(&frame), c.expected) << c.points << " points, minimum " << c.minimum;
    EXPECT_EQ(tracker.getMode(), c.expected ? VIO_MODE_TRACKING : VIO_MODE_LOST);
    // A success needs every point of the map measured in the frame, while a failed verification
    // leaves the frame with no measurements at all.
    EXPECT_EQ(static_cast<int>(frame.getMeasurements().size()), c.expected ? c.points : 0);
  }
}

}  // namespace
}  // namespace orvexAR
