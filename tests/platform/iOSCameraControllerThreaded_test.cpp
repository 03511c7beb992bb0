/*
 * Runs the camera controller against a device that streams without pause, to show that start and
 * stop hold up while frames arrive and while two threads call them. FastGraph wires the device,
 * the capture system, the recording camera and the controller together; the tests then check the
 * recorded frames and the device's final state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ios/iOSCameraController.h"
#include "tests/platform/FakeCapture.h"

namespace orvexAR {
namespace {

/// A device that streams frames as fast as it can, changing size every
/// few frames so that the controller re-allocates its frame buffer.
struct FastGraph {
  test::FakeCaptureSystem system;
  std::shared_ptr<test::FakeCaptureDevice> device = std::make_shared<test::FakeCaptureDevice>();
  test::RecordingCamera camera;
  std::unique_ptr<iOSCameraController> controller;
  FastGraph() {
    device->makeFrame = [](int i) {
      // Three large frames alternate with three small ones: 0 to 2 are 640 x 480, 3 to 5 are 352 x
      // 288.
      const bool big = (i / 3) % 2 == 0;
      return test::flatSample(big ? 640 : 352, big ? 480 : 288, big ? 672 : 352, big ? 640 : 384,
                              static_cast<uint8_t>(i), 1, 2, i);
    };
    system.deviceList.push_back(device);
    controller = std::make_unique<iOSCameraController>(system, &camera);
  }
};

int quietStart(iOSCameraController& controller) {
  return controller.start(0, 640, 480);
}

TEST(iOSCameraControllerThreaded, StopWhileFramesFlowNeverWritesAReleasedBuffer) {
  FastGraph g;
  testing::internal::CaptureStdout();
  for (int round = 0; round < 20; ++round) {
    const size_t before = g.camera.frames().size();
    ASSERT_EQ(quietStart(*g.controller), 0);
    ASSERT_TRUE(g.camera.waitForFrames(before + 2));
    g.controller->stop();  // frames are still being offered while it runs
  }
  testing::internal::GetCapturedStdout();
  for (const auto& f : g.camera.frames()) {
    ASSERT_EQ(f.length, f.width * f.height * 3 / 2);
    // Frame i is filled with luma i and stamped i, so frame 300 must start with 44. A mismatch
    // means that picture and stamp come from different frames.
    ASSERT_EQ(static_cast<int>(f.bytes[0]), static_cast<int>(f.timestamp & 0xFF));
  }
}

TEST(iOSCameraControllerThreaded, StartAndStopFromTwoThreads) {
  FastGraph g;
  std::atomic<int> failures{0};
  testing::internal::CaptureStdout();
  auto worker = [&] {
    for (int i = 0; i < 40; ++i) {
      // A start has to return 0 even when the other thread has the camera running already.
      if (quietStart(*g.controller) != 0) failures.fetch_add(1);
      std::this_thread::yield();
      g.controller->stop();
    }
  };
  std::thread a(worker);
  std::thread b(worker);
  a.join();
  b.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(failures.load(), 0);
  // Each thread ends with a stop, so no start can follow the last one.
  EXPECT_FALSE(g.device->isStreaming());
  // Eighty starts are made, but one that meets a running stream need not open another, hence a
  // lower bound.
  EXPECT_GE(g.device->streamStarts.load(), 40);
}

}  // namespace
}  // namespace orvexAR
