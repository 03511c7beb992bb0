// The visual-odometry tracker beside its running mapper: along "orbit" the
// mapper seeds the tracker's keyframes and adds candidates while the
// tracker walks, promotes and drops them, inserts keyframes and removes the
// farthest beyond 15. ThreadSanitizer reports any unguarded hand-over.

#include <gtest/gtest.h>

#include <mutex>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Keyframe.h"
#include "slam/MemoryPool.h"
#include "slam/VOMapper.h"
#include "slam/VOTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"

namespace orvexAR {
namespace {

TEST(VOTrackerThreaded, TracksWhileTheMapperGrowsTheMap) {
  MemoryPool::getInstance()->setSize(3000, 22, 1000);
  Camera camera;
  test::setViewCamera(camera);
  vxMap map;
  VOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  mapper.setMap(&map);
  VOTracker tracker;
  tracker.setCamera(&camera);
  tracker.setMap(&map);
  tracker.setMapper(&mapper);

  const auto path = test::CameraPath::named("orbit");
  ASSERT_TRUE(path.has_value());
  // Ids are the path index plus one, here and in the loop below: the keyframes get 1 and 21, and
  // path frame 20 comes by again as id 21.
  for (int k : {0, 20}) {
    const test::ScenePose pose = path->frame(k).pose;
    std::lock_guard<std::mutex> lock(map.getMapLock());
    ASSERT_NE(test::addTrueKeyframe(map, camera, test::roomScene().render(pose, test::viewOptions()), pose, k + 1, 60),
              nullptr);
  }
  // The tracker keeps a pointer to its previous frame, so the slot being refilled must not be that
  // one: at i = 3, ring[0] is overwritten while ring[2] is the previous frame.
  Frame ring[3];
  const test::ScenePose first = path->frame(0).pose;
  test::fillTracked(ring[0], test::roomScene().render(first, test::viewOptions()).gray, 1,
                    test::AttitudeStream::noSample());
  // Tracking starts by hand: the alignment needs a previous frame with a pose and measured points,
  // and fails on one that measures nothing.
  ring[0].setPose(test::toSE3(first));
  test::measureVisiblePoints(map, camera, ring[0], first);
  camera.setPose(ring[0].getPose());
  tracker.setPrevFrame(&ring[0]);
  tracker.setMode(VO_MODE_TRACKING);
  mapper.start();
  // Index 1 is the keyframe from path frame 20, queued so that the mapper has seeding work before
  // the tracker inserts a keyframe.
  mapper.addKeyframe(static_cast<Keyframe*>(map.getFrame(1)));
  int tracked = 0;
  for (int i = 1; i < 40; ++i) {
    Frame& f = ring[i % 3];
    const test::ScenePose truth = path->frame(i).pose;
    test::fillTracked(f, test::roomScene().render(truth, test::viewOptions()).gray, i + 1,
                      test::AttitudeStream::noSample());
    tracked += tracker.process(&f) == VO_MODE_TRACKING;
  }
  mapper.stop();
  // Of the 39 frames processed, at least 31 must be tracked; up to 8 may be lost, as the
  // interleaving of the two threads varies.
  EXPECT_GT(tracked, 30);
  {
    std::lock_guard<std::mutex> lock(map.getMapLock());
    EXPECT_LE(map.getFrames().size(), 15u);
  }
  // Seeds refer to points whose source keyframes the map holds, so the mapper lets go before the
  // map. The pool counts reach their full 22 and 1000 only if every keyframe and seed was given
  // back.
  mapper.clear();
  tracker.clear();
  map.clear();
  EXPECT_EQ(MemoryPool::getInstance()->getRemainKeyframeCount(), 22);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainLarvaCount(), 1000);
}

}  // namespace
}  // namespace orvexAR
