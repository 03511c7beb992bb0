// The visual-odometry mapper's thread beside the tracking thread: keyframes
// queued one after another, each searched at once in the map's other
// keyframes, while the tracking thread removes the oldest keyframe as the
// odometry tracker does (seeds first, then the map under its locks) and
// queues frames. ThreadSanitizer reports any unguarded hand-over.

#include "slam/VOMapper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"

namespace orvexAR {
namespace {

TEST(VOMapperThreaded, KeyframesRemovedDuringImmediateSearches) {
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  pool->setSize(3000, 22, 1000);
  Camera camera;
  test::setViewCamera(camera);
  vxMap map;
  VOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  mapper.setMap(&map);

  // Four views along the table, reused for every keyframe.
  std::vector<test::ScenePose> poses;
  std::vector<test::RoomFrame> renders;
  for (int i = 0; i < 4; ++i) {
    poses.push_back(test::tableView(test::sideEye(-0.15 + 0.1 * i)));
    renders.push_back(test::roomScene().render(poses.back(), test::viewOptions()));
  }
  auto makeKeyframe = [&](int view, int id) {
    Keyframe* k = pool->allocateKeyframe();
    test::fillView(*k, renders[static_cast<size_t>(view)], poses[static_cast<size_t>(view)], id);
    k->setCorners();
    std::lock_guard<std::mutex> lock(map.getMapLock());
    map.addFrame(k);
    return k;
  };
  for (int i = 0; i < 3; ++i) makeKeyframe(i, i);

  mapper.start();
  Frame frame;
  for (int step = 0; step < 8; ++step) {
    Keyframe* k = makeKeyframe(step % 4, 10 + 2 * step);
    mapper.addKeyframe(k);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + step));
    // The odometry tracker's removal: the seeds first, then the map.
    Keyframe* oldest = nullptr;
    {
      std::lock_guard<std::mutex> lock(map.getMapLock());
      oldest = static_cast<Keyframe*>(map.getFrame(0));
    }
    mapper.removeLarvasFromKeyframe(oldest);
    {
      std::scoped_lock lock(map.getMapLock(), map.getCandidateLock());
      map.removeFrame(oldest);
    }
    test::fillView(frame, renders[static_cast<size_t>((step + 1) % 4)], poses[static_cast<size_t>((step + 1) % 4)],
                   11 + 2 * step);
    mapper.addFrame(&frame);
    (void)mapper.getLarvaCount();
  }
  mapper.stop();
  // Every seed names a keyframe the map still holds.
  std::set<const Frame*> held;
  for (const Frame* f : map.getFrames()) held.insert(f);
  for (const Larva* l : mapper.getLarvas()) {
    ASSERT_NE(l->point, nullptr);
    EXPECT_EQ(held.count(l->point->sourceFrame), 1u);
  }
  EXPECT_EQ(map.getFrames().size(), 3u);
  mapper.clear();
  map.clear();
  EXPECT_EQ(pool->getRemainLarvaCount(), 1000);
  EXPECT_EQ(pool->getRemainMappointCount(), 3000);
  EXPECT_EQ(pool->getRemainKeyframeCount(), 22);
}

}  // namespace
}  // namespace orvexAR
