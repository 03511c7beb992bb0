// The SLAM tracker in mode 2: map tracking along "orbit" against a map of
// the true geometry, the mode table, the keyframe rule, and a candidate
// behind the camera.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/frame/Keyframe.h"
#include "slam/VIOTracker.h"
#include "slam/VSTracker.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/slam/VSTrackerFixture.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"

namespace orvexAR {
namespace {

using test::AttitudeStream;

using VSTrackerTracking = test::VSTrackerFixture;

// The tracker starts from one frame with a true pose and then runs on its own estimates. No later
// pose is corrected, so drift adds up over the run and must still stay within the bounds.
TEST_F(VSTrackerTracking, OrbitAgainstTheTrueMapStaysWithinHalfADegreeAndOnePercent) {
  const auto path = test::CameraPath::named("orbit");
  ASSERT_TRUE(path.has_value());
  const AttitudeStream stream(*path);
  // Keyframes are numbered k + 1, the same numbering as the tracked frames' i + 1 below.
  for (int k : {0, 20, 40}) {
    const test::ScenePose pose = path->frame(k).pose;
    ASSERT_NE(test::addTrueKeyframe(
                  map, camera, test::roomScene().render(pose, test::viewOptions()), pose, k + 1),
              nullptr);
  }
  // process() keeps the frame it was given as the previous frame, so the next view must be written
  // to another slot. Indexing by i % 3 ensures that.
  Frame ring[3];
  const test::ScenePose first = path->frame(0).pose;
  const test::RoomFrame render0 = test::roomScene().render(first, test::viewOptions());
  // The bound on the camera centre scales with the scene: a median depth of 2 allows an error of
  // 0.02.
  const double depth = test::medianDepth(render0.depth);
  test::fillTracked(ring[0], render0.gray, 1, stream.sampleAt(path->frame(0).timestampUs));
  ring[0].setPose(test::toSE3(first));
  // Alignment starts from the points measured in the previous frame, so they are filled in before
  // the first process() call, at the pose just set.
  test::measureVisiblePoints(map, camera, ring[0], first);
  camera.setPose(ring[0].getPose());
  tracker.setPrevFrame(&ring[0]);
  tracker.setMode(VS_MODE_TRACKING);
  for (int i = 1; i < 60; ++i) {
    Frame& f = ring[i % 3];
    const test::ScenePose truth = path->frame(i).pose;
    test::fillTracked(f, test::roomScene().render(truth, test::viewOptions()).gray, i + 1,
                      stream.sampleAt(path->frame(i).timestampUs));
    // A failure ends the test here, because each later frame depends on this one's result.
    ASSERT_EQ(tracker.process(&f), VS_MODE_TRACKING) << "frame " << i;
    const test::PoseError e = test::errorOf(camera.getPose(), truth);
    EXPECT_LT(e.degrees, 0.5) << "frame " << i;
    EXPECT_LT(e.centre, 0.01 * depth) << "frame " << i;
    // Exact equality: the frame must carry the very pose the camera ends up with.
    EXPECT_EQ(f.getPose().getTranslation(), camera.getPose().getTranslation());
    EXPECT_GE(tracker.getInlierCount(), 8);
  }
  // Views 1 to 59 count; the starting frame, which never went through process(), does not.
  EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), 59);
}

TEST_F(VSTrackerTracking, ModesWithoutTrackingAndTheToleratedFailure) {
  Frame previous, frame;
  previous.allocate(test::VIEW_WIDTH, test::VIEW_HEIGHT);
  frame.allocate(test::VIEW_WIDTH, test::VIEW_HEIGHT);
  struct Case {
    const char* name;
    VSTrackerMode before;
    VSTrackerMode after;
  };
  // Mode 2 with a previous frame that measures nothing: the alignment has
  // no point, a tolerated failure, then lost.
  for (const Case& c : {Case{"idle", VS_MODE_IDLE, VS_MODE_LOST},
                        Case{"tolerated failure", VS_MODE_TOLERATED_FAILURE, VS_MODE_LOST},
                        Case{"lost", VS_MODE_LOST, VS_MODE_LOST},
                        Case{"tracking fails", VS_MODE_TRACKING, VS_MODE_TOLERATED_FAILURE}}) {
    SCOPED_TRACE(c.name);
    // Set again for each case, since the preceding process() call left `frame` as the previous
    // frame.
    tracker.setPrevFrame(&previous);
    tracker.setMode(c.before);
    EXPECT_EQ(tracker.process(&frame), c.after);
    EXPECT_EQ(tracker.getPrevFrame(), &frame);
    EXPECT_EQ(tracker.getDrawableFrame(), &frame);
  }
  // The last case left the mode at tolerated failure, so a second failure in a row loses tracking.
  EXPECT_EQ(tracker.process(&frame), VS_MODE_LOST);
  // No camera: lost at once.
  VSTracker alone;
  alone.setMode(VS_MODE_TRACKING);
  EXPECT_EQ(alone.process(&frame), VS_MODE_LOST);
}

TEST_F(VSTrackerTracking, KeyframeRuleNearAnOverlappedKeyframe) {
  Keyframe* newest = MemoryPool::getInstance()->allocateKeyframe();
  ASSERT_NE(newest, nullptr);
  // Frame distance counts from this keyframe: id 15 is 5 frames on, id 16 is 6.
  newest->setFrameId(10);
  newest->setPose(SE3());
  map.addFrame(newest);
  Keyframe* other = MemoryPool::getInstance()->allocateKeyframe();
  ASSERT_NE(other, nullptr);
  Frame frame;
  frame.setPose(SE3());
  frame.setMeanDepth(2.0f);
  std::vector<Mappoint> inliers(30);
  for (Mappoint& p : inliers) p.found = p.inlier = true;
  struct Case {
    const char* name;
    float centreX;  ///< of the overlapped keyframe, metres (mean depth 2)
    int frameId;
    int inliers;
    bool due;
  };
  for (const Case& c : {Case{"near, 5 frames on", 0.2f, 15, 0, false},
                        Case{"near, 6 frames, 24 inliers", 0.2f, 16, 24, true},
                        Case{"near, 6 frames, 25 inliers", 0.2f, 16, 25, false},
                        Case{"beyond the box", 0.25f, 11, 100, true}}) {
    SCOPED_TRACE(c.name);
    // With no rotation the camera centre is the negated translation, so -0.2 puts the centre at
    // +0.2. Against the mean depth of 2 that is a ratio of 0.1, and 0.25 gives 0.125.
    other->setPose(SE3(SO3(), Eigen::Vector3f(-c.centreX, 0.0f, 0.0f)));
    // The lists that tracking would fill are written directly, so the rule is tested without
    // processing an image.
    auto& overlapped = tracker.getCore().getOverlappedKeyframes();
    overlapped.assign({{other, 0.0f}});
    auto& tracked = tracker.getCore().getTrackedPoints();
    tracked.clear();
    for (int i = 0; i < c.inliers; ++i) tracked.push_back(&inliers[static_cast<size_t>(i)]);
    frame.setFrameId(c.frameId);
    EXPECT_EQ(tracker.needNewkeyframe(&frame), c.due);
  }
  // With no overlapped keyframe a new one is due, even only one frame after the newest.
  tracker.getCore().getOverlappedKeyframes().clear();
  EXPECT_TRUE(tracker.needNewkeyframe(&frame));
  // These pointers refer to the local `inliers`, which is gone before TearDown runs, so they must
  // not stay in the tracker.
  tracker.getCore().getTrackedPoints().clear();
  // `other` was never added to the map, so the test returns it to the pool itself, after the
  // overlap list has dropped it.
  MemoryPool::getInstance()->releaseKeyframe(other);
}

TEST_F(VSTrackerTracking, CandidateBehindTheCameraIsNotSearched) {
  Frame frame;
  const test::ScenePose pose = test::lookAtZUp(test::keyEye(), test::room::tableCentre());
  test::fillTracked(frame, test::roomScene().render(pose, test::viewOptions()).gray, 5,
                    AttitudeStream::noSample());
  camera.setPose(SE3());
  Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
  ASSERT_NE(p, nullptr);
  // Dividing by the negative depth gives x/z = 0.01 / -1 = -0.01, a spot inside the image. Only
  // the sign of the depth can rule this point out.
  p->position = Eigen::Vector3f(0.01f, 0.01f, -1.0f);  // mirrored: the image centre
  p->pointLevel = 2;
  p->birthFrameId = 5;
  map.getCandidates().insert(p);
  EXPECT_FALSE(tracker.getCore().trackMap(&frame));
  EXPECT_FALSE(p->searchable);
  EXPECT_FALSE(p->searched);
  // One trackMap() call leaves the count at 3, although the point was never searched.
  EXPECT_EQ(p->failureCount, 3);
}

}  // namespace
}  // namespace orvexAR
