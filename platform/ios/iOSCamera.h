#pragma once
// The platform camera device: CameraDevice::getInstance() returns the one
// iOSCamera, made while the library loads and never destroyed.
//
// It names the device from the machine identifier (DeviceModel.h), which
// selects the device's rows of the built-in calibration table; start() and
// stop() run the capture controller; focus, zoom and torch act on the
// default video device of the controller's capture system and answer as for
// a device without a camera when there is none. Frames, captured or pushed by
// the application, flow through the base class.
//
// Threading: as CameraDeviceImpl. The last frame's size and format are
// atomics written by whichever thread delivers a frame.

#include <atomic>

#include "runtime/CameraDeviceImpl.h"

namespace orvexAR {

class iOSCameraController;

class iOSCamera final : public CameraDeviceImpl {
 public:
  /// Start result when capture cannot be set up.
  static constexpr int START_CAPTURE_FAILED = 1000;

  /// Runs `controller` (null: iOSCameraController::getInstance()); names the
  /// device from uname's machine field.
  explicit iOSCamera(iOSCameraController* controller = nullptr);
  /// The same, writing into `sink` (tests).
  iOSCamera(iOSCameraController* controller, CameraProjectionSink& sink);

  /// The controller's start: 0, 101, 102 or 1000.
  int start(int cameraId, int width, int height) override;
  /// The controller's stop, then CameraDeviceImpl::stop() (un-flips, clears
  /// the calibration state); 0.
  int stop() override;
  /// Size of the last frame handed to this device; 0 before the first.
  int getWidth() override;
  int getHeight() override;
  /// Modes 1 (continuous) and 2 (one-shot) are applied when the default
  /// video device supports them and can be locked; true for those modes
  /// whenever a device exists. False without a device or for other modes.
  bool setFocusMode(FocusMode mode) override;
  /// Applies 1 <= factor <= getMaxZoomValue() when the device can be locked;
  /// true whenever a device exists.
  bool setZoom(float factor) override;
  /// The active format's maximum zoom factor; -1 without a device.
  float getMaxZoomValue() override;
  /// True when a torch was switched; false without device or torch.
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
  iOSCameraController& controller();

  /// The capture controller; null: iOSCameraController::getInstance().
  iOSCameraController* const m_controller;
  /// Size and colour format of the last frame; 0 until the first.
  std::atomic<int> m_lastWidth{0};
  std::atomic<int> m_lastHeight{0};
  std::atomic<int> m_lastFormat{0};
};

}  // namespace orvexAR
