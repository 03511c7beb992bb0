// Panorama tracker: the gravity correction (agreeing verticals, a tilt
// removed exactly), the rotation prediction on rendered "pan" pairs, the
// per-frame step in each mode and without what it needs, the shuffled
// verification search, the keyframe rule, the frame-id stamps of the map
// step and the gravity-based initial pose.

#include "slam/PanoTracker.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "slam/MemoryPool.h"
#include "slam/VOTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"

namespace orvexAR {
namespace {

using test::AttitudeStream;
using test::MotionSample;
using test::ScenePose;

constexpr double DEG = M_PI / 180.0;

Eigen::Matrix3f rotationOf(double degrees, const Eigen::Vector3d& axis) {
  return Eigen::AngleAxisd(degrees * DEG, axis.normalized()).toRotationMatrix().cast<float>();
}

/// Angle (degrees) between two rotations.
double angleBetween(const Eigen::Matrix3f& a, const Eigen::Matrix3f& b) {
  const Eigen::Matrix3d d = a.cast<double>() * b.cast<double>().transpose();
  return Eigen::AngleAxisd(d).angle() / DEG;
}

/// Camera-from-gravity rotation of a path pose (the gravity frame at
/// heading 0): the pose a tracker whose world is the gravity frame holds.
Eigen::Matrix3d camFromGravity(const ScenePose& pose) { return pose.R * AttitudeStream::worldFromGravity(0.0); }

// ---- the gravity correction ----------------------------------------------------

TEST(PanoTrackerGravity, AgreeingVerticalsLeaveTheRotationUnchanged) {
  for (const Eigen::Matrix3f& R : {Eigen::Matrix3f(Eigen::Matrix3f::Identity()), rotationOf(37, {1, 2, 3}),
                                   rotationOf(170, {-0.2, 1, 0.1}), rotationOf(90, {1, 0, 0})}) {
    const Eigen::Matrix3f out = PanoTracker::alignToVertical(R, R.col(2));
    EXPECT_LT((out - R).cwiseAbs().maxCoeff(), 1e-6f) << R;
  }
}

TEST(PanoTrackerGravity, TiltIsRemovedExactlyAboutTheCrossAxis) {
  struct Case {
    const char* name;
    double degrees;          ///< tilt between the camera's third axis and the vertical
    Eigen::Vector3d turn;    ///< direction the vertical is tilted about (made perpendicular to z)
    Eigen::Matrix3f camera;  ///< the camera's rotation before
  };
  for (const Case& c : {Case{"a small tilt", 0.05, {1, 0, 0}, rotationOf(20, {0, 1, 1})},
                        Case{"thirty degrees", 30.0, {1, -1, 0.3}, rotationOf(-65, {1, 0.2, -0.4})},
                        Case{"beyond a right angle", 120.0, {0, 1, 0}, Eigen::Matrix3f::Identity()}}) {
    SCOPED_TRACE(c.name);
    const Eigen::Vector3d z = c.camera.col(2).cast<double>();
    const Eigen::Vector3d x = c.camera.col(0).cast<double>();
    const Eigen::Vector3d u = (c.turn - c.turn.dot(z) * z).normalized();
    const Eigen::Vector3d s = Eigen::AngleAxisd(c.degrees * DEG, u) * z;
    const Eigen::Matrix3f out = PanoTracker::alignToVertical(c.camera, s.cast<float>());
    // The third axis is the vertical, the first turned by the tilt about z x s.
    const Eigen::Vector3d n = z.cross(s).normalized();
    const Eigen::Vector3d expectedX = Eigen::AngleAxisd(c.degrees * DEG, n) * x;
    EXPECT_LT((out.col(2).cast<double>() - s).norm(), 1e-6);
    EXPECT_LT((out.col(0).cast<double>() - expectedX).norm(), 1e-5);
    EXPECT_LT((out.transpose() * out - Eigen::Matrix3f::Identity()).cwiseAbs().maxCoeff(), 1e-5f);
    EXPECT_NEAR(out.determinant(), 1.0f, 1e-5f);
  }
}

// A camera that has never seen a frame before: there is nothing to align
// to, and the sample still straightens the camera (its translation stays).
TEST(PanoTrackerGravity, FirstFrameIsStraightenedWithoutAnAlignment) {
  Camera camera;
  test::setViewCamera(camera);
  const Eigen::Matrix3f R = rotationOf(25, {1, 0.5, 0});
  const Eigen::Vector3f t(0.3f, -0.2f, 1.5f);
  camera.setPose(SE3(SO3(R), t));
  PanoTracker tracker;
  tracker.setCamera(&camera);
  const Eigen::Matrix3d S = rotationOf(-10, {0.3, 1, 0.2}).cast<double>();
  const MotionSample sample = AttitudeStream::encode(S);
  Frame frame;
  test::fillTracked(frame, cv::Mat(test::VIEW_HEIGHT, test::VIEW_WIDTH, CV_8UC1, cv::Scalar(90)), 1, sample);
  float unused = 0.0f;
  EXPECT_FALSE(tracker._panorama(&frame, unused));
  const SE3& pose = camera.getPose();
  EXPECT_LT((pose.getRotation().getMatrix().col(2) - S.col(2).cast<float>()).norm(), 1e-5f);
  EXPECT_EQ(pose.getTranslation(), t);
  // An agreeing vertical then changes nothing.
  const Eigen::Matrix3f before = pose.getRotation().getMatrix();
  EXPECT_FALSE(tracker._panorama(&frame, unused));
  EXPECT_LT((camera.getPose().getRotation().getMatrix() - before).cwiseAbs().maxCoeff(), 1e-6f);
}

// ---- the per-frame step --------------------------------------------------------

class PanoTrackerPan : public ::testing::Test {
 protected:
  void SetUp() override {
    path = test::CameraPath::named("pan");
    ASSERT_TRUE(path.has_value());
    test::setViewCamera(camera);
    tracker.setCamera(&camera);
  }
  /// Frame `index` of the path rendered into f, with `sample`.
  void render(Frame& f, int index, const MotionSample& sample) {
    test::fillTracked(f, test::roomScene().render(path->frame(index).pose, test::viewOptions()).gray, index + 1,
                      sample);
  }
  ScenePose truth(int index) const { return path->frame(index).pose; }

  std::optional<test::CameraPath> path;
  Camera camera;
  PanoTracker tracker;
};

TEST_F(PanoTrackerPan, PredictedRotationIsWithinATenthOfADegree) {
  // Pairs across the sweep: turning left, at the turn, turning right, and
  // two frames apart.
  struct Pair {
    int from;
    int to;
  };
  for (const Pair& pair : {Pair{5, 6}, Pair{44, 45}, Pair{90, 91}, Pair{130, 131}, Pair{20, 22}}) {
    SCOPED_TRACE(::testing::Message() << "frames " << pair.from << " -> " << pair.to);
    Frame previous, frame;
    render(previous, pair.from, AttitudeStream::noSample());
    render(frame, pair.to, AttitudeStream::noSample());
    camera.setPose(test::toSE3(truth(pair.from)));
    tracker.setPrevFrame(&previous);
    SO3 start;
    ASSERT_TRUE(tracker.predictPose(&frame, start));
    const test::PoseError e = test::errorOf(camera.getPose(), truth(pair.to));
    EXPECT_LT(e.degrees, 0.1);
    // A pure turn about the camera centre keeps the centre.
    EXPECT_LT(e.centre, 1e-4);
  }
}

TEST_F(PanoTrackerPan, ExactSamplesPutTheThirdAxisOnTheGravityAxis) {
  // The tracker's world is the gravity frame: the camera starts at the
  // first frame's camera-from-gravity rotation.
  for (int from : {10, 60, 100}) {
    SCOPED_TRACE(::testing::Message() << "frame " << from);
    Frame previous, frame;
    const Eigen::Matrix3d S0 = camFromGravity(truth(from));
    const Eigen::Matrix3d S1 = camFromGravity(truth(from + 1));
    render(previous, from, AttitudeStream::encode(S0));
    render(frame, from + 1, AttitudeStream::encode(S1));
    camera.setPose(SE3(SO3(S0.cast<float>()), Eigen::Vector3f::Zero()));
    tracker.setPrevFrame(&previous);
    tracker.setMode(PANO_MODE_TRACKING);
    EXPECT_EQ(tracker.process(&frame), PANO_MODE_TRACKING);
    const Eigen::Matrix3f R = camera.getPose().getRotation().getMatrix();
    EXPECT_LT((R.col(2) - S1.col(2).cast<float>()).norm(), 1e-5f);
    EXPECT_LT(angleBetween(R, S1.cast<float>()), 0.1);
    EXPECT_LT(camera.getPose().getTranslation().norm(), 1e-6f);
  }
}

TEST_F(PanoTrackerPan, EveryModeRotatesOnlyTrackingCountsTheFrame) {
  struct Case {
    PanoTrackerMode mode;
    int tracked;  ///< successively tracked count after the frame
  };
  for (const Case& c : {Case{PANO_MODE_IDLE, 0}, Case{PANO_MODE_TRACKING, 1}, Case{PANO_MODE_LOST, 0}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    tracker.clear();
    Frame previous, frame;
    render(previous, 30, AttitudeStream::noSample());
    render(frame, 31, AttitudeStream::noSample());
    camera.setPose(test::toSE3(truth(30)));
    tracker.setPrevFrame(&previous);
    tracker.setMode(c.mode);
    EXPECT_EQ(tracker.process(&frame), c.mode);
    EXPECT_EQ(tracker.getMode(), c.mode);
    EXPECT_LT(test::errorOf(camera.getPose(), truth(31)).degrees, 0.1);
    EXPECT_TRUE(frame.getPose().getMatrix().isApprox(camera.getPose().getMatrix()));
    EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), c.tracked);
    EXPECT_EQ(tracker.getFailureCount(), 0);
    EXPECT_EQ(tracker.getPrevFrame(), &frame);
  }
}

TEST_F(PanoTrackerPan, ProcessWithoutACameraOrAFrameChangesNothing) {
  Frame previous, frame;
  render(previous, 30, AttitudeStream::noSample());
  render(frame, 31, AttitudeStream::encode(camFromGravity(truth(31))));
  const SE3 framePose(SO3(rotationOf(12, {0, 1, 0})), Eigen::Vector3f(1, 2, 3));
  frame.setPose(framePose);

  PanoTracker alone;  // no camera
  alone.setPrevFrame(&previous);
  alone.setMode(PANO_MODE_TRACKING);
  EXPECT_EQ(alone.process(&frame), PANO_MODE_TRACKING);
  EXPECT_EQ(alone.getPrevFrame(), &previous);
  EXPECT_EQ(alone.getSuccessivelyTrackedFrameCount(), 0);
  EXPECT_TRUE(frame.getPose().getMatrix().isApprox(framePose.getMatrix()));

  const SE3 cameraPose = test::toSE3(truth(30));
  camera.setPose(cameraPose);
  tracker.setPrevFrame(&previous);
  tracker.setMode(PANO_MODE_TRACKING);
  EXPECT_EQ(tracker.process(nullptr), PANO_MODE_TRACKING);
  EXPECT_EQ(tracker.getPrevFrame(), &previous);
  EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), 0);
  EXPECT_TRUE(camera.getPose().getMatrix().isApprox(cameraPose.getMatrix()));
}

TEST_F(PanoTrackerPan, LayersThatCannotBeAlignedLeaveTheCamera) {
  Frame frame;
  render(frame, 31, AttitudeStream::noSample());
  // A previous frame of one layer (a 40 x 30 image) and one of another size.
  Frame single;
  single.setLayersWithoutClone(new GrayImage(40, 30, static_cast<const uint8_t*>(nullptr), false));
  ASSERT_EQ(single.getLayerCount(), 1);
  Frame other;
  test::fillTracked(other, cv::Mat(120, 160, CV_8UC1, cv::Scalar(100)), 1, AttitudeStream::noSample());
  ASSERT_GE(other.getLayerCount(), 2);
  const SE3 pose = test::toSE3(truth(30));
  for (Frame* previous : {&single, &other}) {
    camera.setPose(pose);
    tracker.setPrevFrame(previous);
    SO3 start;
    EXPECT_FALSE(tracker.predictPose(&frame, start));
    EXPECT_TRUE(camera.getPose().getMatrix().isApprox(pose.getMatrix()));
  }
}

// ---- map members ----------------------------------------------------------------

class PanoTrackerMap : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetTrackerPool();
    test::setViewCamera(camera);
    tracker.setCamera(&camera);
    tracker.setMap(&map);
  }
  void TearDown() override {
    tracker.clear();
    map.clear();
  }
  /// A keyframe of the table view with at most `points` true points, and
  /// the frame of the same view; the camera at the true pose.
  Keyframe* build(int points, Frame& frame, int frameId = 2) {
    const ScenePose pose = test::tableView(test::keyEye());
    const test::RoomFrame r = test::roomScene().render(pose, test::viewOptions());
    Keyframe* k = test::addTrueKeyframe(map, camera, r, pose, 1, points, 8);
    test::fillTracked(frame, r.gray, frameId, AttitudeStream::noSample());
    camera.setPose(test::toSE3(pose));
    return k;
  }
  Camera camera;
  vxMap map;
  PanoTracker tracker;
};

TEST_F(PanoTrackerMap, VerificationTriesVisiblePointsInARandomOrder) {
  Frame frame;
  ASSERT_NE(build(50, frame), nullptr);
  ASSERT_EQ(map.getMappoints().size(), 50u);
  // Fewer than 80 in view: every one is tried, not in the map's order.
  EXPECT_TRUE(tracker.trackMap2(&frame));
  const std::vector<Mappoint*> first = tracker.getVerificationPoints();
  EXPECT_EQ(std::set<Mappoint*>(first.begin(), first.end()),
            std::set<Mappoint*>(map.getMappoints().begin(), map.getMappoints().end()));
  EXPECT_NE(first, map.getMappoints());
  // The engine runs on: the next search tries them in another order.
  EXPECT_TRUE(tracker.trackMap2(&frame));
  EXPECT_NE(tracker.getVerificationPoints(), first);
  // A fresh tracker starts its engine from the same seed.
  PanoTracker again;
  again.setCamera(&camera);
  again.setMap(&map);
  EXPECT_TRUE(again.trackMap2(&frame));
  EXPECT_EQ(again.getVerificationPoints(), first);
}

TEST_F(PanoTrackerMap, VerificationTakesEightyOfManyNotTheFirstEighty) {
  Frame frame;
  ASSERT_NE(build(0, frame), nullptr);
  const std::vector<Mappoint*>& all = map.getMappoints();
  ASSERT_GT(all.size(), 160u);
  const SE3 truePose = camera.getPose();
  // Start a little off the truth: the search and the pose steps bring it back.
  camera.setPose(SE3(SO3(rotationOf(0.4, {0, 1, 0})), Eigen::Vector3f::Zero()) * truePose);
  ASSERT_TRUE(tracker.trackMap2(&frame));
  const std::vector<Mappoint*>& chosen = tracker.getVerificationPoints();
  EXPECT_EQ(chosen.size(), 80u);
  EXPECT_NE(std::set<Mappoint*>(chosen.begin(), chosen.end()), std::set<Mappoint*>(all.begin(), all.begin() + 80));
  EXPECT_LT(test::errorOf(camera.getPose(), test::toScenePose(truePose)).degrees, 0.1);
  EXPECT_TRUE(frame.getPose().getMatrix().isApprox(camera.getPose().getMatrix()));
  size_t found = 0;
  for (Mappoint* p : chosen) found += p->found ? 1 : 0;
  EXPECT_EQ(frame.getMeasurements().size(), found);
}

TEST_F(PanoTrackerMap, VerificationWithTooFewPointsLeavesTheCamera) {
  Frame frame;
  ASSERT_NE(build(29, frame), nullptr);
  const SE3 pose = camera.getPose();
  EXPECT_FALSE(tracker.trackMap2(&frame));
  EXPECT_EQ(tracker.getVerificationPoints().size(), 29u);
  EXPECT_TRUE(camera.getPose().getMatrix().isApprox(pose.getMatrix()));
  EXPECT_TRUE(frame.getMeasurements().empty());
}

// The map step stamps points with the frame id: a second frame finds them
// again (a stamp that never advanced would skip every point).
TEST_F(PanoTrackerMap, MapStepTracksFrameAfterFrameAndKeepsItsInliers) {
  Frame first, second;
  ASSERT_NE(build(0, first, 2), nullptr);
  const SE3 pose = camera.getPose();
  test::fillTracked(second, test::roomScene().render(test::toScenePose(pose), test::viewOptions()).gray, 3,
                    AttitudeStream::noSample());
  for (Frame* f : {&first, &second}) {
    SCOPED_TRACE(::testing::Message() << "frame " << f->getFrameId());
    camera.setPose(pose);
    ASSERT_TRUE(tracker.trackMap(f));
    EXPECT_GE(tracker.getInlierCount(), Configuration::Global::global_min_inlier_count_for_keyframe_addition);
    EXPECT_EQ(tracker.getInlierCount(), tracker.getVisualOdometry().getInlierCount());
  }
}

TEST_F(PanoTrackerMap, KeyframeRuleWeighsInliersAndTheInterval) {
  Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
  ASSERT_NE(k, nullptr);
  Frame frame;
  frame.setPose(SE3());
  frame.setMeanDepth(2.0f);
  std::vector<Keyframe*>& overlapped = tracker.getOverlappedKeyframes();
  frame.setFrameId(-90);
  EXPECT_TRUE(tracker.needNewkeyframe(&frame));  // no overlapped keyframe
  struct Case {
    const char* name;
    Eigen::Vector3f centre;  ///< of the keyframe (mean depth 2: the box is 0.24, 0.192, 0.288)
    int frameId;             ///< the last keyframe index stays at -100
    bool due;
  };
  // No inliers yet: inside the box a keyframe waits for more than 20 frames.
  for (const Case& c : {Case{"inside, 20 frames on", {0.2f, 0.15f, 0.25f}, -80, false},
                        Case{"inside, 21 frames on", {0.2f, 0.15f, 0.25f}, -79, true},
                        Case{"outside on y", {0.0f, 0.2f, 0.0f}, -90, true},
                        Case{"outside on z", {0.0f, 0.0f, 0.3f}, -90, true}}) {
    SCOPED_TRACE(c.name);
    k->setPose(SE3(SO3(), -c.centre));
    overlapped.assign({k});
    frame.setFrameId(c.frameId);
    EXPECT_EQ(tracker.needNewkeyframe(&frame), c.due);
  }
  // The first keyframe inside the box decides, whatever follows it.
  Keyframe* far = MemoryPool::getInstance()->allocateKeyframe();
  ASSERT_NE(far, nullptr);
  far->setPose(SE3(SO3(), Eigen::Vector3f(0, 0, -5)));
  k->setPose(SE3());
  overlapped.assign({far, k});
  frame.setFrameId(-85);
  EXPECT_FALSE(tracker.needNewkeyframe(&frame));
  overlapped.clear();
  MemoryPool::getInstance()->releaseKeyframe(k);
  MemoryPool::getInstance()->releaseKeyframe(far);
}

TEST_F(PanoTrackerMap, ManyInliersInsideTheBoxNeedNoKeyframe) {
  Frame frame;
  Keyframe* k = build(0, frame, 500);
  ASSERT_NE(k, nullptr);
  ASSERT_TRUE(tracker.trackMap(&frame));
  ASSERT_GE(tracker.getInlierCount(), 40);
  frame.setPose(camera.getPose());
  tracker.getOverlappedKeyframes().assign({k});
  EXPECT_FALSE(tracker.needNewkeyframe(&frame));
}

// Every point the frame measures is refined, whatever its state, from the
// measurements of it in every map frame (it is related to none of them).
TEST_F(PanoTrackerMap, StructureRefinementUsesEveryMapFrameThatMeasuresThePoint) {
  const Eigen::Vector3f X(0.1f, -0.05f, 0.8f);
  std::vector<Keyframe*> views;
  for (const Eigen::Vector3d& eye : {test::keyEye(), test::sideEye(0.25), test::sideEye(-0.25)}) {
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    ASSERT_NE(k, nullptr);
    k->setPose(test::toSE3(test::tableView(eye)));
    map.addFrame(k);
    views.push_back(k);
  }
  Frame frame;
  frame.setFrameId(77);
  struct Case {
    const char* name;
    int state;
  };
  for (const Case& c : {Case{"candidate", 2}, Case{"map point", 3}, Case{"dropped", 0}}) {
    SCOPED_TRACE(c.name);
    Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
    ASSERT_NE(p, nullptr);
    p->pointLevel = c.state;
    p->position = X + Eigen::Vector3f(0.01f, -0.008f, 0.012f);
    for (Keyframe* k : views) {
      float u = 0, v = 0;
      camera.project(u, v, k->getPose(), X);
      k->addMeasurement(p, Measurement(u, v, p, k));
    }
    map.addMappoint(p);
    frame.getMeasurements().clear();
    frame.addMeasurement(p, Measurement(100, 100, p, &frame));
    ASSERT_TRUE(tracker.optimizeStructure(&frame));
    EXPECT_LT((p->position - X).norm(), 1e-4f);
    EXPECT_EQ(p->lastUpdateFrameId, 77);
  }
}

// ---- the initial pose ----------------------------------------------------------

class PanoTrackerInitialPose : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetTrackerPool();
    test::setViewCamera(camera);
    camera.setPose(SE3(SO3(rotationOf(20, {1, 1, 0})), Eigen::Vector3f(0.1f, -0.3f, 0.5f)));
    tracker.setCamera(&camera);
    tracker.setMap(&map);
    map.setConvertPose(SE3());
    map.setScale(7.0f);
  }
  void TearDown() override { map.clear(); }
  /// Five points at depths 1 to 5 and world heights 10 x depth; the median
  /// of the deepest-first order has height 30.
  void addPoints() {
    for (int d : {2, 5, 1, 4, 3}) {
      Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
      ASSERT_NE(p, nullptr);
      p->cameraPosition = Eigen::Vector3f(0, 0, static_cast<float>(d));
      p->position = Eigen::Vector3f(0.5f, -1.0f, 10.0f * static_cast<float>(d));
      map.addMappoint(p);
    }
  }
  void expectUnchanged() {
    EXPECT_TRUE(map.getConvertPose().getMatrix().isApprox(SE3().getMatrix()));
    EXPECT_EQ(map.getScale(), 7.0f);
  }
  Camera camera;
  vxMap map;
  PanoTracker tracker;
};

TEST_F(PanoTrackerInitialPose, GravityAndTheMedianPointPlaceTheMap) {
  struct Case {
    const char* name;
    Eigen::Matrix3d S;     ///< camera from gravity
    Eigen::Matrix3f turn;  ///< the expected turn about the vertical
  };
  // The camera's x axis along gravity (first row (0, 0, 1)) has no heading:
  // no turn, rather than a division by zero.
  Eigen::Matrix3d alongGravity;
  alongGravity << 0, 0, 1, 0, 1, 0, -1, 0, 0;
  const Eigen::Matrix3d tilted = rotationOf(35, {0.2, -1, 0.4}).cast<double>();
  const float p = static_cast<float>(tilted(0, 0) / std::hypot(tilted(0, 0), tilted(0, 1)));
  const float q = static_cast<float>(tilted(0, 1) / std::hypot(tilted(0, 0), tilted(0, 1)));
  Eigen::Matrix3f turn;
  turn << p, -q, 0, q, p, 0, 0, 0, 1;
  addPoints();
  for (const Case& c : {Case{"tilted", tilted, turn}, Case{"x along gravity", alongGravity, Eigen::Matrix3f::Identity()}}) {
    SCOPED_TRACE(c.name);
    Frame frame;
    const MotionSample sample = AttitudeStream::encode(c.S);
    frame.setSensorData(sample.data());
    tracker.setReasonableInitialPose(&frame);
    const SE3 initial(SO3(c.S.cast<float>() * c.turn), Eigen::Vector3f(0, 0, 30));
    const SE3 expected = camera.getPose().inverse() * initial;
    const SE3 convert = map.getConvertPose();
    ASSERT_TRUE(convert.getMatrix().allFinite());
    EXPECT_LT((convert.getMatrix() - expected.getMatrix()).cwiseAbs().maxCoeff(), 1e-4f);
    EXPECT_NEAR(map.getScale(), 1.0f / expected.getTranslation().norm(), 1e-6f);
    // The turn takes the heading out: the initial rotation's first row has
    // no y part.
    EXPECT_NEAR((c.S.cast<float>() * c.turn)(0, 1), 0.0f, 1e-6f);
  }
}

TEST_F(PanoTrackerInitialPose, NothingChangesWithoutWhatItNeeds) {
  const MotionSample sample = AttitudeStream::encode(rotationOf(35, {0.2, -1, 0.4}).cast<double>());
  {
    SCOPED_TRACE("no sample");
    addPoints();
    Frame frame;
    const MotionSample none = AttitudeStream::noSample();
    frame.setSensorData(none.data());
    tracker.setReasonableInitialPose(&frame);
    expectUnchanged();
    map.clear();
  }
  {
    SCOPED_TRACE("no points");
    Frame frame;
    frame.setSensorData(sample.data());
    tracker.setReasonableInitialPose(&frame);
    expectUnchanged();
  }
  {
    SCOPED_TRACE("the convert pose has no translation");
    // The camera at the identity and the median point at height 0.
    camera.setPose(SE3());
    Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
    ASSERT_NE(p, nullptr);
    p->cameraPosition = Eigen::Vector3f(0, 0, 2);
    p->position = Eigen::Vector3f(1, 1, 0);
    map.addMappoint(p);
    Frame frame;
    frame.setSensorData(sample.data());
    tracker.setReasonableInitialPose(&frame);
    expectUnchanged();
  }
}

}  // namespace
}  // namespace orvexAR
