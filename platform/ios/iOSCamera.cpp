/*
 * Connects the camera interface to the capture controller and to the frame handling of
 * CameraDeviceImpl. Start and stop go to the controller, while focus, zoom and torch fetch the
 * default video device anew on each call and change it inside a lockForConfiguration and
 * unlockForConfiguration pair. Frames go through the base class first, then remember stores their
 * size and format in atomics, which the getters read without a lock. The single instance is
 * created by a static initialiser when the library loads.
 */
#include "platform/ios/iOSCamera.h"

#include <memory>
#include <string>

#include "platform/device/DeviceModel.h"
#include "platform/ios/iOSCameraController.h"

namespace orvexAR {

using capture::CaptureDevice;

iOSCamera::iOSCamera(iOSCameraController* controller) : m_controller(controller) {
  lookUpDeviceName();
}

iOSCamera::iOSCamera(iOSCameraController* controller, CameraProjectionSink& sink)
    : CameraDeviceImpl(sink), m_controller(controller) {
  lookUpDeviceName();
}

void iOSCamera::lookUpDeviceName() {
  const std::string machine = machineIdentifier();
  setDeviceName(deviceNameForMachine(machine).c_str(), machine.c_str());
}

iOSCameraController& iOSCamera::controller() {
  // Resolved at each use and not in the constructor, so creating the camera while the library
  // loads does not reach for the controller singleton.
  return m_controller != nullptr ? *m_controller : *iOSCameraController::getInstance();
}

int iOSCamera::start(int cameraId, int width, int height) {
  return controller().start(cameraId, width, height);
}

int iOSCamera::stop() {
  controller().stop();
  return CameraDeviceImpl::stop();
}

int iOSCamera::getWidth() { return m_lastWidth.load(); }
int iOSCamera::getHeight() { return m_lastHeight.load(); }

bool iOSCamera::setFocusMode(FocusMode mode) {
  std::shared_ptr<CaptureDevice> device = controller().captureSystem().defaultVideoDevice();
  if (!device) return false;
  capture::FocusMode wanted;
  if (mode == FOCUS_MODE_CONTINUOUS_AUTO) {
    wanted = capture::FocusMode::ContinuousAutoFocus;
  } else if (mode == FOCUS_MODE_AUTO) {
    wanted = capture::FocusMode::AutoFocus;
  } else {
    return false;
  }
  // The device is unlocked only if the lock was taken. If the mode is unsupported or another
  // caller holds the lock, nothing changes and the result is still true.
  if (device->isFocusModeSupported(wanted) && device->lockForConfiguration()) {
    device->setFocusMode(wanted);
    device->unlockForConfiguration();
  }
  return true;
}

bool iOSCamera::setZoom(float factor) {
  std::shared_ptr<CaptureDevice> device = controller().captureSystem().defaultVideoDevice();
  if (!device) return false;
  if (device->lockForConfiguration()) {
    // NaN fails both comparisons and leaves the zoom as it is, as does a factor beyond the limit:
    // with a maximum of 4, a request for 5 is ignored, not reduced to 4.
    if (factor >= 1.0f && factor <= capture::activeMaxZoom(*device)) {
      device->setVideoZoomFactor(factor);
    }
    device->unlockForConfiguration();
  }
  return true;
}

float iOSCamera::getMaxZoomValue() {
  std::shared_ptr<CaptureDevice> device = controller().captureSystem().defaultVideoDevice();
  return device ? capture::activeMaxZoom(*device) : -1.0f;
}

bool iOSCamera::setFlashLightMode(bool on) {
  std::shared_ptr<CaptureDevice> device = controller().captureSystem().defaultVideoDevice();
  // The lock comes last in the chain, so none of the early exits leaves the device locked.
  if (!device || !device->hasTorch() || !device->isTorchModeSupported(capture::TorchMode::On) ||
      !device->lockForConfiguration()) {
    return false;
  }
  device->setTorchMode(on ? capture::TorchMode::On : capture::TorchMode::Off);
  device->unlockForConfiguration();
  return true;
}

float iOSCamera::getFocalLength() { return 1.0f; }
int iOSCamera::getBitsPerPixel() { return 0; }
int iOSCamera::getPixelFormat() { return m_lastFormat.load(); }

void iOSCamera::setNewCameraFrame(const unsigned char* pixels, int length, int width, int height,
                                  ColorFormat format) {
  CameraDeviceImpl::setNewCameraFrame(pixels, length, width, height, format);
  remember(pixels, length, width, height, format);
}

void iOSCamera::setNewCameraFrameAndTimestamp(const unsigned char* pixels, int length, int width,
                                              int height, ColorFormat format,
                                              unsigned long long timestamp) {
  CameraDeviceImpl::setNewCameraFrameAndTimestamp(pixels, length, width, height, format,
                                                  timestamp);
  remember(pixels, length, width, height, format);
}

void iOSCamera::remember(const unsigned char* pixels, int length, int width, int height,
                         ColorFormat format) {
  // frameRefusal returns null for an accepted frame. A refused one must not change the values, so
  // the getters keep describing the last accepted frame.
  if (frameRefusal(pixels, length, width, height, format) != nullptr) return;
  if (width < 0 || height < 0) return;  // a frame without pixels and without a size
  m_lastWidth.store(width);
  m_lastHeight.store(height);
  m_lastFormat.store(static_cast<int>(format));
}

CameraDevice* CameraDevice::getInstance() {
  // Never destroyed: capture callbacks, the tracking thread and static
  // destructors may still reach the device while the process exits.
  static iOSCamera* const instance = new iOSCamera();
  return instance;
}

namespace {
/// Creates the camera device while the library loads.
[[maybe_unused]] CameraDevice* const g_cameraDeviceAtLoad = CameraDevice::getInstance();
}  // namespace

}  // namespace orvexAR
