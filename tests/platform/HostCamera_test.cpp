/*
 * Checks the camera used where no capture hardware exists: what it answers before a frame has
 * come, what it remembers from pushed frames, and which devices the process sets up by itself. The
 * first two tests build a camera on a recording sink, the last takes the process-wide instances.
 * Pushed frames land in a frame cache shared by the whole process, so the tests that use it clear
 * it first.
 */
#include "platform/device/HostCamera.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device/DeviceModel.h"
#include "platform/ios/iOSSensor.h"
#include "runtime/CameraFrameCache.h"
#include "tests/runtime/CameraDeviceTestSink.h"

namespace orvexAR {
namespace {

TEST(HostCamera, AnswersAsACameraWithoutCaptureHardware) {
  CameraFrameCache::getInstance().clear();
  test::RecordingSink sink(false);
  HostCamera camera(sink);
  testing::internal::CaptureStdout();
  EXPECT_EQ(camera.start(0, 1280, 720), 1000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OrvexAR-Native: AVCaptureDeviceInput Error\n");
  EXPECT_FALSE(camera.setFocusMode(CameraDevice::FOCUS_MODE_CONTINUOUS_AUTO));
  EXPECT_FALSE(camera.setFocusMode(CameraDevice::FOCUS_MODE_AUTO));
  EXPECT_FALSE(camera.setZoom(2.0f));
  EXPECT_EQ(camera.getMaxZoomValue(), -1.0f);
  EXPECT_FALSE(camera.setFlashLightMode(true));
  // No frame has come yet, so size, depth and format are zero and the focal length is 1.
  EXPECT_EQ(camera.getFocalLength(), 1.0f);
  EXPECT_EQ(camera.getBitsPerPixel(), 0);
  EXPECT_EQ(camera.getPixelFormat(), 0);
  EXPECT_EQ(camera.getWidth(), 0);
  EXPECT_EQ(camera.getHeight(), 0);
  EXPECT_EQ(camera.stop(), 0);  // the base stop still resets the view
  // The sink lists the calls in order, so this checks the sequence of the reset as well as its
  // content.
  EXPECT_EQ(sink.takeDescribed(),
            (std::vector<std::string>{"flipH off", "flipV off", "calibration cleared", "size 0x0"}));
}

TEST(HostCamera, RemembersSizeAndFormatOfTheLastFrame) {
  CameraFrameCache::getInstance().clear();
  test::RecordingSink sink(false);
  HostCamera camera(sink);
  std::vector<unsigned char> pixels(64 * 48 * 3 / 2, 7);

  // Pushed frames reach the camera's own frame entries.
  ASSERT_TRUE(camera.setNewFrame(pixels.data(), 64 * 48 * 3 / 2, 64, 48,
                                 COLOR_FORMAT_YUV420SP_NV12));
  EXPECT_EQ(camera.getWidth(), 64);
  EXPECT_EQ(camera.getHeight(), 48);
  EXPECT_EQ(camera.getPixelFormat(), 2);
  // The cache was cleared at the start, so this entry of 4608 bytes comes from the push above.
  EXPECT_EQ(CameraFrameCache::getInstance().getLastFrame()->getLength(), 64 * 48 * 3 / 2);

  // Also a frame without pixels...
  camera.setNewCameraFrameAndTimestamp(nullptr, 0, 32, 24, COLOR_FORMAT_GRAY8, 9);
  EXPECT_EQ(camera.getWidth(), 32);
  EXPECT_EQ(camera.getPixelFormat(), 5);
  // ...but not a refused one.
  testing::internal::CaptureStdout();
  // 64 x 48 BGRA needs 12288 bytes and only 10 are given, so the frame is refused and the earlier
  // values must stay. The second call yields no result to check, so the getters below show its
  // effect.
  EXPECT_FALSE(camera.setNewFrameAndTimestamp(pixels.data(), 10, 64, 48, COLOR_FORMAT_BGRA8888, 3));
  camera.setNewCameraFrame(pixels.data(), 10, 64, 48, COLOR_FORMAT_BGRA8888);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(camera.getWidth(), 32);
  EXPECT_EQ(camera.getPixelFormat(), 5);
  // Leaves no frame behind for other tests in the same process.
  CameraFrameCache::getInstance().clear();
}

TEST(HostCamera, ProcessDevicesExistFromLoadAndAreNamedFromUname) {
  CameraDevice* device = CameraDevice::getInstance();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(CameraDevice::getInstance(), device);
  // getInstance returns the base type; the cast shows which class was installed.
  auto* camera = dynamic_cast<HostCamera*>(device);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->getDeviceModel(), machineIdentifier());
  EXPECT_EQ(camera->getDeviceName(), deviceNameForMachine(machineIdentifier()));
  // The name depends on the machine, so the fixed values are checked only where uname reports
  // x86_64.
  if (machineIdentifier() == "x86_64") {
    EXPECT_EQ(camera->getDeviceName(), "Simulator");
    EXPECT_EQ(camera->getCalibrationRowCount(), 0);  // default calibration for every size
  }
  EXPECT_NE(dynamic_cast<iOSSensor*>(SensorDevice::getInstance()), nullptr);
}

}  // namespace
}  // namespace orvexAR
