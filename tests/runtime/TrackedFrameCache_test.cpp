#include "runtime/TrackedFrameCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/ProjectionMatrix.h"

namespace orvexAR {
namespace {

std::shared_ptr<const CameraFrame> makeCameraFrame(int index) {
  const std::vector<unsigned char> pixels(16, static_cast<unsigned char>(index));
  return std::make_shared<CameraFrame>(pixels.data(), 16, 4, 4, COLOR_FORMAT_GRAY8, index, nullptr,
                                       0);
}

/// A merged result of one enabled trackable named after `index`.
struct OneTrackable {
  explicit OneTrackable(int index) {
    trackable.setName("frame" + std::to_string(index));
    trackable.setEnable(true);
    result.addTrackable(&trackable);
  }
  ~OneTrackable() { result.clear(); }
  Trackable trackable;
  TrackingResult result;
};

void store(TrackedFrameCache& cache, int index) {
  OneTrackable merged(index);
  cache.setNewData(makeCameraFrame(index), merged.result);
}

int cameraIndexOf(const std::shared_ptr<TrackedFrame>& frame) {
  return frame->getCameraFrame() ? frame->getCameraFrame()->getFrameIndex() : 0;
}

TEST(TrackedFrameCache, StartsAndRestartsWithTwoEmptyFrames) {
  TrackedFrameCache cache;
  EXPECT_EQ(cache.getFrameCount(), 2);
  auto reserved = cache.reserveLastFrame();
  ASSERT_NE(reserved, nullptr);
  EXPECT_EQ(reserved->getCameraFrame(), nullptr);
  EXPECT_EQ(reserved->getTrackingResult()->getCount(), 0);

  store(cache, 1);
  store(cache, 2);
  cache.clear();
  EXPECT_EQ(cache.getFrameCount(), 2);
  EXPECT_EQ(cache.reserveLastFrame()->getCameraFrame(), nullptr);
  EXPECT_EQ(cache.getReservedFrame()->getTrackingResult()->getCount(), 0);
}

TEST(TrackedFrameCache, ReserveGivesTheNewestStoredFrame) {
  TrackedFrameCache cache;
  store(cache, 1);
  store(cache, 2);
  const auto reserved = cache.reserveLastFrame();
  EXPECT_EQ(cameraIndexOf(reserved), 2);
  ASSERT_EQ(reserved->getTrackingResult()->getCount(), 1);
  EXPECT_STREQ(reserved->getTrackingResult()->getTrackableInternal(0)->getName(), "frame2");
  EXPECT_EQ(cache.getReservedFrame().get(), reserved.get());
}

TEST(TrackedFrameCache, RingRecyclesTheOldestFrameInOrder) {
  TrackedFrameCache cache;
  const TrackedFrame* newerEmpty = cache.reserveLastFrame().get();
  // objects[i]: the object that holds stored frame i. Reserving right after each
  // store moves the cache's hold onto the newest frame, so the oldest is free.
  std::vector<const TrackedFrame*> objects(40, nullptr);
  for (int i = 1; i <= 39; ++i) {
    store(cache, i);
    const auto reserved = cache.reserveLastFrame();
    EXPECT_EQ(cameraIndexOf(reserved), i);
    objects[static_cast<size_t>(i)] = reserved.get();
    EXPECT_EQ(cache.getFrameCount(), std::min(i + 2, TrackedFrameCache::MAX_FRAMES));
  }
  // 13 new frames fill the ring; the 14th and 15th refill the two empty frames,
  // the older one first; from the 16th on each frame refills the one stored 15
  // frames earlier.
  for (int i = 2; i <= 13; ++i) EXPECT_NE(objects[static_cast<size_t>(i)], objects[1]);
  EXPECT_EQ(objects[15], newerEmpty);
  for (int i = 16; i <= 39; ++i) {
    EXPECT_EQ(objects[static_cast<size_t>(i)], objects[static_cast<size_t>(i - 15)]) << i;
  }
}

TEST(TrackedFrameCache, HeldFrameIsNeverRefilled) {
  TrackedFrameCache cache;
  store(cache, 1);
  const auto held = cache.reserveLastFrame();
  const CameraFrame* heldCamera = held->getCameraFrame();
  // Far more frames than the ring holds, with the reservation moving on: the
  // held frame leaves the ring but keeps its contents and its camera frame.
  for (int i = 2; i <= 40; ++i) {
    store(cache, i);
    if (i % 7 == 0) cache.reserveLastFrame();
  }
  EXPECT_EQ(cache.getFrameCount(), TrackedFrameCache::MAX_FRAMES);
  EXPECT_EQ(held->getCameraFrame(), heldCamera);
  EXPECT_EQ(cameraIndexOf(held), 1);
  ASSERT_EQ(held->getTrackingResult()->getCount(), 1);
  EXPECT_STREQ(held->getTrackingResult()->getTrackableInternal(0)->getName(), "frame1");

  // A clear drops the ring, not the held frame.
  cache.clear();
  store(cache, 41);
  EXPECT_EQ(cameraIndexOf(held), 1);
  EXPECT_STREQ(held->getTrackingResult()->getTrackableInternal(0)->getName(), "frame1");
}

TEST(TrackedFrameCache, ReservedFrameStaysWithoutAnOutsideHandle) {
  // The cache's own reservation keeps the reserved frame intact even when the
  // caller dropped its handle.
  TrackedFrameCache cache;
  store(cache, 1);
  const TrackedFrame* reserved = cache.reserveLastFrame().get();
  for (int i = 2; i <= 40; ++i) store(cache, i);
  const auto again = cache.getReservedFrame();
  EXPECT_EQ(again.get(), reserved);
  EXPECT_EQ(cameraIndexOf(again), 1);
}

TEST(TrackedFrameCache, StoredFrameHoldsItsCameraFrameUntilRecycled) {
  TrackedFrameCache cache;
  std::weak_ptr<const CameraFrame> watch;
  {
    auto camera = makeCameraFrame(1);
    watch = camera;
    OneTrackable merged(1);
    cache.setNewData(std::move(camera), merged.result);
  }
  EXPECT_FALSE(watch.expired());
  for (int i = 2; i <= 15; ++i) store(cache, i);
  EXPECT_FALSE(watch.expired()) << "still one of the 15 newest";
  store(cache, 16);
  EXPECT_TRUE(watch.expired()) << "released once its tracked frame is refilled";
}

TEST(TrackedFrameCache, StoredPosesFollowTheProjectionMatrixFlips) {
  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  TrackedFrameCache cache;
  Trackable found;
  float pose[16];
  for (int e = 0; e < 16; ++e) pose[e] = static_cast<float>(e + 1);
  found.setPose(pose);
  found.setEnable(true);
  TrackingResult merged;
  merged.addTrackable(&found);

  struct Row {
    bool vertical, horizontal;
    float e0, e1, e12, e13;  // expected elements 0, 1, 12 and 13
  };
  for (const Row& row : {Row{false, false, 1, 2, 13, 14}, Row{true, false, -1, 2, -13, 14},
                         Row{false, true, 1, -2, 13, -14}, Row{true, true, -1, -2, -13, -14}}) {
    projection.flipVertical(row.vertical);
    projection.flipHorizontal(row.horizontal);
    cache.setNewData(makeCameraFrame(1), merged);
    const float* stored =
        cache.reserveLastFrame()->getTrackingResult()->getTrackableInternal(0)->getPose();
    EXPECT_EQ(stored[0], row.e0);
    EXPECT_EQ(stored[1], row.e1);
    EXPECT_EQ(stored[12], row.e12);
    EXPECT_EQ(stored[13], row.e13);
    EXPECT_EQ(stored[2], 3.f);  // third row never changes
  }
  projection.flipVertical(false);
  projection.flipHorizontal(false);
  EXPECT_EQ(found.getPose()[0], 1.f) << "the tracker's own trackable keeps its pose";
  merged.clear();
}

TEST(TrackedFrameCache, InstanceIsOneObject) {
  EXPECT_EQ(&TrackedFrameCache::getInstance(), &TrackedFrameCache::getInstance());
}

}  // namespace
}  // namespace orvexAR
