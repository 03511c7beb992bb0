// The SLAM mapper's thread beside the tracking thread: the two-view start
// and the synchronisation run while the thread steps, the thread waits for
// the pending adjustment, then seeds the second keyframe and passes frames
// that the tracking thread queues, and the mode's progress reads run
// alongside. ThreadSanitizer reports any unguarded hand-over.

#include "slam/VSMapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <chrono>
#include <thread>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "slam/MemoryPool.h"
#include "slam/records/Bundle.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"
#include "tests/slam/TwoViewStart.h"

namespace orvexAR {
namespace {

bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST(VSMapperThreaded, StartAndSynchronizeBesideTheThread) {
  MemoryPool::getInstance()->setSize(3000, 150, 1000);
  Camera camera;
  test::setViewCamera(camera);
  vxMap map;
  VSMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setMap(&map);
  mapper.setCamera(&camera);
  mapper.start();

  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading.load()) {
      (void)mapper.getFlyablePercentage();
      (void)mapper.isBusy();
      (void)mapper.isDescriptionDone();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  ASSERT_TRUE(waitFor([&] { return !mapper.isBusy(); }));
  test::StartViews views;
  test::ScenePose firstPose, secondPose;
  Frame* completed = test::runTwoViewStart(mapper, map, camera, test::START_CASES[0], views, firstPose, secondPose);
  ASSERT_NE(completed, nullptr);
  // The thread leaves the queued keyframe alone while the result waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(mapper.getWaitingFrames().size(), 1u);
  EXPECT_EQ(mapper.getLarvaCount(), 0);
  mapper.synchronize();
  ASSERT_TRUE(waitFor([&] { return mapper.getLarvaCount() > 0; }));

  // Frames from the tracking thread while the thread passes the seeds.
  for (int k = 1; k <= test::StartViews::STEPS; ++k) {
    mapper.addFrame(&views.views[k]);
    mapper.synchronize();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(waitFor([&] { return !mapper.isWaitingFrame() && !mapper.isBusy(); }));

  // A description requested from the tracking thread runs on the thread.
  mapper.describe();
  ASSERT_TRUE(waitFor([&] { return mapper.isDescriptionDone(); }));
  {
    std::lock_guard<std::mutex> guard(map.getMapLock());
    EXPECT_TRUE(map.isLocalizable());
  }
  reading = false;
  reader.join();
  mapper.stop();
  mapper.clear();
  EXPECT_EQ(mapper.getLarvaCount(), 0);
  EXPECT_EQ(mapper.getFlyablePercentage(), 0.0f);
  map.clear();
}

}  // namespace
}  // namespace orvexAR
