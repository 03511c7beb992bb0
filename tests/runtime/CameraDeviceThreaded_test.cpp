#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CameraDeviceImpl.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/SensorDeviceImpl.h"
#include "tests/runtime/CameraDeviceTestSink.h"

namespace orvexAR {
namespace {

// A file calibration is never followed by a table calibration until the
// calibration is cleared, whatever the frame thread does meanwhile.
TEST(CameraDeviceThreaded, FramesWhileModesAndFilesChange) {
  CameraFrameCache::getInstance().clear();
  test::RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  device.setDeviceName("iPhone X", "iPhone10,3");
  const std::string path = test::writeTempTextFile("64 48 777 777 32 24");

  std::atomic<bool> done{false};
  std::thread frames([&] {
    std::vector<unsigned char> pixels(64 * 48, 1);
    for (int i = 0; !done.load() || i < 200; ++i) {
      const int width = (i % 2) ? 64 : 32;
      const int height = (i % 2) ? 48 : 24;
      device.setNewFrame(pixels.data(), width * height, width, height, COLOR_FORMAT_GRAY8);
      (void)device.getWidth();
    }
  });
  std::thread samples([&] {
    const float sample[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    while (!done.load()) CameraFrameCache::getInstance().setNewSensorData(sample);
  });
  for (int round = 0; round < 100; ++round) {
    device.setInternalCalibrationData("internal");
    if (round % 3 == 0) device.setCalibrationData(path.c_str());
    if (round % 5 == 0) device.setInternalCalibrationData("");
    if (round % 7 == 0) device.stop();
    std::this_thread::yield();
  }
  done.store(true);
  frames.join();
  samples.join();

  bool fileInForce = false;
  for (const test::SinkCall& call : sink.calls()) {
    if (call.kind != test::SinkCall::CALIBRATION) continue;
    if (call.isClearedCalibration()) {
      fileInForce = false;
    } else if (call.fx == 777.0f) {
      fileInForce = true;
    } else {
      EXPECT_FALSE(fileInForce) << "a table calibration replaced the file's";
    }
  }
  std::remove(path.c_str());
  CameraFrameCache::getInstance().clear();
}

}  // namespace
}  // namespace orvexAR
