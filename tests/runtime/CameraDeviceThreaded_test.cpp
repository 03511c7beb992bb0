#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/CameraDeviceImpl.h"
#include "runtime/CameraFrameCache.h"
#include "tests/runtime/CameraDeviceTestSink.h"

namespace orvexAR {
namespace {

/// Focal length of the calibration file of the test; no table row has it.
constexpr float FILE_FOCAL_LENGTH = 777.0f;

/// Watches the calibrations as they arrive: once the file's calibration is
/// in force, only a cleared calibration may follow it.
class FileCalibrationWatch : public CameraProjectionSink {
 public:
  void setCameraSize(int, int) override {}
  void flipHorizontal(bool) override {}
  void flipVertical(bool) override {}
  void setCalibrationParameter(int width, int height, float fx, float, float, float,
                               const float*) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_calibrations;
    if (width == 0 && height == 0 && fx == 0.0f) {
      m_fileInForce = false;
    } else if (fx == FILE_FOCAL_LENGTH) {
      m_fileInForce = true;
      ++m_fileCalibrations;
    } else if (m_fileInForce) {
      ++m_violations;
    }
  }

  /// Guards the members below.
  std::mutex m_lock;
  bool m_fileInForce = false;
  int m_calibrations = 0;
  int m_fileCalibrations = 0;
  int m_violations = 0;
};

// A frame that saw the internal mode just before a calibration file was
// loaded (or the mode ended) must not put a table calibration over it.
TEST(CameraDeviceThreaded, FramesWhileModesAndFilesChange) {
  CameraFrameCache::getInstance().clear();
  FileCalibrationWatch watch;
  CameraDeviceImpl device(watch);
  device.setDeviceName("iPhone X", "iPhone10,3");
  const std::string path = test::writeTempTextFile("64 48 777 777 32 24");

  std::atomic<bool> done{false};
  std::thread frames([&] {
    std::vector<unsigned char> pixels(64 * 48, 1);
    for (int i = 0; !done.load(); ++i) {
      // Alternating sizes: every frame in the internal mode calibrates.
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
  // Each round opens the window between a frame seeing the internal mode and
  // its calibration, and closes it with a file or the end of the mode.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
    device.stop();
    device.setInternalCalibrationData("internal");
    std::this_thread::yield();
    if (round % 2 == 0) {
      device.setCalibrationData(path.c_str());
    } else {
      device.setInternalCalibrationData("");
    }
    std::this_thread::yield();
  }
  done.store(true);
  frames.join();
  samples.join();

  std::lock_guard<std::mutex> lock(watch.m_lock);
  EXPECT_GT(watch.m_fileCalibrations, 0);
  EXPECT_GT(watch.m_calibrations, watch.m_fileCalibrations);
  EXPECT_EQ(watch.m_violations, 0) << "table calibrations replaced the file's";
  std::remove(path.c_str());
  CameraFrameCache::getInstance().clear();
}

}  // namespace
}  // namespace orvexAR
