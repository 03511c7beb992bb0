/*
 * Follows a motion sample from SensorDevice through CameraDevice into the frame that
 * CameraFrameCache holds. A sample is set before the frame it should travel with, and the frame is
 * read back from the cache. All three objects are shared instances, so the test clears the cache
 * at both ends.
 */
#include <orvexAR/CameraDevice.h>
#include <orvexAR/SensorDevice.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/CameraFrameCache.h"

namespace orvexAR {
namespace {

std::vector<float> sensorDataOfLastFrame() {
  const auto frame = CameraFrameCache::getInstance().getLastFrame();
  // With no cached frame the result is empty, so a comparison with a nine-value sample fails
  // instead of reading through null.
  if (!frame) return {};
  return std::vector<float>(frame->getSensorData(),
                            frame->getSensorData() + SensorDevice::SAMPLE_SIZE);
}

TEST(SensorDevice, SampleReachesTheNextFrame) {
  CameraFrameCache::getInstance().clear();
  SensorDevice* sensor = SensorDevice::getInstance();
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(SensorDevice::getInstance(), sensor);
  sensor->start();  // no motion service on this host: nothing happens

  const std::vector<float> first = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<float> second = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  // One byte per gray pixel: 16 * 12 = 192, the length passed with each frame.
  std::vector<unsigned char> pixels(16 * 12, 50);
  CameraDevice* camera = CameraDevice::getInstance();

  sensor->setNewSensorData(first.data());
  ASSERT_TRUE(camera->setNewFrame(pixels.data(), 192, 16, 12, COLOR_FORMAT_GRAY8));
  EXPECT_EQ(sensorDataOfLastFrame(), first);

  // A newer sample goes with the next frame only.
  const auto older = CameraFrameCache::getInstance().getLastFrame();
  sensor->setNewSensorData(second.data());
  // The held frame must keep its own copy of the sample, untouched by the newer one.
  EXPECT_EQ(std::vector<float>(older->getSensorData(), older->getSensorData() + 9), first);
  ASSERT_TRUE(camera->setNewFrame(pixels.data(), 192, 16, 12, COLOR_FORMAT_GRAY8));
  EXPECT_EQ(sensorDataOfLastFrame(), second);

  // A null sample is refused and the previous one stays.
  testing::internal::CaptureStdout();
  sensor->setNewSensorData(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OrvexAR-Native: Motion sample refused: null pointer\n");
  ASSERT_TRUE(camera->setNewFrame(pixels.data(), 192, 16, 12, COLOR_FORMAT_GRAY8));
  EXPECT_EQ(sensorDataOfLastFrame(), second);

  sensor->stop();
  camera->stop();
  CameraFrameCache::getInstance().clear();
}

}  // namespace
}  // namespace orvexAR
