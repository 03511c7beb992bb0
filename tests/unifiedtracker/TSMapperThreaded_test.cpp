#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/image/GrayImage.h"
#include "tests/unifiedtracker/MapperFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvexAR::test {
namespace {

// The tracking thread feeds keyframes and frames from a ring of ten frames
// that it refills and replaces in turn, writes keyframe poses and overlaps,
// prepares and syncs adjustments and takes candidates, while the mapper
// thread seeds, searches and runs the prepared adjustments.
TEST(TSMapperThreaded, TrackingThreadFeedsARunningMapper) {
  constexpr int kFrames = 36;
  constexpr int kKeyframeEvery = 9;
  constexpr int kRing = 10;
  std::vector<OrbitView> views;
  for (int i = 0; i < kFrames; ++i) views.push_back(orbitView(i, 320, 240));

  ScanningPoints points;
  kvMap map;
  TSMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setMap(&map);
  BundleAdjustment* adjustment = mapper.getBundleAdjustment();
  ASSERT_NE(adjustment, nullptr);

  std::vector<kvFrame*> keyframes;
  std::vector<std::unique_ptr<kvFrame>> ring(kRing);
  auto newKeyframe = [&](int i) {
    kvKeyframe* keyframe = orbitKeyframe(views[size_t(i)], i + 1, 60, points);
    std::lock_guard<std::mutex> hold(map.keyframeMutex());
    if (!keyframes.empty()) {
      keyframe->overlappedKeyframes.emplace_back(keyframes.back(), 30);
      keyframe->overlappedSearch = true;
    }
    map.addFrame(keyframe);
    keyframes.push_back(keyframe);
    return keyframe;
  };

  mapper.addKeyframe(newKeyframe(0));
  mapper.start();
  int synced = 0;
  for (int i = 1; i < kFrames; ++i) {
    if (i % kKeyframeEvery == 0) {
      mapper.addKeyframe(newKeyframe(i));
      if (adjustment->getState() == BundleAdjustment::IDLE) {
        ASSERT_TRUE(adjustment->prepareLocalBA(keyframes, &map));
      }
    }
    // The ring slot is refilled: a new frame replaces the one queued ten
    // frames ago, after its pixels have been overwritten.
    std::unique_ptr<kvFrame>& slot = ring[size_t(i % kRing)];
    if (slot) {
      GrayImage* layer = slot->getStandardLayer();
      std::memset(layer->getData(), 0, size_t(layer->getStride()) * size_t(layer->getHeight()));
    }
    slot = makeScanningFrame(views[size_t(i)].render.gray, views[size_t(i)].K, views[size_t(i)].pose, i + 1);
    ASSERT_TRUE(mapper.addFrame(slot.get()));
    {
      // Sync: the tracker writes keyframe poses under the keyframe lock.
      std::lock_guard<std::mutex> hold(map.keyframeMutex());
      if (adjustment->getState() == BundleAdjustment::DONE) synced += adjustment->sync(&map);
      for (kvFrame* k : keyframes) {
        SE3d pose;
        if (k->getPose(pose)) k->setPose(pose);
      }
    }
    {
      std::lock_guard<std::mutex> hold(map.candidateMutex());
      (void)map.getCandidates().size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  // Let the mapper work through what waits, then stop as a mode does.
  for (int wait = 0; wait < 2000 && mapper.isWaitingFrame(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  mapper.stop();
  {
    std::lock_guard<std::mutex> hold(map.keyframeMutex());
    if (adjustment->getState() == BundleAdjustment::DONE) synced += adjustment->sync(&map);
  }
  const std::vector<kvFrame*> unprocessed = mapper.takeWaitingKeyframes();
  for (kvFrame* k : unprocessed) EXPECT_NE(std::find(keyframes.begin(), keyframes.end(), k), keyframes.end());
  mapper.clear();
  EXPECT_FALSE(mapper.isWaitingFrame());
  EXPECT_TRUE(mapper.seeds().empty());
  EXPECT_EQ(mapper.getState(), TSMapper::IDLE);
  EXPECT_EQ(adjustment->getState(), BundleAdjustment::IDLE);
  std::lock_guard<std::mutex> hold(map.candidateMutex());
  EXPECT_FALSE(map.getCandidates().empty());
  (void)synced;
}

}  // namespace
}  // namespace orvexAR::test
