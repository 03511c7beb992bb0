/*
 * Checks iOSCamera over a real controller and a fake capture system: the answers without a device,
 * the focus, zoom and torch controls, and the path of frames into the frame cache. A Rig joins
 * camera and controller, which point at each other. CameraFrameCache is one instance shared by the
 * process, so the tests that read frames from it clear it first. The last test leaves the Rig
 * aside and looks at the camera and sensor objects the process itself provides.
 */
#include "platform/ios/iOSCamera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/device/DeviceModel.h"
#include "platform/ios/iOSSensor.h"
#include "platform/ios/iOSCameraController.h"
#include "runtime/CameraFrameCache.h"
#include "tests/platform/FakeCapture.h"
#include "tests/runtime/CameraDeviceTestSink.h"

namespace orvexAR {
namespace {

/// A camera over a capture system with the given devices; captured frames
/// go to this camera.
struct Rig {
  test::FakeCaptureSystem system;
  test::RecordingSink sink{false};
  // Takes the address of camera before camera is constructed, because the two need each other. The
  // controller's constructor may therefore store this pointer but must not call through it.
  iOSCameraController controller{system, &camera};
  iOSCamera camera{&controller, sink};
};

TEST(iOSCamera, AnswersAsACameraWithoutCaptureHardwareWhenThereIsNoDevice) {
  CameraFrameCache::getInstance().clear();
  Rig rig;
  iOSCamera& camera = rig.camera;
  testing::internal::CaptureStdout();
  // The system has no devices, so index 0 is already out of range. The calls below then show the
  // fallback values, such as -1 for the maximum zoom and 1 for the focal length.
  EXPECT_EQ(camera.start(0, 1280, 720), 1000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OrvexAR-Native: AVCaptureDeviceInput Error\n");
  EXPECT_FALSE(camera.setFocusMode(CameraDevice::FOCUS_MODE_CONTINUOUS_AUTO));
  EXPECT_FALSE(camera.setFocusMode(CameraDevice::FOCUS_MODE_AUTO));
  EXPECT_FALSE(camera.setZoom(2.0f));
  EXPECT_EQ(camera.getMaxZoomValue(), -1.0f);
  EXPECT_FALSE(camera.setFlashLightMode(true));
  EXPECT_EQ(camera.getFocalLength(), 1.0f);
  EXPECT_EQ(camera.getBitsPerPixel(), 0);
  EXPECT_EQ(camera.getPixelFormat(), 0);
  EXPECT_EQ(camera.getWidth(), 0);
  EXPECT_EQ(camera.getHeight(), 0);
  EXPECT_EQ(camera.stop(), 0);  // the base stop still resets the view
  // The list is compared in order, so the steps of the reset must keep their sequence.
  EXPECT_EQ(rig.sink.takeDescribed(),
            (std::vector<std::string>{"flipH off", "flipV off", "calibration cleared", "size 0x0"}));
}

TEST(iOSCamera, FocusZoomAndTorchActOnTheDefaultDevice) {
  Rig rig;
  auto device = std::make_shared<test::FakeCaptureDevice>();
  capture::CaptureFormat format;
  format.width = 640;
  format.height = 480;
  format.videoMaxZoomFactor = 3.0f;
  // The single format is also the source of the maximum zoom of 3 expected below. The camera is
  // never started here: the controls reach the device without a running capture.
  device->formatList = {format};
  rig.system.deviceList = {device};
  iOSCamera& camera = rig.camera;

  EXPECT_TRUE(camera.setFocusMode(CameraDevice::FOCUS_MODE_CONTINUOUS_AUTO));
  EXPECT_TRUE(camera.setFocusMode(CameraDevice::FOCUS_MODE_AUTO));
  // A value outside the two handled modes is refused, and the list below shows that it never
  // reached the device.
  EXPECT_FALSE(camera.setFocusMode(static_cast<CameraDevice::FocusMode>(3)));
  EXPECT_EQ(device->focusSet, (std::vector<capture::FocusMode>{capture::FocusMode::ContinuousAutoFocus,
                                                               capture::FocusMode::AutoFocus}));
  device->continuousFocus = false;
  EXPECT_TRUE(camera.setFocusMode(CameraDevice::FOCUS_MODE_CONTINUOUS_AUTO));  // not applied, still true
  EXPECT_EQ(device->focusSet.size(), 2u);

  // Zoom is applied from 1 up to this maximum. The return value says only that there is a device:
  // out-of-range values and a refused lock also give true, so the recorded list is what shows the
  // effect.
  EXPECT_EQ(camera.getMaxZoomValue(), 3.0f);
  EXPECT_TRUE(camera.setZoom(0.5f));  // below 1: nothing changes
  EXPECT_TRUE(camera.setZoom(3.5f));  // above the maximum: nothing changes
  EXPECT_TRUE(camera.setZoom(2.0f));
  EXPECT_EQ(device->zoomSet, std::vector<float>{2.0f});
  device->lockable = false;
  EXPECT_TRUE(camera.setZoom(1.5f));
  EXPECT_EQ(device->zoomSet.size(), 1u);
  device->lockable = true;

  // Unlike zoom, the torch call does report false when the device cannot do it.
  EXPECT_FALSE(camera.setFlashLightMode(true));  // no torch
  device->torch = true;
  EXPECT_TRUE(camera.setFlashLightMode(true));
  EXPECT_TRUE(camera.setFlashLightMode(false));
  EXPECT_EQ(device->torchSet, (std::vector<capture::TorchMode>{capture::TorchMode::On,
                                                               capture::TorchMode::Off}));
  // Every path above has to give back the lock it took, including those that changed nothing.
  EXPECT_EQ(device->locks.load(), device->unlocks.load());
}

TEST(iOSCamera, CapturedFramesReachTheCacheWithFormatTwo) {
  CameraFrameCache::getInstance().clear();
  Rig rig;
  auto device = std::make_shared<test::FakeCaptureDevice>();
  device->makeFrame = [](int i) {
    return i == 0 ? test::flatSample(640, 480, 640, 640, 1, 2, 3, 77) : capture::SampleBuffer{};
  };
  rig.system.deviceList = {device};
  // Swallows the focus message that a start prints.
  testing::internal::CaptureStdout();
  ASSERT_EQ(rig.camera.start(0, 640, 480), 0);
  testing::internal::GetCapturedStdout();
  std::shared_ptr<const CameraFrame> frame;
  // The frame comes from the capture side while this thread polls. The loop gives up after 2000
  // waits of at least 1 ms, so a lost frame fails the test instead of hanging it.
  for (int i = 0; i < 2000 && !frame; ++i) {
    frame = CameraFrameCache::getInstance().getLastFrame();
    if (!frame) usleep(1000);
  }
  // Stopping comes before the assertion on the frame, which would otherwise leave the test with
  // capture still running.
  EXPECT_EQ(rig.camera.stop(), 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->getLength(), 640 * 480 * 3 / 2);
  EXPECT_EQ(frame->getTimestamp(), 77u);
  // The camera answers with the format of its last frame, while the controller's own
  // getPixelFormat stays 0.
  EXPECT_EQ(rig.camera.getPixelFormat(), 2);
  EXPECT_EQ(rig.camera.getWidth(), 640);
  EXPECT_EQ(rig.camera.getBitsPerPixel(), 0);
  EXPECT_EQ(rig.camera.getFocalLength(), 1.0f);
  CameraFrameCache::getInstance().clear();
}

TEST(iOSCamera, RemembersSizeAndFormatOfTheLastFrame) {
  CameraFrameCache::getInstance().clear();
  Rig rig;
  iOSCamera& camera = rig.camera;
  // 64 * 48 luma bytes and half as many for chroma: 4608 in all.
  std::vector<unsigned char> pixels(64 * 48 * 3 / 2, 7);

  // Pushed frames reach the camera's own frame entries.
  ASSERT_TRUE(camera.setNewFrame(pixels.data(), 64 * 48 * 3 / 2, 64, 48,
                                 COLOR_FORMAT_YUV420SP_NV12));
  EXPECT_EQ(camera.getWidth(), 64);
  EXPECT_EQ(camera.getHeight(), 48);
  EXPECT_EQ(camera.getPixelFormat(), 2);
  EXPECT_EQ(CameraFrameCache::getInstance().getLastFrame()->getLength(), 64 * 48 * 3 / 2);

  // Also a frame without pixels...
  camera.setNewCameraFrameAndTimestamp(nullptr, 0, 32, 24, COLOR_FORMAT_GRAY8, 9);
  // A null pointer with length 0 is accepted as a frame that only carries size and format, so both
  // change.
  EXPECT_EQ(camera.getWidth(), 32);
  EXPECT_EQ(camera.getPixelFormat(), 5);
  // ...but not a refused one.
  testing::internal::CaptureStdout();
  // A 64 x 48 BGRA picture needs 12288 bytes and only 10 are announced, so the frame is refused.
  // The next call returns nothing, so only the unchanged size and format show that it was refused
  // too.
  EXPECT_FALSE(camera.setNewFrameAndTimestamp(pixels.data(), 10, 64, 48, COLOR_FORMAT_BGRA8888, 3));
  camera.setNewCameraFrame(pixels.data(), 10, 64, 48, COLOR_FORMAT_BGRA8888);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(camera.getWidth(), 32);
  EXPECT_EQ(camera.getPixelFormat(), 5);
  CameraFrameCache::getInstance().clear();
}

TEST(iOSCamera, ProcessDevicesExistFromLoadAndAreNamedFromUname) {
  CameraDevice* device = CameraDevice::getInstance();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(CameraDevice::getInstance(), device);
  auto* camera = dynamic_cast<iOSCamera*>(device);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->getDeviceModel(), machineIdentifier());
  EXPECT_EQ(camera->getDeviceName(), deviceNameForMachine(machineIdentifier()));
  // The expected name is fixed only for this machine identifier; elsewhere the checks above
  // compare against the lookup alone.
  if (machineIdentifier() == "x86_64") {
    EXPECT_EQ(camera->getDeviceName(), "Simulator");
    EXPECT_EQ(camera->getCalibrationRowCount(), 0);  // default calibration for every size
  }
  EXPECT_NE(dynamic_cast<iOSSensor*>(SensorDevice::getInstance()), nullptr);
}

}  // namespace
}  // namespace orvexAR
