// Object map tracker: tracking along "orbit" against a fixed map of the true
// geometry without touching a point's counters or state, the modes in
// which process does not track, the inlier bound of the map step, the
// found and inlier bounds of the verification and its first 80 points, and
// the drawable frame.

#include "slam/ObjTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/VIOTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"

namespace orvexAR {
namespace {

using test::AttitudeStream;

/// What a search may change of a point, and what it must not.
struct Counters {
  int state;
  int found;
  int misses;
  bool operator==(const Counters& o) const { return state == o.state && found == o.found && misses == o.misses; }
};
Counters countersOf(const Mappoint* p) { return {p->pointLevel, p->validity, p->failureCount}; }

class ObjTrackerTest : public ::testing::Test {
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
  /// The keyframe at the table view with at most `points` true points (on
  /// every `every`-th grid corner, so that few points still spread over the
  /// view), and `frame` rendered at the same pose.
  Keyframe* tableMap(Frame& frame, int points, int border = 0, int every = 1) {
    const test::ScenePose pose = test::tableView(test::keyEye());
    const test::RoomFrame render = test::roomScene().render(pose, test::viewOptions());
    Keyframe* k = test::addTrueKeyframe(map, camera, render, pose, 1, points, border,
                                        test::viewOptions().resolvedIntrinsics(), every);
    test::fillTracked(frame, render.gray, 2, AttitudeStream::noSample());
    return k;
  }
  /// The camera a little off the keyframe's pose (1 cm along x).
  void offsetCamera(const Keyframe* k) {
    const SE3 pose = k->getPose();
    camera.setPose(SE3(pose.getRotation(), pose.getTranslation() + Eigen::Vector3f(0.01f, 0.0f, 0.0f)));
  }
  Camera camera;
  vxMap map;
  ObjTracker tracker;
};

TEST_F(ObjTrackerTest, OrbitTracksWithinHalfADegreeAndLeavesTheMapAsRead) {
  const auto path = test::CameraPath::named("orbit");
  ASSERT_TRUE(path.has_value());
  for (int k : {0, 20, 40}) {
    const test::ScenePose pose = path->frame(k).pose;
    // Every third grid corner: the first 80 points of the map, which the
    // verification searches, spread over the whole view.
    ASSERT_NE(test::addTrueKeyframe(map, camera, test::roomScene().render(pose, test::viewOptions()), pose, k + 1, 0,
                                    0, test::viewOptions().resolvedIntrinsics(), 3),
              nullptr);
  }
  // Counters as a loaded map may hold them, different per point.
  std::vector<Counters> before;
  for (size_t i = 0; i < map.getMappoints().size(); ++i) {
    Mappoint* p = map.getMappoints()[i];
    p->pointLevel = i % 2 == 0 ? 3 : 4;
    p->validity = 30 + static_cast<int>(i % 7);
    p->failureCount = static_cast<int>(i % 40);
    before.push_back(countersOf(p));
  }
  const size_t pointCount = map.getMappoints().size();

  Frame ring[3];
  const test::ScenePose first = path->frame(0).pose;
  const test::RoomFrame render0 = test::roomScene().render(first, test::viewOptions());
  const double depth = test::medianDepth(render0.depth);
  test::fillTracked(ring[0], render0.gray, 1, AttitudeStream::noSample());
  // The localised frame, then verification of the next one from a pose a
  // little off.
  camera.setPose(SE3(test::toSE3(first).getRotation(), test::toSE3(first).getTranslation() + Eigen::Vector3f(0.01f, 0, 0)));
  tracker.setPrevFrame(&ring[0]);
  tracker.setMode(OBJ_MODE_TRACKING);
  test::fillTracked(ring[1], test::roomScene().render(path->frame(1).pose, test::viewOptions()).gray, 2,
                    AttitudeStream::noSample());
  ASSERT_TRUE(tracker.verify(&ring[1]));
  EXPECT_EQ(tracker.getMode(), OBJ_MODE_TRACKING);
  EXPECT_EQ(tracker.getPrevFrame(), &ring[1]);
  EXPECT_EQ(tracker.getDrawableFrame(), &ring[0]);  // verify leaves it
  for (int i = 2; i < 60; ++i) {
    Frame& f = ring[i % 3];
    const test::ScenePose truth = path->frame(i).pose;
    test::fillTracked(f, test::roomScene().render(truth, test::viewOptions()).gray, i + 1, AttitudeStream::noSample());
    ASSERT_EQ(tracker.process(&f), OBJ_MODE_TRACKING) << "frame " << i;
    const test::PoseError e = test::errorOf(camera.getPose(), truth);
    EXPECT_LT(e.degrees, 0.5) << "frame " << i;
    EXPECT_LT(e.centre, 0.01 * depth) << "frame " << i;
    EXPECT_EQ(f.getPose().getTranslation(), camera.getPose().getTranslation());
    EXPECT_GE(tracker.getInlierCount(), 8);
    EXPECT_EQ(tracker.getDrawableFrame(), &f);
  }
  EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), 58);
  ASSERT_EQ(map.getMappoints().size(), pointCount);
  for (size_t i = 0; i < pointCount; ++i) {
    EXPECT_TRUE(countersOf(map.getMappoints()[i]) == before[i]) << "point " << i;
  }
  EXPECT_EQ(map.getFrames().size(), 3u);
}

TEST_F(ObjTrackerTest, ProcessTracksInModeTwoOnly) {
  Frame frame;
  Keyframe* k = tableMap(frame, 0);
  ASSERT_NE(k, nullptr);
  Frame previous;
  test::fillTracked(previous, cv::Mat(test::VIEW_HEIGHT, test::VIEW_WIDTH, CV_8UC1, cv::Scalar(128)), 1,
                    AttitudeStream::noSample());
  test::measureVisiblePoints(map, camera, previous, test::tableView(test::keyEye()));
  previous.setPose(k->getPose());
  struct Case {
    const char* name;
    OBJTrackerMode before;
  };
  // The previous frame would align (the same view), so only the mode stops
  // tracking; the frame still becomes the previous and the drawable frame.
  for (const Case& c : {Case{"idle", OBJ_MODE_IDLE}, Case{"lost", OBJ_MODE_LOST},
                        Case{"tolerated failure set from outside", OBJ_MODE_TOLERATED_FAILURE}}) {
    SCOPED_TRACE(c.name);
    tracker.clear();
    camera.setPose(k->getPose());
    tracker.setPrevFrame(&previous);
    tracker.setMode(c.before);
    const SE3 before = camera.getPose();
    EXPECT_EQ(tracker.process(&frame), OBJ_MODE_LOST);
    EXPECT_EQ(tracker.getFailureCount(), 1);
    EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), 0);
    EXPECT_EQ(tracker.getPrevFrame(), &frame);
    EXPECT_EQ(tracker.getDrawableFrame(), &frame);
    EXPECT_EQ(camera.getPose().getTranslation(), before.getTranslation());
    EXPECT_TRUE(frame.getMeasurements().empty());
  }
  // No camera: lost at once.
  ObjTracker alone;
  alone.setMode(OBJ_MODE_TRACKING);
  EXPECT_EQ(alone.process(&frame), OBJ_MODE_LOST);
}

TEST_F(ObjTrackerTest, MapStepNeedsEightInliers) {
  // Eight true points in eight cells of a view rendered at the keyframe's
  // pose; in the failing case the keyframe measures one of them a few
  // pixels off, so its patch is found that far from where the point
  // projects: found, but no inlier under the 3.0 bound.
  Frame frame;
  Keyframe* k = tableMap(frame, 8, 24, 20);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(map.getMappoints().size(), 8u);
  Mappoint* moved = map.getMappoints()[3];
  const Measurement original = k->getMeasurements().at(moved);
  struct Case {
    const char* name;
    float shiftPixels;
    bool tracked;
  };
  int id = 10;
  for (const Case& c : {Case{"8 inliers", 0.0f, true}, Case{"7 inliers", 2.5f, false}}) {
    SCOPED_TRACE(c.name);
    frame.setFrameId(++id);  // points are collected once per frame id
    k->addMeasurement(moved, test::measurementOf(camera, k, moved, original.u + c.shiftPixels, original.v));
    camera.setPose(k->getPose());
    frame.getMeasurements().clear();
    EXPECT_EQ(tracker.trackMap(&frame), c.tracked);
    EXPECT_EQ(tracker.getTrackedPoints().size(), 8u);
    EXPECT_EQ(tracker.getInlierCount(), c.tracked ? 8 : 7);
    // A failure after the pose still leaves the measurements.
    EXPECT_EQ(frame.getMeasurements().size(), 8u);
  }
  k->addMeasurement(moved, original);
}

TEST_F(ObjTrackerTest, VerificationNeedsThirtyFoundAndThirtyInliers) {
  struct Case {
    int points;
    bool verified;
  };
  for (const Case& c : {Case{29, false}, Case{30, true}}) {
    SCOPED_TRACE(c.points);
    map.clear();
    Frame frame;
    Keyframe* k = tableMap(frame, c.points, 24, 5);
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(static_cast<int>(map.getMappoints().size()), c.points);
    offsetCamera(k);
    const SE3 predicted = camera.getPose();
    EXPECT_EQ(tracker.trackMap2(&frame), c.verified);
    if (c.verified) {
      EXPECT_EQ(tracker.getInlierCount(), 30);
      const Eigen::Vector3f d = camera.getPose().getTranslation() - k->getPose().getTranslation();
      EXPECT_LT(d.norm(), 0.005f);
      EXPECT_EQ(frame.getPose().getTranslation(), camera.getPose().getTranslation());
      EXPECT_EQ(frame.getMeasurements().size(), 30u);
    } else {
      // No pose solution at all: the camera keeps the predicted pose.
      EXPECT_EQ(camera.getPose().getTranslation(), predicted.getTranslation());
      EXPECT_EQ(tracker.getInlierCount(), 0);
      EXPECT_TRUE(frame.getMeasurements().empty());
    }
  }
}

TEST_F(ObjTrackerTest, VerificationSearchesTheFirstEightyVisiblePointsInMapOrder) {
  Frame frame;
  Keyframe* k = tableMap(frame, 0, 24);
  ASSERT_NE(k, nullptr);
  ASSERT_GT(map.getMappoints().size(), 120u);
  // Ten points behind the camera at the front of the list do not count.
  const Eigen::Vector3f behind = k->getCenter() - (k->getPose().getRotation().inverse() * Eigen::Vector3f::UnitZ());
  std::vector<Mappoint*> order;
  for (int i = 0; i < 10; ++i) {
    Mappoint* p = test::makePoint(camera, k, behind, 100.0f + i, 100.0f, 3);
    ASSERT_NE(p, nullptr);
    order.push_back(p);
  }
  for (Mappoint* p : map.getMappoints()) order.push_back(p);
  map.getMappoints() = order;
  for (Mappoint* p : order) p->reset();
  offsetCamera(k);
  ASSERT_TRUE(tracker.verify(&frame));
  for (size_t i = 0; i < order.size(); ++i) {
    const bool tried = order[i]->searched;
    EXPECT_EQ(tried, i >= 10 && i < 90) << "point " << i;
    EXPECT_EQ(frame.getMeasurements().count(order[i]) == 1, i >= 10 && i < 90 && order[i]->found) << "point " << i;
  }
  EXPECT_GE(frame.getMeasurements().size(), 30u);
  EXPECT_LE(frame.getMeasurements().size(), 80u);
}

TEST_F(ObjTrackerTest, CellSearchChangesNoCounterOrState) {
  Frame frame;
  Keyframe* k = tableMap(frame, 1, 24);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(map.getMappoints().size(), 1u);
  Mappoint* p = map.getMappoints().front();
  Frame flat;
  test::fillTracked(flat, cv::Mat(test::VIEW_HEIGHT, test::VIEW_WIDTH, CV_8UC1, cv::Scalar(128)), 3,
                    AttitudeStream::noSample());
  tracker.getCore().getWorkCamera()->setParameter(&camera);
  tracker.getCore().getWorkCamera()->setPose(k->getPose());
  struct Case {
    const char* name;
    Frame* frame;
    int state;
    int misses;  ///< at or beyond what would drop the point in the odometry tracker
    int found;
  };
  for (const Case& c : {Case{"found established", &frame, 4, 30, 1}, Case{"missed established", &flat, 4, 30, 0},
                        Case{"missed map point", &flat, 3, 15, 0}, Case{"found map point", &frame, 3, 15, 1}}) {
    SCOPED_TRACE(c.name);
    p->pointLevel = c.state;
    p->failureCount = c.misses;
    p->validity = 40;
    p->reset();
    tracker.getCore().getWorkCamera()->project(1.0f, p);
    std::vector<Mappoint*> cell{p};
    EXPECT_EQ(tracker.projectCell(c.frame, cell), c.found);
    EXPECT_TRUE(countersOf(p) == (Counters{c.state, 40, c.misses}));
    ASSERT_EQ(map.getMappoints().size(), 1u);
    EXPECT_EQ(map.getMappoints().front(), p);
  }
}

TEST_F(ObjTrackerTest, DrawableFrameFollowsSetPrevFrameAndClearKeepsIt) {
  Frame a, b;
  EXPECT_EQ(tracker.getDrawableFrame(), nullptr);
  tracker.setPrevFrame(&a);
  EXPECT_EQ(tracker.getDrawableFrame(), &a);
  tracker.setDrawableFrame(&b);
  EXPECT_EQ(tracker.getPrevFrame(), &a);
  EXPECT_EQ(tracker.getDrawableFrame(), &b);
  tracker.setMode(OBJ_MODE_TRACKING);
  tracker.clear();
  EXPECT_EQ(tracker.getMode(), OBJ_MODE_IDLE);
  EXPECT_EQ(tracker.getDrawableFrame(), &b);
}

}  // namespace
}  // namespace orvexAR
