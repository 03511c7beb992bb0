#include "runtime/CameraFrameCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ColorFormat.h"

namespace orvexAR {
namespace {

constexpr int W = 8;
constexpr int H = 4;

/// A gray W x H image whose every byte is `value`.
std::vector<unsigned char> grayImage(unsigned char value, int width = W, int height = H) {
  return std::vector<unsigned char>(static_cast<size_t>(width) * height, value);
}

bool push(CameraFrameCache& cache, const std::vector<unsigned char>& pixels, int width = W,
          int height = H, ColorFormat format = COLOR_FORMAT_GRAY8, uint64_t timestamp = 0) {
  return cache.setNewFrame(pixels.data(), static_cast<int>(pixels.size()), width, height,
                           format, timestamp);
}

TEST(ColorFormat, TypesAndByteSizes) {
  struct Row {
    int format;
    ColorType type;
    uint64_t bytes5x3;
  };
  // 5 x 3 = 15 pixels; 4:2:0 is (15 * 3) / 2 = 22 by integer division.
  const Row rows[] = {
      {0, COLOR_TYPE_NONE, 0},  {1, COLOR_TYPE_RGB, 45},    {2, COLOR_TYPE_YUV420, 22},
      {3, COLOR_TYPE_YUV420, 22}, {4, COLOR_TYPE_YUV420, 22}, {5, COLOR_TYPE_GRAY, 15},
      {6, COLOR_TYPE_RGBA, 60}, {7, COLOR_TYPE_NONE, 0},    {-1, COLOR_TYPE_NONE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(colorTypeOf(row.format), row.type);
    EXPECT_EQ(isKnownColorFormat(row.format), row.type != COLOR_TYPE_NONE);
    EXPECT_EQ(colorFormatByteSize(row.format, 5, 3), row.bytes5x3);
    EXPECT_EQ(colorFormatByteSize(row.format, 0, 3), 0u);
    EXPECT_EQ(colorFormatByteSize(row.format, 5, -3), 0u);
  }
  EXPECT_EQ(colorFormatByteSize(COLOR_FORMAT_YUV420SP_NV12, 640, 480), 460800u);
  // No overflow for the largest int sizes.
  EXPECT_EQ(colorFormatByteSize(COLOR_FORMAT_BGRA8888, 2147483647, 2147483647),
            4u * 2147483647ull * 2147483647ull);
}

TEST(CameraFrameCache, EmptyCacheAndProcessWideInstance) {
  CameraFrameCache cache;
  EXPECT_EQ(cache.getLastFrame(), nullptr);
  EXPECT_EQ(cache.getFrameCount(), 0);
  EXPECT_EQ(&CameraFrameCache::getInstance(), &CameraFrameCache::getInstance());
}

TEST(CameraFrameCache, StoresACopyWithTheCallersValues) {
  CameraFrameCache cache;
  std::vector<unsigned char> pixels(W * H * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  ASSERT_TRUE(push(cache, pixels, W, H, COLOR_FORMAT_BGRA8888, 123456789012345ull));
  const std::vector<unsigned char> expected = pixels;
  pixels.assign(pixels.size(), 0);  // the cache holds its own copy

  auto frame = cache.getLastFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->getFrameIndex(), 1);
  EXPECT_EQ(frame->getWidth(), W);
  EXPECT_EQ(frame->getHeight(), H);
  EXPECT_EQ(frame->getFormat(), COLOR_FORMAT_BGRA8888);
  EXPECT_EQ(frame->getTimestamp(), 123456789012345ull);
  ASSERT_EQ(frame->getLength(), W * H * 4);
  EXPECT_EQ(std::vector<unsigned char>(frame->getData(), frame->getData() + frame->getLength()),
            expected);
}

// Fifteen frames, then every new image refills the oldest frame in place
// and becomes the newest, without a new pixel buffer.
TEST(CameraFrameCache, RingRecyclesTheOldestFrameInOrder) {
  CameraFrameCache cache;
  std::vector<const CameraFrame*> frames;
  std::vector<const unsigned char*> buffers;
  for (int i = 1; i <= CameraFrameCache::MAX_FRAMES; ++i) {
    ASSERT_TRUE(push(cache, grayImage(static_cast<unsigned char>(i))));
    auto frame = cache.getLastFrame();
    EXPECT_EQ(frame->getFrameIndex(), i);
    frames.push_back(frame.get());
    buffers.push_back(frame->getData());
  }
  EXPECT_EQ(cache.getFrameCount(), 15);

  for (int i = 16; i <= 45; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(push(cache, grayImage(static_cast<unsigned char>(i))));
    auto frame = cache.getLastFrame();
    const size_t slot = static_cast<size_t>((i - 1) % 15);
    EXPECT_EQ(frame.get(), frames[slot]);
    EXPECT_EQ(frame->getData(), buffers[slot]);
    EXPECT_EQ(frame->getFrameIndex(), i);
    EXPECT_EQ(frame->getData()[0], static_cast<unsigned char>(i));
    EXPECT_EQ(cache.getFrameCount(), 15);
  }
}

// A frame someone still holds is never refilled: it leaves the ring and a
// new frame takes its place.
TEST(CameraFrameCache, HeldFrameIsNeitherRefilledNorFreed) {
  CameraFrameCache cache;
  ASSERT_TRUE(push(cache, grayImage(1)));
  std::shared_ptr<const CameraFrame> held = cache.getLastFrame();
  std::shared_ptr<const CameraFrame> copy = held;  // copies of a handle hold it too
  held.reset();
  for (int i = 2; i <= 40; ++i) ASSERT_TRUE(push(cache, grayImage(static_cast<unsigned char>(i))));
  EXPECT_EQ(cache.getFrameCount(), 15);
  EXPECT_EQ(copy->getFrameIndex(), 1);
  EXPECT_EQ(grayImage(1), std::vector<unsigned char>(copy->getData(),
                                                     copy->getData() + copy->getLength()));
  EXPECT_NE(cache.getLastFrame().get(), copy.get());

  cache.clear();
  EXPECT_EQ(copy->getData()[W * H - 1], 1);  // still valid after a clear

  // Once released, frames are reused again.
  copy.reset();
  for (int i = 1; i <= 15; ++i) ASSERT_TRUE(push(cache, grayImage(7)));
  const CameraFrame* oldest = nullptr;
  {
    // The frame of index 1 is the oldest; the next push refills it.
    ASSERT_TRUE(push(cache, grayImage(8)));
    oldest = cache.getLastFrame().get();
  }
  ASSERT_TRUE(push(cache, grayImage(9)));
  EXPECT_NE(cache.getLastFrame().get(), oldest);
  EXPECT_EQ(cache.getLastFrame()->getFrameIndex(), 17);
}

// Trackers keep the newest frames they tracked (the tracked-frame cache
// holds 15), so the oldest frame of the ring is usually held: capture then
// reuses frames that were let go instead of allocating new ones, and never
// touches a frame that is still held.
TEST(CameraFrameCache, SteadyTrackingReusesReleasedFrames) {
  CameraFrameCache cache;
  std::deque<std::shared_ptr<const CameraFrame>> tracked;
  int warmedUp = 0;
  for (int i = 1; i <= 300; ++i) {
    ASSERT_TRUE(push(cache, grayImage(static_cast<unsigned char>(i))));
    tracked.push_back(cache.getLastFrame());
    if (tracked.size() > 15) tracked.pop_front();
    for (const auto& frame : tracked) {
      ASSERT_EQ(frame->getData()[0], static_cast<unsigned char>(frame->getFrameIndex()))
          << "a held frame was refilled";
    }
    if (i == 60) warmedUp = cache.getAllocationCount();
  }
  EXPECT_LE(warmedUp, 2 * CameraFrameCache::MAX_FRAMES + 1);
  EXPECT_EQ(cache.getAllocationCount(), warmedUp) << "steady capture allocates no frames";

  // Frames that are never let go are not reused: each store allocates.
  CameraFrameCache keeping;
  std::vector<std::shared_ptr<const CameraFrame>> kept;
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(push(keeping, grayImage(static_cast<unsigned char>(i))));
    kept.push_back(keeping.getLastFrame());
  }
  EXPECT_EQ(keeping.getAllocationCount(), 40);
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(kept[static_cast<size_t>(i - 1)]->getData()[0], i);
}

TEST(CameraFrameCache, NewByteLengthEmptiesTheCache) {
  CameraFrameCache cache;
  const std::vector<unsigned char> nv12(640 * 480 * 3 / 2, 50);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(push(cache, nv12, 640, 480, COLOR_FORMAT_YUV420SP_NV12));
  EXPECT_EQ(cache.getFrameCount(), 3);

  ASSERT_TRUE(push(cache, grayImage(9, 640, 480), 640, 480, COLOR_FORMAT_GRAY8));
  EXPECT_EQ(cache.getFrameCount(), 1);
  EXPECT_EQ(cache.getLastFrame()->getFrameIndex(), 1);
  EXPECT_EQ(cache.getLastFrame()->getLength(), 307200);
}

TEST(CameraFrameCache, SameByteLengthOtherShapeKeepsTheFrames) {
  CameraFrameCache cache;
  const std::vector<unsigned char> landscape(640 * 480, 1);
  const std::vector<unsigned char> portrait(480 * 640, 2);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(push(cache, landscape, 640, 480));
  ASSERT_TRUE(push(cache, portrait, 480, 640));
  EXPECT_EQ(cache.getFrameCount(), 15);
  auto frame = cache.getLastFrame();
  EXPECT_EQ(frame->getFrameIndex(), 16);
  EXPECT_EQ(frame->getWidth(), 480);
  EXPECT_EQ(frame->getHeight(), 640);
  EXPECT_EQ(frame->getData()[0], 2);
}

TEST(CameraFrameCache, FramesCarryACopyOfTheLatestMotionSample) {
  CameraFrameCache cache;
  ASSERT_TRUE(push(cache, grayImage(1)));
  auto before = cache.getLastFrame();
  EXPECT_EQ(before->getSensorData()[0], CameraFrame::NO_SENSOR_DATA);

  float sample[9] = {0.f, 1.f, 0.f, -1.f, 0.f, 0.f, 0.f, 0.f, 1.f};
  cache.setNewSensorData(sample);
  ASSERT_TRUE(push(cache, grayImage(2)));
  sample[0] = 42.f;  // the cache copied the sample
  ASSERT_TRUE(push(cache, grayImage(3)));
  auto after = cache.getLastFrame();
  const float expected[9] = {0.f, 1.f, 0.f, -1.f, 0.f, 0.f, 0.f, 0.f, 1.f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(after->getSensorData()[i], expected[i]) << i;
  EXPECT_EQ(before->getSensorData()[0], CameraFrame::NO_SENSOR_DATA);
  cache.setNewSensorData(nullptr);  // ignored
  ASSERT_TRUE(push(cache, grayImage(4)));
  EXPECT_EQ(cache.getLastFrame()->getSensorData()[3], -1.f);
}

TEST(CameraFrameCache, ClearRestartsTheIndex) {
  CameraFrameCache cache;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(push(cache, grayImage(1)));
  cache.clear();
  EXPECT_EQ(cache.getLastFrame(), nullptr);
  EXPECT_EQ(cache.getFrameCount(), 0);
  ASSERT_TRUE(push(cache, grayImage(2)));
  EXPECT_EQ(cache.getLastFrame()->getFrameIndex(), 1);
}

// Wrongly sized or described buffers are refused with a diagnostic line,
// and nothing is stored (the frame counter does not move).
TEST(CameraFrameCache, RefusesBadFrames) {
  struct Case {
    const char* what;
    bool nullPixels;
    int length, width, height, format;
  };
  const Case cases[] = {
      {"null pixels", true, 64, 8, 8, COLOR_FORMAT_GRAY8},
      {"zero width", false, 64, 0, 8, COLOR_FORMAT_GRAY8},
      {"zero height", false, 64, 8, 0, COLOR_FORMAT_GRAY8},
      {"negative width", false, 64, -8, -8, COLOR_FORMAT_GRAY8},
      {"negative length", false, -1, 8, 8, COLOR_FORMAT_GRAY8},
      {"format 0", false, 256, 8, 8, 0},
      {"format 7", false, 256, 8, 8, 7},
      {"short gray", false, 63, 8, 8, COLOR_FORMAT_GRAY8},
      {"short rgb", false, 191, 8, 8, COLOR_FORMAT_BGR888},
      {"short 4:2:0", false, 460799, 640, 480, COLOR_FORMAT_YUV420SP_NV12},
      {"short odd 4:2:0", false, 21, 5, 3, COLOR_FORMAT_YUV420P},
      {"short rgba", false, 255, 8, 8, COLOR_FORMAT_BGRA8888},
      {"length of the wrong format", false, 96, 8, 8, COLOR_FORMAT_BGRA8888},
  };
  CameraFrameCache cache;
  ASSERT_TRUE(push(cache, grayImage(1)));
  const std::vector<unsigned char> buffer(460800, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    const bool stored =
        cache.setNewFrame(c.nullPixels ? nullptr : buffer.data(), c.length, c.width, c.height,
                          static_cast<ColorFormat>(c.format), 5);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(stored);
    EXPECT_EQ(out.rfind("OrvexAR-Native: ", 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_EQ(cache.getFrameCount(), 1);
    EXPECT_EQ(cache.getLastFrame()->getFrameIndex(), 1);
  }
  // Exact sizes, and longer buffers (row padding), are accepted.
  EXPECT_TRUE(cache.setNewFrame(buffer.data(), 22, 5, 3, COLOR_FORMAT_YUV420P));
  EXPECT_TRUE(cache.setNewFrame(buffer.data(), 100, 5, 3, COLOR_FORMAT_YUV420P));
  EXPECT_EQ(cache.getLastFrame()->getLength(), 100);
}

// The cache outlives every static object: one destroyed at exit after the
// cache's first use can still push, read and clear, and the exit is clean
// (no use after free, no leak report).
TEST(CameraFrameCacheDeathTest, UsableFromStaticDestructorsAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct ExitUser {
          ~ExitUser() {
            CameraFrameCache& cache = CameraFrameCache::getInstance();
            const std::vector<unsigned char> pixels(W * H, 4);
            if (!cache.setNewFrame(pixels.data(), W * H, W, H, COLOR_FORMAT_GRAY8)) std::abort();
            if (cache.getLastFrame()->getData()[0] != 4) std::abort();
            cache.clear();
          }
        };
        static ExitUser user;  // constructed before the cache, destroyed after it would be
        const std::vector<unsigned char> pixels(W * H, 1);
        CameraFrameCache::getInstance().setNewFrame(pixels.data(), W * H, W, H,
                                                    COLOR_FORMAT_GRAY8);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(CameraFrameCacheThreaded, FirstCallsFromTwoThreadsShareOneInstance) {
  CameraFrameCache* seen[2] = {nullptr, nullptr};
  std::thread a([&] { seen[0] = &CameraFrameCache::getInstance(); });
  std::thread b([&] { seen[1] = &CameraFrameCache::getInstance(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
}

// A capture thread pushes frames and a sensor thread samples while a reader
// holds up to 20 frames at a time: a held frame never changes, indexes never
// go back, and every frame carries one whole sample. The two threads keep
// pace (one read per 8 frames, a batch ahead at most), so held frames are
// overtaken by newer ones many times over.
TEST(CameraFrameCacheThreaded, PushAndReadWhileHolding) {
  CameraFrameCache cache;
  constexpr int PUSHES = 4000;
  constexpr int PER_READ = 8;
  constexpr int FW = 16;
  constexpr int FH = 12;
  std::atomic<bool> done{false};
  std::atomic<int> pushed{0};
  std::atomic<int> reads{0};

  std::thread sensor([&] {
    for (int k = 0; !done.load(); ++k) {
      float sample[9];
      for (float& v : sample) v = static_cast<float>(k % 1000);
      cache.setNewSensorData(sample);
      std::this_thread::yield();
    }
  });
  std::thread capture([&] {
    std::vector<unsigned char> pixels(FW * FH);
    for (int i = 1; i <= PUSHES; ++i) {
      pixels.assign(pixels.size(), static_cast<unsigned char>(i));
      if (!cache.setNewFrame(pixels.data(), FW * FH, FW, FH, COLOR_FORMAT_GRAY8,
                             static_cast<uint64_t>(i))) {
        ADD_FAILURE() << "frame " << i << " refused";
      }
      pushed.store(i);
      if (i % PER_READ == 0) {
        while (reads.load() < i / PER_READ - 1) std::this_thread::yield();
      }
    }
  });

  struct Held {
    std::shared_ptr<const CameraFrame> frame;
    int index;
    unsigned char value;
  };
  auto unchanged = [&](const Held& h) {
    const CameraFrame& f = *h.frame;
    if (f.getFrameIndex() != h.index || f.getTimestamp() != static_cast<uint64_t>(h.index) ||
        f.getLength() != FW * FH)
      return false;
    for (int p = 0; p < f.getLength(); ++p)
      if (f.getData()[p] != h.value) return false;
    return true;
  };
  std::deque<Held> held;
  int lastIndex = 0;
  int failures = 0;
  for (int k = 1; k <= PUSHES / PER_READ; ++k) {
    while (pushed.load() < k * PER_READ) std::this_thread::yield();
    auto frame = cache.getLastFrame();
    ASSERT_NE(frame, nullptr);
    const int index = frame->getFrameIndex();
    if (index < lastIndex) ++failures;
    lastIndex = index;
    const float* s = frame->getSensorData();
    for (int i = 1; i < 9; ++i)
      if (s[0] != CameraFrame::NO_SENSOR_DATA && s[i] != s[0]) ++failures;
    held.push_back({frame, index, static_cast<unsigned char>(index)});
    for (const Held& h : held)
      if (!unchanged(h)) ++failures;
    if (held.size() > 20) held.pop_front();
    reads.store(k);
  }
  capture.join();
  done.store(true);
  sensor.join();
  for (const Held& h : held)
    if (!unchanged(h)) ++failures;
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace orvexAR
