#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ios/iOSSensorController.h"
#include "runtime/CameraFrameCache.h"

namespace orvexAR {
namespace {

// Start, stop and start again on one thread while updates run on the real
// clock, with the sample read from another thread: only one stream ever
// writes the storage, and none after its stop.
TEST(MotionCaptureThreaded, RestartsWhileUpdatesRunAndAReaderPolls) {
  iOSSensorController controller;
  controller.setMotionSource(TurnMotionSource::create(0.3, 1, 0, 3.0));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    float sample[iOSSensorController::SAMPLE_SIZE];
    while (!done.load()) {
      controller.getDeviceMotion(sample);
      for (float v : sample) ASSERT_LE(std::abs(v), 1.0f + 1e-6f);
      reads.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 20; ++round) {
    EXPECT_TRUE(controller.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + round % 15));
    if (round % 3 == 0) controller.stop();
  }
  controller.stop();
  const uint64_t updates = controller.getUpdateCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(controller.getUpdateCount(), updates) << "an update after stop";
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace orvexAR
