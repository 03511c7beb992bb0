// The anchor mode's map tracker on one rendered room view tracked against
// itself (every point found exactly where its keyframe saw it, so found
// counts are the map's point counts): what it does differently from the
// visual-inertial tracker, found-point and verification thresholds, the
// keyframe box and limit, the fake keyframes the mapper still holds, and
// the gravity compensation toward the whole sensor attitude.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/VIOTracker.h"
#include "slam/VVIOMapper.h"
#include "slam/VVIOTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/support/AttitudeStream.h"

namespace orvexAR {
namespace {

using test::AttitudeStream;
using test::MotionSample;
using test::ScenePose;

/// The tracker over a map of true points of the key view, its previous
/// frame measured at the truth, tracking (mode 2) with a mapper that is not
/// started (its queue stays as the tracker leaves it).
class SameView : public ::testing::Test {
 public:
  void SetUp() override {
    test::resetTrackerPool();
    test::setViewCamera(camera);
    pose = test::tableView(test::keyEye());
    view = test::roomScene().render(pose, test::viewOptions());
    ASSERT_TRUE(mapper.initialize());
    mapper.setCamera(&camera);
    mapper.setMap(&map);
  }
  void TearDown() override {
    mapper.clear();
    map.clear();
  }

  /// `points` true points (0: one per grid cell), 16 pixels inside.
  void build(int points) {
    keyframe = test::addTrueKeyframe(map, camera, view, pose, 1, points, 16);
    ASSERT_NE(keyframe, nullptr);
    test::fillTracked(previous, view.gray, 1, AttitudeStream::noSample());
    previous.setPose(test::toSE3(pose));
    test::measureVisiblePoints(map, camera, previous, pose);
    camera.setPose(previous.getPose());
    tracker.setCamera(&camera);
    tracker.setMap(&map);
    tracker.setMapper(&mapper);
    tracker.setPrevFrame(&previous);
    tracker.setMode(VIO_MODE_TRACKING);
  }
  /// Processes the key view again as a new frame.
  VIOTrackerMode step() {
    frames.push_back(std::make_unique<Frame>());
    test::fillTracked(*frames.back(), view.gray, static_cast<int>(frames.size()) + 1, AttitudeStream::noSample());
    return tracker.process(frames.back().get());
  }
  Frame* last() { return frames.back().get(); }

  Camera camera;
  vxMap map;
  VVIOMapper mapper;
  VVIOTracker tracker;
  ScenePose pose;
  test::RoomFrame view;
  Keyframe* keyframe = nullptr;
  Frame previous;
  std::vector<std::unique_ptr<Frame>> frames;
};

int keyframeCount(const std::vector<Frame*>& waiting) {
  return static_cast<int>(std::count_if(waiting.begin(), waiting.end(), [](Frame* f) { return f->isKeyframe(); }));
}

// ---- the differences, one case each ----------------------------------------------

TEST_F(SameView, DifferencesFromTheVisualInertialTracker) {
  struct Case {
    const char* what;
    int points;
    std::function<void(SameView&)> arrange;
    std::function<void(SameView&, VIOTrackerMode, const std::string& log)> check;
  };
  const std::vector<Case> cases = {
      {"mode 0 answers 5 and counts the frame as lost, with no second attempt", 0,
       [](SameView& s) { s.tracker.setMode(VIO_MODE_IDLE); },
       [](SameView& s, VIOTrackerMode mode, const std::string& log) {
         EXPECT_EQ(mode, VIO_MODE_LOST);
         EXPECT_EQ(s.tracker.getFailureCount(), 1);
         EXPECT_TRUE(s.map.getFakeFrames().empty());  // no fake keyframe of the previous frame
         EXPECT_TRUE(s.mapper.getWaitingFrames().empty());
         EXPECT_EQ(log.find("TRACKER_NOTWORKING"), std::string::npos);
       }},
      {"mode 5 logs TRACKER_NOTWORKING and stays lost", 0,
       [](SameView& s) { s.tracker.setMode(VIO_MODE_LOST); },
       [](SameView& s, VIOTrackerMode mode, const std::string& log) {
         EXPECT_EQ(mode, VIO_MODE_LOST);
         EXPECT_EQ(s.tracker.getFailureCount(), 1);
         EXPECT_NE(log.find("OrvexAR-Native: TRACKER_NOTWORKING"), std::string::npos) << log;
         EXPECT_TRUE(s.map.getFakeFrames().empty());
         EXPECT_EQ(s.tracker.getFrameCounter(), 2);
       }},
      {"a frame the alignment cannot start on is lost, no retry", 0,
       [](SameView& s) { s.previous.getMeasurements().clear(); },
       [](SameView& s, VIOTrackerMode mode, const std::string&) {
         EXPECT_EQ(mode, VIO_MODE_LOST);
         EXPECT_EQ(s.tracker.getSuccessivelyTrackedFrameCount(), 0);
         EXPECT_TRUE(s.map.getFakeFrames().empty());
       }},
      {"a failed map step loses the aligned frame", 0,
       [](SameView& s) {
         // The previous frame still measures the points; the map the tracker
         // tracks against has none.
         static vxMap empty;
         s.tracker.setMap(&empty);
       },
       [](SameView& s, VIOTrackerMode mode, const std::string&) {
         EXPECT_EQ(mode, VIO_MODE_LOST);
         EXPECT_EQ(s.tracker.getFailureCount(), 1);
       }},
      {"24 points: mode 3, one fake keyframe queued, then one late keyframe", 24, nullptr,
       [](SameView& s, VIOTrackerMode mode, const std::string&) {
         EXPECT_EQ(mode, VIO_MODE_SENSOR);
         EXPECT_EQ(s.tracker.getTrackedPoints().size(), 24u);
         EXPECT_LE(s.tracker.checkInlierBoundary(), 24);
         ASSERT_EQ(s.map.getFakeFrames().size(), 1u);
         ASSERT_EQ(s.map.getFrames().size(), 2u);
         const std::vector<Frame*> waiting = s.mapper.getWaitingFrames();
         ASSERT_EQ(waiting.size(), 2u);
         EXPECT_EQ(waiting[0], s.map.getFakeFrames()[0]);
         EXPECT_EQ(waiting[1], s.map.getFrames()[1]);
         auto* fake = static_cast<Keyframe*>(waiting[0]);
         auto* late = static_cast<Keyframe*>(waiting[1]);
         EXPECT_TRUE(fake->isEmergency());
         EXPECT_FALSE(fake->useForwardSearch());
         EXPECT_FALSE(late->isEmergency());
         EXPECT_FALSE(late->useForwardSearch());
         EXPECT_TRUE(s.map.getTemporaries().empty());  // the mapper makes them
         EXPECT_EQ(s.tracker.getLastKeyframeFrame(), 2);
       }},
      {"40 points (25 inliers or more): mode 2 and only the frame queued", 40, nullptr,
       [](SameView& s, VIOTrackerMode mode, const std::string&) {
         EXPECT_EQ(mode, VIO_MODE_TRACKING);
         EXPECT_GE(s.tracker.checkInlierBoundary(), 25);
         EXPECT_TRUE(s.map.getFakeFrames().empty());
         EXPECT_EQ(s.map.getFrames().size(), 1u);
         const std::vector<Frame*> waiting = s.mapper.getWaitingFrames();
         ASSERT_EQ(waiting.size(), 1u);
         EXPECT_FALSE(waiting[0]->isKeyframe());
       }},
      {"doNotPutIntoEmergency: a thin frame is only queued", 24,
       [](SameView& s) { s.tracker.setDoNotPutIntoEmergency(true); },
       [](SameView& s, VIOTrackerMode mode, const std::string&) {
         EXPECT_EQ(mode, VIO_MODE_SENSOR);
         EXPECT_TRUE(s.map.getFakeFrames().empty());
         EXPECT_EQ(keyframeCount(s.mapper.getWaitingFrames()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    build(c.points);
    if (c.arrange) c.arrange(*this);
    testing::internal::CaptureStdout();
    const VIOTrackerMode mode = step();
    const std::string log = testing::internal::GetCapturedStdout();
    c.check(*this, mode, log);
    tracker.setMap(&map);
    tracker.clear();
    frames.clear();
    TearDown();
  }
}

// The thin-view rule on the inliers alone: 24 is thin, 25 is not, and an
// inlier counts whether or not its found flag is still set.
TEST(VVIOTrackerThin, TwentyFourInliersAreThinTwentyFiveAreNot) {
  struct Case {
    int inliers;
    bool foundFlags;
    bool thin;
  };
  for (const Case& c : {Case{24, true, true}, Case{25, true, false}, Case{25, false, false}, Case{0, true, true}}) {
    VVIOTracker tracker;
    std::vector<std::unique_ptr<Mappoint>> owned;
    for (int i = 0; i < c.inliers + 3; ++i) {
      owned.push_back(std::make_unique<Mappoint>());
      owned.back()->found = c.foundFlags;
      owned.back()->inlier = i < c.inliers;
      tracker.getTrackedPoints().push_back(owned.back().get());
    }
    Frame frame;
    EXPECT_EQ(tracker.checkInlierBoundary(), c.inliers);
    EXPECT_EQ(tracker.isEmergencySituation(&frame), c.thin) << c.inliers;
  }
}

// The tracked pose stays where the view is, and the frame takes it.
TEST_F(SameView, TrackedFrameTakesTheCameraPose) {
  build(0);
  ASSERT_EQ(step(), VIO_MODE_TRACKING);
  const test::PoseError e = test::errorOf(last()->getPose(), pose);
  EXPECT_LT(e.degrees, 0.05);
  EXPECT_LT(e.centre, 0.002);
  // Every tracked point, inlier or not, is measured in the frame by pixel.
  EXPECT_EQ(last()->getMeasurements().size(), tracker.getTrackedPoints().size());
  EXPECT_EQ(tracker.getOverlappedKeyframeList(), std::vector<Keyframe*>{keyframe});
}

/// An anchor mapper whose drift check answers true once, with the frame at
/// a given pose.
class DriftOnceMapper : public VVIOMapper {
 public:
  bool armed = false;
  SE3 pose;
  bool synchronize(Frame* frame) override {
    if (!armed) return false;
    armed = false;
    frame->setPose(pose);
    return true;
  }
};

// The drift rebuild: the working map becomes a copy of the localizable map,
// nothing of the discarded one stays named (tracked points, the frame's
// measurements), the counters start over, and the rebuilt map's last
// keyframe is queued; the frame without tracked points is then thin.
TEST_F(SameView, DriftRebuildStartsOverFromTheLocalizableMap) {
  build(0);
  ASSERT_EQ(step(), VIO_MODE_TRACKING);
  vxMap localizable;
  ASSERT_TRUE(map.copyTo(&localizable));
  DriftOnceMapper drifting;
  ASSERT_TRUE(drifting.initialize());
  drifting.setCamera(&camera);
  drifting.setMap(&map);
  tracker.setMapper(&drifting);
  tracker.setLocalizableMap(&localizable);
  ASSERT_EQ(step(), VIO_MODE_TRACKING);
  ASSERT_GT(tracker.getSuccessivelyTrackedFrameCount(), 1);
  ASSERT_FALSE(tracker.getTrackedPoints().empty());

  drifting.armed = true;
  drifting.pose = test::toSE3(pose);
  const VIOTrackerMode mode = step();
  drifting.stop();
  EXPECT_EQ(mode, VIO_MODE_SENSOR);
  EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), 1);
  EXPECT_EQ(tracker.getFrameCounter(), 2);
  EXPECT_TRUE(tracker.getTrackedPoints().empty());
  EXPECT_TRUE(last()->getMeasurements().empty());
  EXPECT_LT(test::errorOf(camera.getPose(), pose).centre, 1e-6);
  // The copy's keyframe, then the late keyframe of the thin frame.
  ASSERT_EQ(map.getFrames().size(), 2u);
  EXPECT_EQ(map.getMappoints().size(), localizable.getMappoints().size());
  EXPECT_EQ(map.getFakeFrames().size(), 1u);
  EXPECT_TRUE(map.verifyMeasurements());
  drifting.clear();
  tracker.setMapper(&mapper);
}

TEST_F(SameView, LocalisationFeaturesGoFromThe31stTrackedFrame) {
  build(0);
  tracker.setMapper(nullptr);
  map.doneAddFeatures();
  for (int i = 1; i <= 31; ++i) {
    ASSERT_EQ(step(), VIO_MODE_TRACKING) << "frame " << i;
    EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), i);
    EXPECT_EQ(map.isLocalizable(), i < 31) << "frame " << i;
  }
}

// ---- verification ---------------------------------------------------------------

TEST_F(SameView, VerificationNeedsTheGreaterOfThirtyAndTheMinimumFound) {
  struct Case {
    int points;
    int minimum;
    bool verified;
  };
  for (const Case& c : {Case{29, 0, false}, Case{30, 0, true}, Case{49, 50, false}, Case{50, 50, true}}) {
    SCOPED_TRACE(testing::Message() << c.points << " points, minimum " << c.minimum);
    SetUp();
    build(c.points);
    tracker.setMinInlierCountForVerification(c.minimum);
    tracker.setPrevFrame(nullptr);
    Frame frame;
    test::fillTracked(frame, view.gray, 5, AttitudeStream::noSample());
    EXPECT_EQ(tracker.verify(&frame), c.verified);
    EXPECT_EQ(tracker.getMode(), c.verified ? VIO_MODE_TRACKING : VIO_MODE_LOST);
    EXPECT_EQ(tracker.getPrevFrame(), c.verified ? &frame : nullptr);
    if (c.verified) {
      EXPECT_LT(test::errorOf(frame.getPose(), pose).centre, 0.002);
      EXPECT_EQ(static_cast<int>(frame.getMeasurements().size()), c.points);
    }
    tracker.clear();
    TearDown();
  }
}

// ---- keyframes ---------------------------------------------------------------------

/// A keyframe of the map standing at `centre`.
Keyframe* keyframeAt(vxMap& map, const Eigen::Vector3f& centre, int frameId) {
  Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
  k->setPose(SE3(SO3(), -centre));
  k->setFrameId(frameId);
  map.addFrame(k);
  return k;
}

TEST_F(SameView, SingleKeyframeBox) {
  struct Case {
    Eigen::Vector3f centre;
    bool due;
  };
  // (0.12, 0.096, 0.144) of the mean depth 1; the visual-inertial tracker's
  // outer box is 0.0672 high, so (0, 0.09, 0) would be due there.
  const std::vector<Case> cases = {
      {{0.0f, 0.09f, 0.0f}, false},   {{0.119f, 0.095f, 0.143f}, false}, {{0.121f, 0.0f, 0.0f}, true},
      {{0.0f, 0.097f, 0.0f}, true},   {{0.0f, 0.0f, 0.145f}, true},      {{-0.11f, -0.09f, -0.14f}, false},
      {{0.02f, 0.02f, 0.02f}, false},
  };
  Frame frame;
  frame.setPose(SE3());
  frame.setMeanDepth(1.0f);
  for (const Case& c : cases) {
    map.clear();
    tracker.getOverlappedKeyframeList() = {keyframeAt(map, c.centre, 3)};
    EXPECT_EQ(tracker.needNewkeyframe(&frame), c.due) << c.centre.transpose();
  }
  tracker.getOverlappedKeyframeList().clear();
  EXPECT_TRUE(tracker.needNewkeyframe(&frame));  // nothing overlaps
}

// 15 keyframes after an insertion: none goes; 16: the farthest goes, also
// out of the mapper's queue where it waited as a late keyframe.
TEST_F(SameView, SixteenthKeyframeRemovesTheFarthestAlsoFromTheQueue) {
  for (int existing : {14, 15}) {
    SCOPED_TRACE(testing::Message() << existing << " keyframes");
    SetUp();
    tracker.setCamera(&camera);
    tracker.setMap(&map);
    tracker.setMapper(&mapper);
    std::vector<Keyframe*> keyframes;
    for (int i = 0; i < existing; ++i) keyframes.push_back(keyframeAt(map, Eigen::Vector3f(0.1f * (i + 1), 0, 0), i + 1));
    Keyframe* farthest = keyframes.back();
    Frame other;
    other.allocate(test::VIEW_WIDTH, test::VIEW_HEIGHT);
    mapper.addFrame(&other);
    mapper.addLateKeyframe(farthest);
    Frame frame;
    test::fillTracked(frame, view.gray, 100, AttitudeStream::noSample());
    frame.setPose(SE3());
    tracker.addKeyframe(&frame, true);
    const bool removed = existing + 1 > 15;
    ASSERT_EQ(static_cast<int>(map.getFrames().size()), std::min(existing + 1, 15));
    const auto& frames = map.getFrames();
    EXPECT_EQ(std::find(frames.begin(), frames.end(), farthest) == frames.end(), removed);
    // A keyframe with enough points goes to the head of the queue with
    // forward search, dropping what waited.
    const std::vector<Frame*> waiting = mapper.getWaitingFrames();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0], frames.back());
    EXPECT_TRUE(static_cast<Keyframe*>(waiting[0])->useForwardSearch());
    TearDown();
  }
}

TEST_F(SameView, FarthestKeyframeWaitingBehindFramesLeavesTheQueue) {
  tracker.setCamera(&camera);
  tracker.setMap(&map);
  tracker.setMapper(&mapper);
  std::vector<Keyframe*> keyframes;
  for (int i = 0; i < 15; ++i) keyframes.push_back(keyframeAt(map, Eigen::Vector3f(0.1f * (i + 1), 0, 0), i + 1));
  Frame other;
  other.allocate(test::VIEW_WIDTH, test::VIEW_HEIGHT);
  mapper.addFrame(&other);
  mapper.addLateKeyframe(keyframes.back());
  Frame frame;
  test::fillTracked(frame, view.gray, 100, AttitudeStream::noSample());
  frame.setPose(SE3());
  tracker.addKeyframe(&frame, false);  // a late keyframe: the frame keeps its place
  const std::vector<Frame*> waiting = mapper.getWaitingFrames();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_FALSE(waiting[0]->isKeyframe());
  EXPECT_EQ(waiting[1], map.getFrames().back());
  EXPECT_FALSE(static_cast<Keyframe*>(waiting[1])->useForwardSearch());
}

// ---- fake keyframes the mapper holds ------------------------------------------------

// A fake keyframe sources no temporary until the mapper seeds it: while it
// waits it stays; once seeded its temporaries keep it; one the mapper
// dropped and that sources nothing goes back to the pool.
TEST_F(SameView, FakeKeyframeWaitingForTheMapperIsSeededNotLost) {
  build(24);
  ASSERT_EQ(step(), VIO_MODE_SENSOR);
  ASSERT_EQ(map.getFakeFrames().size(), 1u);
  Frame* fake = map.getFakeFrames()[0];
  tracker.removeUselessFakeFrames();
  ASSERT_EQ(map.getFakeFrames().size(), 1u);  // queued: not useless yet

  VIOMapper::process(&mapper);  // the slow mapper's step seeds the fake keyframe
  ASSERT_FALSE(map.getTemporaries().empty());
  for (const Mappoint* p : map.getTemporaries()) {
    EXPECT_EQ(p->sourceFrame, fake);
    EXPECT_EQ(p->pointLevel, 1);
  }
  tracker.removeUselessFakeFrames();
  EXPECT_EQ(map.getFakeFrames().size(), 1u);

  // A second fake keyframe the mapper never seeds (stopped: its queue
  // emptied) is given back, the seeded one stays.
  tracker.addFakeKeyframe(last());
  ASSERT_EQ(map.getFakeFrames().size(), 2u);
  mapper.stop();
  tracker.removeUselessFakeFrames();
  ASSERT_EQ(map.getFakeFrames().size(), 1u);
  EXPECT_EQ(map.getFakeFrames()[0], fake);
  EXPECT_TRUE(map.verifyMeasurements());
}

// ---- gravity compensation ---------------------------------------------------------

/// A tracker whose camera has the identity rotation, anchored with the
/// identity reference, and a sample whose vertical is `degrees` off the
/// camera's z and that is turned 30 degrees about the vertical besides.
struct Compensation {
  Camera camera;
  VVIOTracker tracker;
  Frame anchor, frame;
  Eigen::Quaternionf target;
  explicit Compensation(double degrees) {
    tracker.setCamera(&camera);
    tracker.setPrevFrame(&anchor, SO3());
    const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, 0).normalized();
    const Eigen::Matrix3d S = Eigen::AngleAxisd(30.0 * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix() *
                              Eigen::AngleAxisd(degrees * M_PI / 180.0, axis).toRotationMatrix();
    set(S);
    // The whole rotation between camera and sensor, not only the tilt.
    target = Eigen::Quaternionf(S.cast<float>());
  }
  void set(const Eigen::Matrix3d& S) {
    const MotionSample s = AttitudeStream::encode(S);
    frame.setSensorData(s.data());
  }
  Eigen::Quaternionf prePose() const { return tracker.getCompensationPrePose().getRotation().toQuaternion(); }
};

TEST(VVIOTrackerCompensation, SixDegreesStartNineSlerpStepsTowardTheWholeAttitude) {
  Compensation c(6.0);
  const Eigen::Quaternionf start = Eigen::Quaternionf::Identity();
  float t = 0.0f;
  for (int k = 1; k <= 12; ++k) {
    c.tracker.compensateCoordinateDistortion(&c.frame);
    if (k <= 9) t += 0.1f;
    EXPECT_LT(c.prePose().angularDistance(start.slerp(t, c.target)), 2e-5f) << "call " << k;
    // Later samples agree with the compensated vertical: no new blend.
    c.set(c.prePose().toRotationMatrix().cast<double>());
  }
  EXPECT_GT(c.tracker.getCompensationParameter(), 1.0f);
  // The yaw is in the blend: 0.9 of the 30.6-degree whole rotation.
  EXPECT_GT(c.prePose().angularDistance(start), 0.4f);
}

TEST(VVIOTrackerCompensation, FiveDegreesOrLessStartNone) {
  Compensation c(4.99);
  for (int k = 1; k <= 3; ++k) c.tracker.compensateCoordinateDistortion(&c.frame);
  EXPECT_TRUE(c.tracker.getCompensationPrePose().getRotation().getMatrix().isIdentity(1e-6f));
  EXPECT_EQ(c.tracker.getCompensationParameter(), 0.0f);
}

// The one-argument setPrevFrame restarts the compensation here; the
// visual-inertial tracker's keeps it.
TEST(VVIOTrackerCompensation, SetPrevFrameRestartsTheBlend) {
  Compensation c(20.0);
  for (int k = 1; k <= 3; ++k) c.tracker.compensateCoordinateDistortion(&c.frame);
  ASSERT_FALSE(c.tracker.getCompensationPrePose().getRotation().getMatrix().isIdentity(1e-3f));
  Frame next;
  c.tracker.setPrevFrame(&next);
  EXPECT_TRUE(c.tracker.getCompensationPrePose().getRotation().getMatrix().isIdentity(1e-6f));
  EXPECT_EQ(c.tracker.getCompensationParameter(), 0.0f);
  EXPECT_EQ(c.tracker.getPrevFrame(), &next);

  Camera camera;
  VIOTracker instant;
  instant.setCamera(&camera);
  instant.setPrevFrame(&c.anchor, SO3());
  for (int k = 1; k <= 3; ++k) instant.compensateCoordinateDistortion(&c.frame);
  instant.setPrevFrame(&next);
  EXPECT_FALSE(instant.getCompensationPrePose().getRotation().getMatrix().isIdentity(1e-3f));
}

}  // namespace
}  // namespace orvexAR
