// The mapping thread beside a tracker thread: start and stop, and the
// hand-over of keyframes and frames while the tracker refills its frames,
// removes keyframes and lends them again at once. Any late read of a
// removed keyframe or a refilled frame by the mapper is a race that
// ThreadSanitizer reports.

#include "slam/VIOMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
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
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"

namespace orvexAR {
namespace {

class VIOMapperThreaded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (double side : {0.0, 0.03, 0.06, 0.09}) {
      const test::ScenePose pose = test::tableView(test::sideEye(side));
      views_.push_back({pose, test::roomScene().render(pose, test::viewOptions())});
    }
  }
  static void TearDownTestSuite() { views_.clear(); }
  void SetUp() override {
    MemoryPool::getInstance()->setSize(3000, 16, 1000);
    test::setViewCamera(camera);
    ASSERT_TRUE(mapper.initialize());
    mapper.setCamera(&camera);
  }

  struct View {
    test::ScenePose pose;
    test::RoomFrame render;
  };
  static std::vector<View> views_;
  Camera camera;
  vxMap map;
  VIOMapper mapper;
};

std::vector<VIOMapperThreaded::View> VIOMapperThreaded::views_;

TEST_F(VIOMapperThreaded, StartsOnlyWithAMapAndStopsAgain) {
  mapper.start();  // no map: nothing runs
  Frame frame;
  test::fillView(frame, views_[1].render, views_[1].pose, 1);
  mapper.addFrame(&frame);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(mapper.isWaitingFrame());

  mapper.setMap(&map);
  for (int round = 0; round < 2; ++round) {
    mapper.start();
    for (int i = 0; i < 200 && mapper.isWaitingFrame(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mapper.stop();
    EXPECT_FALSE(mapper.isWaitingFrame());
    EXPECT_FALSE(mapper.isBusy());
    mapper.clear();
    mapper.addFrame(&frame);
  }
  mapper.clear();
}

TEST_F(VIOMapperThreaded, TrackerHandsOverRefillsRemovesAndLendsAgain) {
  mapper.setMap(&map);
  mapper.start();
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  Frame ring;
  auto plantKeyframe = [&](int viewIndex, int id) {
    Keyframe* k = pool->allocateKeyframe();
    ASSERT_NE(k, nullptr);
    const View& v = views_[static_cast<size_t>(viewIndex) % views_.size()];
    test::fillView(*k, v.render, v.pose, id);
    k->setForwardSearch(true);
    {
      std::lock_guard<std::mutex> lock(map.getMapLock());
      map.addFrame(k);
    }
    mapper.addKeyframe(k);
  };
  int promoted = 0, removed = 0;
  for (int i = 0; i < 60; ++i) {
    const View& v = views_[static_cast<size_t>(i) % views_.size()];
    if (i % 10 == 0) plantKeyframe(i / 10, i);
    test::fillView(ring, v.render, v.pose, i);
    mapper.addFrame(&ring);
    // The ring frame is refilled at once with the next image.
    const View& next = views_[static_cast<size_t>(i + 1) % views_.size()];
    test::fillView(ring, next.render, next.pose, i + 1);

    if (i % 10 == 5) {
      Frame* farthest = nullptr;
      {
        std::lock_guard<std::mutex> lock(map.getMapLock());
        if (map.getFrames().size() > 2) farthest = map.getFurtestFrame(ring.getCenter());
      }
      if (farthest != nullptr) {
        Keyframe* k = static_cast<Keyframe*>(farthest);
        mapper.removeLarvasFromKeyframe(k);
        for (Frame* f : mapper.getWaitingFrames()) EXPECT_NE(f, farthest);
        {
          std::lock_guard<std::mutex> lock(map.getMapLock());
          map.removeFrame(k);
        }
        ++removed;
        // Lent again at once with other pixels (the pool hands out the
        // lowest free address: usually the same keyframe).
        plantKeyframe(i + 2, 1000 + i);
      }
    }
    // Promote the candidates into the map.
    std::vector<Mappoint*> taken;
    {
      std::lock_guard<std::mutex> lock(map.getCandidateLock());
      taken.assign(map.getCandidates().begin(), map.getCandidates().end());
      map.getCandidates().clear();
    }
    if (!taken.empty()) {
      std::lock_guard<std::mutex> lock(map.getMapLock());
      for (Mappoint* p : taken) {
        p->pointLevel = 4;
        map.addMappoint(p);
      }
      promoted += static_cast<int>(taken.size());
    }
    (void)mapper.getLarvaCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  mapper.stop();
  EXPECT_GT(removed, 0);
  EXPECT_GE(promoted, 0);
  mapper.clear();
  EXPECT_EQ(mapper.getLarvaCount(), 0);
  EXPECT_EQ(pool->getRemainLarvaCount(), 1000);
}

}  // namespace
}  // namespace orvexAR
