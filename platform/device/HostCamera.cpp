/*
 * Answers the camera interface with fixed values and remembers the shape of the frames the
 * application pushes. Each push runs the base class operation first and then remember(), which
 * stores width, height and format in the atomics that the getters read back. The device name is
 * set during construction, and the shared instance is constructed while the library loads.
 */
#include "platform/device/HostCamera.h"

#include <string>

#include "foundation/util/Log.h"
#include "platform/device/DeviceModel.h"

namespace orvexAR {

HostCamera::HostCamera() { lookUpDeviceName(); }

HostCamera::HostCamera(CameraProjectionSink& sink) : CameraDeviceImpl(sink) { lookUpDeviceName(); }

void HostCamera::lookUpDeviceName() {
  const std::string machine = machineIdentifier();
  // The name is a temporary string that lives until the end of this statement, so its pointer is
  // good only for the duration of the call.
  setDeviceName(deviceNameForMachine(machine).c_str(), machine.c_str());
}

// The requested camera and size are ignored and no member changes, so the getters keep describing
// the last pushed frame.
int HostCamera::start(int, int, int) {
  logLine("AVCaptureDeviceInput Error");
  return START_CAPTURE_FAILED;
}

int HostCamera::stop() { return CameraDeviceImpl::stop(); }

int HostCamera::getWidth() { return m_lastWidth.load(); }
int HostCamera::getHeight() { return m_lastHeight.load(); }

bool HostCamera::setFocusMode(FocusMode) { return false; }
bool HostCamera::setZoom(float) { return false; }
float HostCamera::getMaxZoomValue() { return -1.0f; }
bool HostCamera::setFlashLightMode(bool) { return false; }

float HostCamera::getFocalLength() { return 1.0f; }
int HostCamera::getBitsPerPixel() { return 0; }
int HostCamera::getPixelFormat() { return m_lastFormat.load(); }

void HostCamera::setNewCameraFrame(const unsigned char* pixels, int length, int width,
                                   int height, ColorFormat format) {
  CameraDeviceImpl::setNewCameraFrame(pixels, length, width, height, format);
  remember(pixels, length, width, height, format);
}

void HostCamera::setNewCameraFrameAndTimestamp(const unsigned char* pixels, int length,
                                               int width, int height, ColorFormat format,
                                               unsigned long long timestamp) {
  CameraDeviceImpl::setNewCameraFrameAndTimestamp(pixels, length, width, height, format,
                                                  timestamp);
  remember(pixels, length, width, height, format);
}

// A refused frame leaves all three values as they were, so the getters still describe the last
// accepted one. A size of 0 that passes the check is stored; only negative sizes are dropped.
void HostCamera::remember(const unsigned char* pixels, int length, int width, int height,
                          ColorFormat format) {
  if (frameRefusal(pixels, length, width, height, format) != nullptr) return;
  if (width < 0 || height < 0) return;  // a frame without pixels and without a size
  m_lastWidth.store(width);
  m_lastHeight.store(height);
  m_lastFormat.store(static_cast<int>(format));
}

// The local static is built once, by whichever call comes first, even when threads race. The
// constant below makes that call at load time, and an earlier call from another static initialiser
// would simply build the instance sooner.
CameraDevice* CameraDevice::getInstance() {
  // Never destroyed: capture callbacks, the tracking thread and static
  // destructors may still reach the device while the process exits.
  static HostCamera* const instance = new HostCamera();
  return instance;
}

namespace {
/// Creates the camera device while the library loads.
[[maybe_unused]] CameraDevice* const g_cameraDeviceAtLoad = CameraDevice::getInstance();
}  // namespace

}  // namespace orvexAR
