/*
 * Takes camera frames pushed in by the application, checks them, stores them in the shared
 * CameraFrameCache and reports their size and calibration to a projection sink. Calibration comes
 * either from a file or, in the internal mode, from device table rows chosen by frame size, with a
 * computed default when no row fits; a loaded file shuts the internal mode out. m_calibrationLock
 * guards the device names, the rows and every calibration change, while the atomic flags and last
 * size let a frame of unchanged size pass without locking. Methods ending in Locked expect the
 * caller to hold that lock.
 */
#include "runtime/CameraDeviceImpl.h"

#include <algorithm>
#include <array>

#include "foundation/Configuration.h"
#include "foundation/util/Log.h"
#include "runtime/CameraDeviceCalibrationFile.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/ColorFormat.h"
#include "runtime/ProjectionMatrix.h"

namespace orvexAR {
namespace {

const float NO_DISTORTION[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

void logRefusedFrame(const char* reason, int length, int width, int height, int format) {
  logLine("Camera frame refused: %s (length %d, %d x %d, format %d)", reason, length, width,
          height, format);
}

}  // namespace

CameraDeviceImpl::CameraDeviceImpl() : CameraDeviceImpl(CameraProjectionSink::projectionMatrix()) {}

// The sink is kept by reference, so it must outlive this device.
CameraDeviceImpl::CameraDeviceImpl(CameraProjectionSink& sink) : m_sink(sink) {}

// The cache is a process-wide singleton, so its frame would otherwise stay behind after the device
// is gone.
CameraDeviceImpl::~CameraDeviceImpl() { CameraFrameCache::getInstance().clear(); }

// Opens no camera: the request is only recorded, and the result is 0 whatever the arguments.
int CameraDeviceImpl::start(int cameraId, int width, int height) {
  m_cameraId.store(cameraId);
  m_requestedWidth.store(width);
  m_requestedHeight.store(height);
  return 0;
}

int CameraDeviceImpl::stop() {
  flipVideo(FLIP_HORIZONTAL, false);
  flipVideo(FLIP_VERTICAL, false);
  std::lock_guard<std::mutex> lock(m_calibrationLock);
  // Forgetting the last size makes the next frame calibrate again after a restart, even when its
  // size has not changed.
  m_lastCalibratedSize.store(0);
  m_internalCalibration.store(false);
  m_calibrationFileLoaded.store(false);
  clearCalibrationLocked();
  m_sink.setCameraSize(0, 0);
  return 0;
}

// Reports the size of the last cached frame, not the one requested in start, and 0 while the cache
// is empty. The local frame handle keeps both reads on the same frame.
int CameraDeviceImpl::getWidth() {
  const auto frame = CameraFrameCache::getInstance().getLastFrame();
  return frame ? frame->getWidth() : 0;
}

int CameraDeviceImpl::getHeight() {
  const auto frame = CameraFrameCache::getInstance().getLastFrame();
  return frame ? frame->getHeight() : 0;
}

bool CameraDeviceImpl::setFocusMode(FocusMode) { return false; }
bool CameraDeviceImpl::setZoom(float) { return false; }
// The device controls are refused in this class, and -1 takes the place of a zoom limit.
float CameraDeviceImpl::getMaxZoomValue() { return -1.0f; }
bool CameraDeviceImpl::setFlashLightMode(bool) { return false; }
bool CameraDeviceImpl::setAutoWhiteBalanceLock(bool) { return false; }

void CameraDeviceImpl::flipVideo(FlipDirection direction, bool on) {
  switch (direction) {
    case FLIP_HORIZONTAL: m_sink.flipHorizontal(on); break;
    case FLIP_VERTICAL: m_sink.flipVertical(on); break;
    default: break;
  }
}

// The flags are read from ProjectionMatrix, whereas flipVideo writes to the sink, so the two agree
// only when the sink forwards there.
bool CameraDeviceImpl::isVideoFlipped(FlipDirection direction) {
  switch (direction) {
    case FLIP_HORIZONTAL: return ProjectionMatrix::getInstance().getIsFlipHorizontal();
    case FLIP_VERTICAL: return ProjectionMatrix::getInstance().getIsFlipVertical();
    default: return false;
  }
}

std::string CameraDeviceImpl::getParam(const char*) { return std::string(); }
std::vector<std::string> CameraDeviceImpl::getParamList() { return {}; }
bool CameraDeviceImpl::setParam(const char*, bool) { return false; }
bool CameraDeviceImpl::setParam(const char*, int) { return false; }
bool CameraDeviceImpl::setParam(const char*, int, int) { return false; }
bool CameraDeviceImpl::setParam(const char*, const char*) { return false; }

bool CameraDeviceImpl::setCalibrationData(const char* path) {
  // The file is read before the lock is taken: frames keep flowing meanwhile.
  OrvexCalibrationData data;
  std::string reason;
  const bool ok = readCalibrationFile(path, data, reason);

  std::lock_guard<std::mutex> lock(m_calibrationLock);
  // The old calibration is dropped before the outcome is looked at, so a failed read also ends the
  // previous one. The internal mode is left as it was in that case, and if it is on, the next
  // frame calibrates from the table again.
  m_lastCalibratedSize.store(0);
  clearCalibrationLocked();
  if (!ok) {
    m_calibrationFileLoaded.store(false);
    logLine("Fail to read calibration file : %s (%s)", path ? path : "(null)", reason.c_str());
    return false;
  }
  m_sink.setCalibrationParameter(data.width, data.height, static_cast<float>(data.fx),
                                 static_cast<float>(data.fy), static_cast<float>(data.px),
                                 static_cast<float>(data.py), data.distortion);
  // Both flags change under the lock, and calibrateForFrame checks them again under it, so a frame
  // already on its way cannot overwrite the file's values.
  m_calibrationFileLoaded.store(true);
  m_internalCalibration.store(false);
  return true;
}

bool CameraDeviceImpl::setNewFrame(const unsigned char* pixels, int length, int width, int height,
                                   ColorFormat format) {
  if (!acceptPushedFrame(pixels, length, width, height, format)) return false;
  setNewCameraFrame(pixels, length, width, height, format);
  // A frame without pixels gets this far and has its size reported, yet the caller still receives
  // false.
  return pixels != nullptr;
}

bool CameraDeviceImpl::setNewFrameAndTimestamp(const unsigned char* pixels, int length, int width,
                                               int height, ColorFormat format,
                                               unsigned long long timestamp) {
  if (!acceptPushedFrame(pixels, length, width, height, format)) return false;
  setNewCameraFrameAndTimestamp(pixels, length, width, height, format, timestamp);
  return pixels != nullptr;
}

bool CameraDeviceImpl::acceptPushedFrame(const unsigned char* pixels, int length, int width,
                                         int height, ColorFormat format) {
  // frameRefusal gives no reason for null pixels, so that case is named here for the log.
  const char* reason = pixels == nullptr ? "no pixels"
                                         : frameRefusal(pixels, length, width, height, format);
  if (reason == nullptr) return true;
  logRefusedFrame(reason, length, width, height, static_cast<int>(format));
  // A frame without pixels still reports its size, as a captured one does.
  return pixels == nullptr;
}

// The matrices are handed out as arrays of the calling thread, so readers on
// different threads never share one.
const float* CameraDeviceImpl::getProjectionMatrix() {
  // The returned array belongs to the calling thread and is overwritten by that thread's next
  // call; a caller that needs two matrices at once must copy the first.
  thread_local float matrix[16];
  const gl_helper::Mat4 m = ProjectionMatrix::getInstance().getProjectionMatrix();
  std::copy(m.data(), m.data() + 16, matrix);
  return matrix;
}

const float* CameraDeviceImpl::getBackgroundPlaneProjectionMatrix() {
  thread_local float matrix[16];
  const gl_helper::Mat4 m = ProjectionMatrix::getInstance().getBackgroundPlaneProjectionMatrix();
  std::copy(m.data(), m.data() + 16, matrix);
  return matrix;
}

const float* CameraDeviceImpl::getBackgroundPlaneInfo() {
  thread_local float info[5];
  const std::array<float, 5> values = ProjectionMatrix::getInstance().getBackgroundPlaneInfo();
  std::copy(values.begin(), values.end(), info);
  return info;
}

float CameraDeviceImpl::getFocalLength() { return 0.0f; }
int CameraDeviceImpl::getBitsPerPixel() { return 0; }
int CameraDeviceImpl::getPixelFormat() { return 0; }

void CameraDeviceImpl::setNewCameraFrame(const unsigned char* pixels, int length, int width,
                                         int height, ColorFormat format) {
  // The qualified name bypasses virtual dispatch, so an override in a subclass is not entered from
  // here. The timestamp passed on is 0.
  CameraDeviceImpl::setNewCameraFrameAndTimestamp(pixels, length, width, height, format, 0);
}

void CameraDeviceImpl::setNewCameraFrameAndTimestamp(const unsigned char* pixels, int length,
                                                     int width, int height, ColorFormat format,
                                                     unsigned long long timestamp) {
  if (pixels != nullptr) {
    // Checked again because this method can be reached without acceptPushedFrame. A refused frame
    // leaves the cache, the calibration and the reported size alone.
    if (const char* reason = frameRefusal(pixels, length, width, height, format)) {
      logRefusedFrame(reason, length, width, height, static_cast<int>(format));
      return;
    }
    // Calibration goes first, so that whoever picks the new frame from the cache finds the sink
    // already set for its size.
    if (m_internalCalibration.load()) calibrateForFrame(width, height);
    CameraFrameCache::getInstance().setNewFrame(pixels, length, width, height, format, timestamp);
  } else if (width < 0 || height < 0) {
    return;  // nothing to report
  }
  m_sink.setCameraSize(width, height);
}

bool CameraDeviceImpl::setInternalCalibrationData(const std::string& mode) {
  std::lock_guard<std::mutex> lock(m_calibrationLock);
  // Reset even when the call is then refused. After a change of mode it makes the next frame
  // calibrate afresh.
  m_lastCalibratedSize.store(0);
  if (m_calibrationFileLoaded.load()) return false;
  if (mode == INTERNAL_CALIBRATION_MODE) {
    m_internalCalibration.store(true);
  } else if (mode.empty()) {
    // An empty mode switches the table off and clears the calibration; any other unknown text
    // changes neither, though the call still returns true.
    m_internalCalibration.store(false);
    clearCalibrationLocked();
  }
  return true;
}

void CameraDeviceImpl::setInternalCalibrationData(int width, int height) {
  if (width <= 0 || height <= 0) return;  // no image to calibrate for
  std::lock_guard<std::mutex> lock(m_calibrationLock);
  applyTableCalibrationLocked(width, height);
}

void CameraDeviceImpl::setDeviceName(const char* name, const char* model) {
  const std::string nameText = name ? name : "";
  const std::string modelText = model ? model : "";
  std::lock_guard<std::mutex> lock(m_calibrationLock);
  // Null names count as empty text. Repeating the current pair returns early and saves the table
  // search.
  if (nameText == m_deviceName && modelText == m_deviceModel) return;
  m_deviceName = nameText;
  m_deviceModel = modelText;
  m_calibrationRows = findDeviceCalibrationRows(orvex_calibration_data, nameText, modelText);
}

std::string CameraDeviceImpl::getDeviceName() const {
  // The lock is held while the text is copied, so setDeviceName cannot change it halfway.
  std::lock_guard<std::mutex> lock(m_calibrationLock);
  return m_deviceName;
}

std::string CameraDeviceImpl::getDeviceModel() const {
  std::lock_guard<std::mutex> lock(m_calibrationLock);
  return m_deviceModel;
}

int CameraDeviceImpl::getCalibrationRowCount() const {
  std::lock_guard<std::mutex> lock(m_calibrationLock);
  return static_cast<int>(m_calibrationRows.size());
}

const char* CameraDeviceImpl::frameRefusal(const unsigned char* pixels, int length, int width,
                                           int height, ColorFormat format) {
  if (pixels == nullptr) return nullptr;
  if (width <= 0 || height <= 0) return "size not positive";
  if (!isKnownColorFormat(format)) return "unknown colour format";
  // A negative length is ruled out before the cast, because -1 as an unsigned 64-bit value would
  // exceed any required size. The size and format checks come first so that the byte size is
  // computed only for usable values.
  if (length < 0 || static_cast<uint64_t>(length) < colorFormatByteSize(format, width, height)) {
    return "length below the size of the format";
  }
  return nullptr;
}

void CameraDeviceImpl::calibrateForFrame(int width, int height) {
  // This unlocked look spares the lock for the usual run of equal frames;
  // applyTableCalibrationLocked repeats it under the lock, so two threads with the same new size
  // calibrate once.
  if (m_lastCalibratedSize.load() == packSize(width, height)) return;
  std::lock_guard<std::mutex> lock(m_calibrationLock);
  // The mode may have ended since the caller looked.
  if (!m_internalCalibration.load() || m_calibrationFileLoaded.load()) return;
  applyTableCalibrationLocked(width, height);
}

void CameraDeviceImpl::applyTableCalibrationLocked(int width, int height) {
  const uint64_t size = packSize(width, height);
  if (m_lastCalibratedSize.load() == size) return;
  m_lastCalibratedSize.store(size);
  for (const OrvexCalibrationData& row : m_calibrationRows) {
    // Only an exact match counts, with no scaling from other sizes and no swap of width and
    // height; the first matching row wins.
    if (row.width == width && row.height == height) {
      m_sink.setCalibrationParameter(width, height, static_cast<float>(row.fx),
                                     static_cast<float>(row.fy), static_cast<float>(row.px),
                                     static_cast<float>(row.py), row.distortion);
      return;
    }
  }
  // The default scales the focal length with the width, uses it for both axes and puts the
  // principal point in the middle: a 640 x 480 image gets (320, 240) and a focal length of 640
  // times the factor.
  const float focal =
      static_cast<float>(width * Configuration::Global::DEFAULT_FOCAL_LENGTH_FACTOR);
  m_sink.setCalibrationParameter(width, height, focal, focal, static_cast<float>(width) * 0.5f,
                                 static_cast<float>(height) * 0.5f, NO_DISTORTION);
}

void CameraDeviceImpl::clearCalibrationLocked() {
  // A size of 0 x 0 with zero focal lengths is how this class tells the sink that no calibration
  // is set.
  m_sink.setCalibrationParameter(0, 0, 0.0f, 0.0f, 0.0f, 0.0f, NO_DISTORTION);
}

}  // namespace orvexAR
