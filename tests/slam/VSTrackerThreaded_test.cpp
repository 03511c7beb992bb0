// The SLAM tracker beside other threads: the drawable frame read from an
// application thread while the tracker follows the orbit, and the tracker
// with the SLAM mapper's thread running from the homography start through
// map tracking on a rendered sideways walk. ThreadSanitizer reports any
// unguarded hand-over.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "slam/MemoryPool.h"
#include "slam/VSMapper.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"
#include "tests/slam/TwoViewStart.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/slam/VSTrackerFixture.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"

namespace orvexAR {
namespace {

using VSTrackerThreaded = test::VSTrackerFixture;

TEST_F(VSTrackerThreaded, DrawableFrameReadWhileTracking) {
  const auto path = test::CameraPath::named("orbit");
  ASSERT_TRUE(path.has_value());
  const test::AttitudeStream stream(*path);
  for (int k : {0, 20}) {
    const test::ScenePose pose = path->frame(k).pose;
    ASSERT_NE(test::addTrueKeyframe(
                  map, camera, test::roomScene().render(pose, test::viewOptions()), pose, k + 1),
              nullptr);
  }
  Frame ring[3];
  const test::ScenePose first = path->frame(0).pose;
  test::fillTracked(ring[0], test::roomScene().render(first, test::viewOptions()).gray, 1,
                    stream.sampleAt(path->frame(0).timestampUs));
  ring[0].setPose(test::toSE3(first));
  test::measureVisiblePoints(map, camera, ring[0], first);
  camera.setPose(ring[0].getPose());
  tracker.setPrevFrame(&ring[0]);
  tracker.setMode(VS_MODE_TRACKING);

  std::atomic<bool> reading{true};
  std::atomic<int> foreign{0};
  std::thread reader([&] {
    while (reading.load()) {
      const Frame* f = tracker.getDrawableFrame();
      if (f != &ring[0] && f != &ring[1] && f != &ring[2]) ++foreign;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int i = 1; i < 20; ++i) {
    Frame& f = ring[i % 3];
    test::fillTracked(f, test::roomScene().render(path->frame(i).pose, test::viewOptions()).gray, i + 1,
                      stream.sampleAt(path->frame(i).timestampUs));
    EXPECT_EQ(tracker.process(&f), VS_MODE_TRACKING) << "frame " << i;
  }
  reading = false;
  reader.join();
  EXPECT_EQ(foreign.load(), 0);
  EXPECT_EQ(tracker.getDrawableFrame(), &ring[19 % 3]);
}

// The start of the table case, then the walk goes on sideways past the
// start's views: the mapper's thread seeds and extends the map from the
// tracker's keyframes and frames while the tracker tracks against it.
TEST(VSTrackerMapperThreaded, TrackerAndMapperOnARenderedWalk) {
  MemoryPool::getInstance()->setSize(3000, VSTracker::KEYFRAME_POOL, 1000);
  Camera camera;
  test::setViewCamera(camera);
  vxMap map;
  VSMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setMap(&map);
  mapper.setCamera(&camera);
  VSTracker tracker;
  tracker.setMap(&map);
  tracker.setCamera(&camera);
  tracker.setMapper(&mapper);
  mapper.start();

  const test::StartCase& c = test::START_CASES[0];
  const test::RoomScene& scene = test::roomScene();
  constexpr int VIEWS = 7;
  auto poseOf = [&](int k) {
    return test::lookAtZUp(c.eye + c.step * (static_cast<double>(k) / test::StartViews::STEPS), c.target, c.roll);
  };
  Frame first;
  test::fillView(first, scene.render(poseOf(0), test::viewOptions()), poseOf(0), 1);
  first.setPose(SE3());
  for (int i = 0; i < 20000 && mapper.isBusy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(mapper.processFirstKeyframe(&first));
  tracker.setMode(VS_MODE_RECONSTRUCTING);
  tracker.setPrevFrame(&first);

  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading.load()) {
      (void)tracker.getDrawableFrame();
      (void)mapper.getFlyablePercentage();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  Frame ring[3];
  int started = -1;
  for (int k = 1; k <= VIEWS; ++k) {
    Frame& f = ring[k % 3];
    f.reset();
    test::fillView(f, scene.render(poseOf(k), test::viewOptions()), poseOf(k), 1 + k);
    f.setPose(SE3());
    const VSTrackerMode mode = tracker.process(&f);
    mapper.synchronize();
    if (started < 0) {
      ASSERT_NE(mode, VS_MODE_LOST) << "view " << k;
      if (mode == VS_MODE_TRACKING) started = k;
    } else {
      EXPECT_EQ(mode, VS_MODE_TRACKING) << "view " << k;
    }
    // The thread takes what was queued before the next view comes (as at
    // a camera's frame rate), so the map it grows does not depend on the
    // build's speed.
    for (int i = 0; i < 20000 && (mapper.isWaitingFrame() || mapper.isBusy()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  reading = false;
  reader.join();
  EXPECT_GT(started, 0);
  EXPECT_EQ(tracker.getSuccessivelyTrackedFrameCount(), VIEWS - started + 1);
  mapper.stop();
  tracker.clear();
  mapper.clear();
  {
    std::lock_guard<std::mutex> guard(map.getMapLock());
    EXPECT_GE(map.getFrames().size(), 2u);
  }
  map.clear();
}

}  // namespace
}  // namespace orvexAR
