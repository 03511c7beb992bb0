#pragma once
// The platform camera device of this host, which has no capture hardware:
// CameraDevice::getInstance() returns the one HostCamera.
//
// It names the device from the machine identifier (DeviceModel.h) when the
// library loads, which selects the device's rows of the built-in calibration
// table; start() reports that capture cannot be set up, the hardware controls
// answer as for a device without a camera, and frames pushed by the
// application flow through the base class as on any platform.
//
// Threading: as CameraDeviceImpl. The last frame's size and format are
// atomics written by whichever thread delivers a frame.

#include <atomic>

#include "runtime/CameraDeviceImpl.h"

namespace orvexAR {

class HostCamera final : public CameraDeviceImpl {
 public:
  /// Start result when capture cannot be set up.
  static constexpr int START_CAPTURE_FAILED = 1000;

  /// Names the device from uname's machine field.
  HostCamera();
  /// The same, writing into `sink` (tests).
  explicit HostCamera(CameraProjectionSink& sink);

  /// START_CAPTURE_FAILED, with a diagnostic line: there is no camera.
  int start(int cameraId, int width, int height) override;
  /// CameraDeviceImpl::stop(): un-flips, clears the calibration state; 0.
  int stop() override;
  /// Size of the last frame handed to this device; 0 before the first.
  int getWidth() override;
  int getHeight() override;
  /// No camera: false, false, -1, false.
  bool setFocusMode(FocusMode mode) override;
  bool setZoom(float factor) override;
  float getMaxZoomValue() override;
  bool setFlashLightMode(bool on) override;
  /// 1, 0, and the colour format of the last frame (0 before the first).
  float getFocalLength() override;
  int getBitsPerPixel() override;
  int getPixelFormat() override;
  /// The base operation, then remembers width, height and format of every
  /// frame that was not refused (also of one without pixels).
  void setNewCameraFrame(const unsigned char* pixels, int length, int width, int height,
                         ColorFormat format) override;
  void setNewCameraFrameAndTimestamp(const unsigned char* pixels, int length, int width,
                                     int height, ColorFormat format,
                                     unsigned long long timestamp) override;

 private:
  void lookUpDeviceName();
  void remember(const unsigned char* pixels, int length, int width, int height,
                ColorFormat format);

  /// Size and colour format of the last frame; 0 until the first.
  std::atomic<int> m_lastWidth{0};
  std::atomic<int> m_lastHeight{0};
  std::atomic<int> m_lastFormat{0};
};

}  // namespace orvexAR
