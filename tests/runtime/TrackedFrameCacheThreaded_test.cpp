// The tracking thread stores tracked frames at full speed while the camera ring
// refills; the application's thread binds states and reads them. Nothing a
// bound state hands out may change or show another frame's pixels.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CameraFrameCache.h"
#include "runtime/TrackedFrameCache.h"
#include "runtime/TrackingState.h"

namespace orvexAR {
namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 24;
constexpr int kLength = kWidth * kHeight * 3 / 2;  // bi-planar 4:2:0

/// The byte every pixel of the image captured at `timestamp` holds.
unsigned char fillOf(uint64_t timestamp) { return static_cast<unsigned char>(timestamp % 251u); }

/// True when all `length` bytes of `data` equal `value`.
bool allBytes(const unsigned char* data, int length, unsigned char value) {
  for (int i = 0; i < length; ++i) {
    if (data[i] != value) return false;
  }
  return true;
}

TEST(TrackedFrameCacheThreaded, BoundStatesNeverSeeRecycledFrames) {
  CameraFrameCache cameras;
  TrackedFrameCache tracked;
  TrackingStateImpl state(cameras);
  std::atomic<bool> stop{false};
  std::atomic<int> storedCount{0};  // tracked frames stored so far

  // Capture: frames whose pixels and timestamp name them.
  std::thread capture([&] {
    std::vector<unsigned char> pixels(kLength);
    for (uint64_t t = 1; !stop.load(std::memory_order_relaxed); ++t) {
      std::fill(pixels.begin(), pixels.end(), fillOf(t));
      cameras.setNewFrame(pixels.data(), kLength, kWidth, kHeight, COLOR_FORMAT_YUV420SP_NV12, t);
    }
  });

  // Tracking: every new camera frame is stored with one trackable named after
  // its timestamp (every third frame with nothing tracked); now and then the
  // tracked-frame cache is cleared, as when tracking stops and starts again.
  std::thread tracking([&] {
    Trackable found;
    found.setEnable(true);
    int lastIndex = -1;
    int stored = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const auto frame = cameras.getLastFrame();
      if (!frame || frame->getFrameIndex() == lastIndex) {
        std::this_thread::yield();
        continue;
      }
      lastIndex = frame->getFrameIndex();
      TrackingResult merged;
      if (lastIndex % 3 != 0) {
        found.setName(std::to_string(frame->getTimestamp()));
        float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        pose[12] = static_cast<float>(frame->getTimestamp() % 1000000u);
        found.setPose(pose);
        merged.addTrackable(&found);
      }
      tracked.setNewData(frame, merged, ViewFlip{(lastIndex & 1) != 0, false});
      merged.clear();
      storedCount.fetch_add(1, std::memory_order_relaxed);
      if (++stored % 97 == 0) tracked.clear();
    }
  });

  // The application's render thread.
  int boundWithTrackables = 0;
  int images = 0;
  int faults = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  for (int round = 0; round < 2000 && std::chrono::steady_clock::now() < deadline; ++round) {
    state.setTrackedFrame(tracked.reserveLastFrame());
    ITrackingResult* result = state.getTrackingResult();
    if (result == nullptr) {
      ++faults;
      continue;
    }
    // What the state shows right after binding.
    const int count = result->getCount();
    const ITrackable* t = count > 0 ? result->getTrackable(0) : nullptr;
    const std::string name = t ? t->getName() : "";
    const float x = t ? t->getPose()[12] : 0.f;

    // Let the tracking thread store more frames than both rings hold, so that
    // both recycle past what is bound, then check nothing changed under us.
    const int storedAtBind = storedCount.load(std::memory_order_relaxed);
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (storedCount.load(std::memory_order_relaxed) <
               storedAtBind + 2 * TrackedFrameCache::MAX_FRAMES &&
           std::chrono::steady_clock::now() < waitUntil) {
      std::this_thread::yield();
    }
    if (result != state.getTrackingResult() || result->getCount() != count) ++faults;
    const TrackedImage* image = state.getImage();
    if (count > 0) {
      ++boundWithTrackables;
      const TrackedFrame* frame = state.getTrackedFrame();
      if (name != t->getName() || x != t->getPose()[12]) ++faults;
      if (frame->getCameraFrame() == nullptr ||
          std::to_string(frame->getCameraFrame()->getTimestamp()) != name) {
        ++faults;
      }
      // The image is the one the trackable was found in.
      if (image == nullptr || std::to_string(image->getTimestamp()) != name) ++faults;
    }
    if (image != nullptr) {
      ++images;
      if (image->getLength() != kLength ||
          !allBytes(image->getData(), kLength, fillOf(image->getTimestamp()))) {
        ++faults;
      }
    }
  }
  stop = true;
  capture.join();
  tracking.join();
  EXPECT_EQ(faults, 0);
  EXPECT_GT(boundWithTrackables, 0);
  EXPECT_GT(images, 0);
}

TEST(TrackedFrameCacheThreaded, FirstUseFromManyThreadsGivesOneInstance) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<TrackedFrameCache*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[static_cast<size_t>(i)] = &TrackedFrameCache::getInstance();
      TrackedFrameCache::getInstance().reserveLastFrame();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace orvexAR
