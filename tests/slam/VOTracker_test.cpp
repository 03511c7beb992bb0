// Visual-odometry tracker: tracking along "orbit" against a map of the true
// geometry, the mode table (process never answers 3), the miss rules of the
// cell search, the box-only keyframe rule, the sixteenth keyframe dropping
// the farthest with its seeds and the frame's measurements, the depths
// from the inliers, and candidates promoted by a map step that fails after
// the pose.

#include "slam/VOTracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <mutex>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/VIOTracker.h"
#include "slam/VOMapper.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"

namespace orvexAR {
namespace {

using test::AttitudeStream;

class VOTrackerTest : public ::testing::Test {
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
  Camera camera;
  vxMap map;
  VOTracker tracker;
};

TEST_F(VOTrackerTest, OrbitAgainstTheTrueMapStaysWithinHalfADegreeAndOnePercent) {
  const auto path = test::CameraPath::named("orbit");
  ASSERT_TRUE(path.has_value());
  for (int k : {0, 20, 40}) {
    const test::ScenePose pose = path->frame(k).pose;
    ASSERT_NE(test::addTrueKeyframe(map, camera, test::roomScene().render(pose, test::viewOptions()), pose, k + 1),
              nullptr);
  }
  Frame ring[3];
  const test::ScenePose first = path->frame(0).pose;
  const test::RoomFrame render0 = test::roomScene().render(first, test::viewOptions());
  const double depth = test::medianDepth(render0.depth);
  test::fillTracked(ring[0], render0.gray, 1, AttitudeStream::noSample());
  ring[0].setPose(test::toSE3(first));
  test::measureVisiblePoints(map, camera, ring[0], first);
  camera.setPose(ring[0].getPose());
  tracker.setPrevFrame(&ring[0]);
  tracker.setMode(VO_MODE_TRACKING);
  for (int i = 1; i < 60; ++i) {
    Frame& f = ring[i % 3];
    const test::ScenePose truth = path->frame(i).pose;
    test::fillTracked(f, test::roomScene().render(truth, test::viewOptions()).gray, i + 1, AttitudeStream::noSample());
    ASSERT_EQ(tracker.process(&f), VO_MODE_TRACKING) << "frame " << i;
    const test::PoseError e = test::errorOf(camera.getPose(), truth);
    EXPECT_LT(e.degrees, 0.5) << "frame " << i;
    EXPECT_LT(e.centre, 0.01 * depth) << "frame " << i;
    EXPECT_EQ(f.getPose().getTranslation(), camera.getPose().getTranslation());
    EXPECT_GE(tracker.getInlierCount(), 8);
    // Every point found in the cell search is measured in the frame.
    for (const Mappoint* p : tracker.getTrackedPoints()) EXPECT_EQ(f.getMeasurements().count(const_cast<Mappoint*>(p)), 1u);
  }
  EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), 59);
  EXPECT_EQ(tracker.getFrameCounter(), 60);
}

TEST_F(VOTrackerTest, ProcessAnswersTrackingOrLostOnly) {
  Frame previous, frame;
  previous.allocate(test::VIEW_WIDTH, test::VIEW_HEIGHT);
  frame.allocate(test::VIEW_WIDTH, test::VIEW_HEIGHT);
  struct Case {
    const char* name;
    VOTrackerMode before;
    int failuresBefore;
  };
  // A previous frame that measures nothing: the alignment fails.
  for (const Case& c : {Case{"idle", VO_MODE_IDLE, 1}, Case{"plane", VO_MODE_PLANE, 2},
                        Case{"tolerated failure set from outside", VO_MODE_TOLERATED_FAILURE, 3},
                        Case{"lost", VO_MODE_LOST, 4}, Case{"tracking fails within the tolerance", VO_MODE_TRACKING, 5}}) {
    SCOPED_TRACE(c.name);
    tracker.setPrevFrame(&previous);
    tracker.setMode(c.before);
    EXPECT_EQ(tracker.process(&frame), VO_MODE_LOST);
    EXPECT_EQ(tracker.getFailureCount(), c.failuresBefore);
    EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), 0);
    EXPECT_EQ(tracker.getPrevFrame(), &frame);
  }
  tracker.clear();
  EXPECT_EQ(tracker.getMode(), VO_MODE_IDLE);
  EXPECT_EQ(tracker.getFrameCounter(), 1);
  EXPECT_EQ(tracker.getFailureCount(), 0);
  // No camera: lost at once.
  VOTracker alone;
  alone.setMode(VO_MODE_TRACKING);
  EXPECT_EQ(alone.process(&frame), VO_MODE_LOST);
}

TEST_F(VOTrackerTest, MissesDropPointsByState) {
  const test::ScenePose pose = test::tableView(test::keyEye());
  Keyframe* k = test::addTrueKeyframe(map, camera, test::roomScene().render(pose, test::viewOptions()), pose, 1, 1);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(map.getMappoints().size(), 1u);
  Mappoint* p = map.getMappoints().front();
  // A frame of one grey level at the keyframe's pose: nothing is found.
  Frame flat;
  test::fillTracked(flat, cv::Mat(test::VIEW_HEIGHT, test::VIEW_WIDTH, CV_8UC1, cv::Scalar(128)), 2,
                    AttitudeStream::noSample());
  camera.setPose(k->getPose());
  tracker.getCore().getWorkCamera()->setParameter(&camera);
  tracker.getCore().getWorkCamera()->setPose(k->getPose());
  struct Case {
    const char* name;
    int state;
    int missesBefore;
    int stateAfter;
  };
  for (const Case& c : {Case{"established, 29 misses", 4, 29, 4}, Case{"established, 30 misses", 4, 30, 0},
                        Case{"map point, 14 misses", 3, 14, 3}, Case{"map point, 15 misses", 3, 15, 0}}) {
    SCOPED_TRACE(c.name);
    p->pointLevel = c.state;
    p->failureCount = c.missesBefore;
    p->reset();
    tracker.getCore().getWorkCamera()->project(1.0f, p);
    std::vector<Mappoint*> cell{p};
    EXPECT_EQ(tracker.projectCell(&flat, cell), 0);
    EXPECT_EQ(p->pointLevel, c.stateAfter);
    EXPECT_EQ(p->failureCount, c.missesBefore + 1);
  }
}

TEST_F(VOTrackerTest, KeyframeIsDueOutsideTheBoxOnly) {
  Keyframe* other = MemoryPool::getInstance()->allocateKeyframe();
  ASSERT_NE(other, nullptr);
  Frame frame;
  frame.setPose(SE3());
  frame.setMeanDepth(2.0f);
  frame.setFrameId(1);
  std::vector<Keyframe*>& overlapped = tracker.getOverlappedKeyframes();
  EXPECT_TRUE(tracker.needNewkeyframe(&frame));  // no overlapped keyframe
  struct Case {
    const char* name;
    Eigen::Vector3f centre;  ///< of the keyframe, metres (mean depth 2)
    bool due;
  };
  // No interval: the answer is the same on consecutive frames.
  for (const Case& c : {Case{"inside", {0.2f, 0.15f, 0.25f}, false}, Case{"beyond on x", {0.25f, 0.0f, 0.0f}, true},
                        Case{"beyond on y", {0.0f, 0.2f, 0.0f}, true}, Case{"beyond on z", {0.0f, 0.0f, 0.3f}, true}}) {
    SCOPED_TRACE(c.name);
    other->setPose(SE3(SO3(), -c.centre));
    overlapped.assign({other});
    for (int id = 2; id <= 3; ++id) {
      frame.setFrameId(id);
      EXPECT_EQ(tracker.needNewkeyframe(&frame), c.due);
    }
  }
  overlapped.clear();
  MemoryPool::getInstance()->releaseKeyframe(other);
}

TEST(VOTrackerDepth, MedianAndMinimumOfTheInliers) {
  // 20 found points, 8 of them inliers at depths 1 .. 8: the median is the
  // fifth (element 8 / 2), the least the first; the others do not count.
  std::vector<Mappoint> found(20);
  std::vector<Mappoint*> points;
  for (size_t i = 0; i < found.size(); ++i) {
    found[i].found = true;
    found[i].inlier = i % 5 < 2;
    found[i].cameraPosition = Eigen::Vector3f(0, 0, found[i].inlier ? static_cast<float>(8 - i / 5 * 2 - i % 5) : 0.1f);
    points.push_back(&found[i]);
  }
  float median = -1, minimum = -1;
  ASSERT_TRUE(VOTracker::calculateDepthStatistics(median, minimum, points));
  EXPECT_EQ(median, 5.0f);
  EXPECT_EQ(minimum, 1.0f);
  for (Mappoint& p : found) p.inlier = false;
  median = minimum = -1;
  EXPECT_FALSE(VOTracker::calculateDepthStatistics(median, minimum, points));
  EXPECT_EQ(median, -1.0f);
}

TEST_F(VOTrackerTest, FailureAfterThePoseStillPromotesCandidates) {
  // Ten points of the true map in ten cells, three of them candidates the
  // mapper converged; four of the seven map points sit 2 px off where their
  // patches show, so the pose keeps six inliers: found in 8 cells or more,
  // yet the map step fails after the pose.
  const test::ScenePose pose = test::tableView(test::keyEye());
  const test::RoomFrame render = test::roomScene().render(pose, test::viewOptions());
  Keyframe* k = test::addTrueKeyframe(map, camera, render, pose, 1, 10);
  ASSERT_NE(k, nullptr);
  std::vector<Mappoint*> points = map.getMappoints();
  ASSERT_EQ(points.size(), 10u);
  const std::vector<Mappoint*> candidates(points.begin(), points.begin() + 3);
  for (Mappoint* p : candidates) {
    map.unrelate(p, k);
    k->getMeasurements().erase(p);
    p->pointLevel = 2;
    p->birthFrameId = 2;
    map.addCandidate(p);
  }
  map.setMappoints(std::vector<Mappoint*>(points.begin() + 3, points.end()));
  Camera at;
  at.setParameter(&camera);
  at.setPose(test::toSE3(pose));
  const Eigen::Vector2f offsets[] = {{2.0f, 0.0f}, {0.0f, 2.0f}, {-1.5f, -1.5f}, {1.5f, -1.5f}};
  for (int i = 0; i < 4; ++i) {
    Mappoint* p = points[static_cast<size_t>(6 + i)];
    const Eigen::Vector3f X = at.getPose() * p->position;
    float u = 0, v = 0, bx = 0, by = 0, bz = 0;
    at.project(u, v, p->position);
    at.unproject(bx, by, bz, u + offsets[i].x(), v + offsets[i].y());
    p->position = at.getPose().inverse() * (Eigen::Vector3f(bx, by, bz) * (X.z() / bz));
  }
  Frame frame;
  test::fillTracked(frame, render.gray, 2, AttitudeStream::noSample());
  camera.setPose(test::toSE3(pose));
  const SE3 before = camera.getPose();

  EXPECT_FALSE(tracker.trackMap(&frame));
  const std::vector<Mappoint*> found = tracker.getTrackedPoints();
  EXPECT_GE(found.size(), 8u);
  EXPECT_LT(tracker.getInlierCount(), 8);
  EXPECT_EQ(camera.getPose().getTranslation(), before.getTranslation());
  // Every found point is measured; the candidates joined the map, measured
  // in their source keyframe.
  EXPECT_EQ(frame.getMeasurements().size(), found.size());
  for (Mappoint* p : found) EXPECT_EQ(frame.getMeasurements().count(p), 1u);
  EXPECT_TRUE(map.getCandidates().empty());
  const std::set<Mappoint*> live(map.getMappoints().begin(), map.getMappoints().end());
  for (Mappoint* p : candidates) {
    EXPECT_EQ(p->pointLevel, 3);
    EXPECT_EQ(live.count(p), 1u);
    EXPECT_EQ(k->getMeasurements().count(p), 1u);
    EXPECT_EQ(map.getRelationOfMappoint(p).size(), 1u);
  }
}

TEST_F(VOTrackerTest, SixteenthKeyframeDropsTheFarthestWithItsSeedsAndMeasurements) {
  VOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  mapper.setMap(&map);
  tracker.setMapper(&mapper);
  // 15 keyframes along a line, the first the farthest from the frame.
  std::vector<Keyframe*> keyframes;
  for (int i = 0; i < 15; ++i) {
    const test::ScenePose pose = test::tableView(test::sideEye(-0.3 + 0.02 * i));
    const test::RoomFrame render = test::roomScene().render(pose, test::viewOptions());
    Keyframe* k = test::addTrueKeyframe(map, camera, render, pose, i + 1, 20);
    ASSERT_NE(k, nullptr);
    keyframes.push_back(k);
  }
  Keyframe* farthest = keyframes.front();
  // Seeds on the farthest keyframe and on the newest.
  mapper.addNewLarvas(farthest);
  const int farthestSeeds = mapper.getLarvaCount();
  ASSERT_GT(farthestSeeds, 0);
  mapper.removeLarvasFromKeyframe(keyframes.back());  // nothing of it yet
  EXPECT_EQ(mapper.getLarvaCount(), farthestSeeds);

  const test::ScenePose pose = test::tableView(test::sideEye(0.1));
  Frame frame;
  test::fillTracked(frame, test::roomScene().render(pose, test::viewOptions()).gray, 30, AttitudeStream::noSample());
  frame.setPose(test::toSE3(pose));
  test::measureVisiblePoints(map, camera, frame, pose);
  size_t ofFarthest = 0;
  for (const auto& entry : frame.getMeasurements()) ofFarthest += entry.first->sourceFrame == farthest;
  ASSERT_GT(ofFarthest, 0u);

  tracker.insertKeyframe(&frame);
  ASSERT_EQ(map.getFrames().size(), 15u);
  for (const Frame* f : map.getFrames()) EXPECT_NE(f, farthest);
  EXPECT_EQ(mapper.getLarvaCount(), 0);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainLarvaCount(), 2000);
  // The frame keeps no measurement of a point born in the dropped keyframe
  // or given back to the pool.
  const std::set<Mappoint*> live(map.getMappoints().begin(), map.getMappoints().end());
  for (const auto& entry : frame.getMeasurements()) {
    EXPECT_NE(entry.first->sourceFrame, farthest);
    EXPECT_EQ(live.count(entry.first), 1u);
  }
  // The new keyframe waits in the mapper's queue.
  const std::vector<Frame*> waiting = mapper.getWaitingFrames();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting.front(), map.getFrames().back());
  mapper.clear();
}

}  // namespace
}  // namespace orvexAR
