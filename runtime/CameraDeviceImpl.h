#pragma once
// The platform-independent camera device: frames go to the camera-frame
// cache, the frame size to the rendering matrices, and the camera
// calibration is chosen from a text file the application names, from the
// built-in device table, or from a default. The platform's camera device
// derives from it and runs the capture.
//
// Calibration modes:
//  - none: after construction, after stop(), after
//    setInternalCalibrationData("");
//  - internal: after setInternalCalibrationData("internal"); every frame
//    whose size differs from the last calibrated one takes the device's table
//    row for that size, or the default (fx = fy = 0.8125 x width, principal
//    point at the image centre) when the device has no such row;
//  - file: after a successful setCalibrationData(); only stop() leaves it.
//
// Threading: frames arrive on the capture thread or application threads
// while application threads start, stop and load calibrations. The mode flags
// and the last calibrated size are atomics, read without a lock on the frame
// path; m_calibrationLock serialises every change of mode and every
// calibration written to the projection sink, so a table calibration of a
// frame never lands after a file calibration or a stop that ended the
// internal mode.

#include <orvexAR/CameraDevice.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/CameraDeviceProjectionSink.h"
#include "runtime/DeviceCalibrationTable.h"

namespace orvexAR {

class CameraDeviceImpl : public CameraDevice {
 public:
  /// The mode text of setInternalCalibrationData that turns the internal
  /// calibration on.
  static constexpr const char* INTERNAL_CALIBRATION_MODE = "internal";

  /// A device that writes into the process-wide projection matrix; no
  /// camera, no sizes, no calibration, every mode off.
  CameraDeviceImpl();
  /// The same, writing into `sink`, which must outlive the device.
  explicit CameraDeviceImpl(CameraProjectionSink& sink);
  /// Empties the camera-frame cache.
  ~CameraDeviceImpl() override;

  CameraDeviceImpl(const CameraDeviceImpl&) = delete;
  CameraDeviceImpl& operator=(const CameraDeviceImpl&) = delete;

  /// Stores the three values; 0. There is no capture here.
  int start(int cameraId, int width, int height) override;
  /// Un-flips the video, leaves every calibration mode, clears the
  /// calibration and sets the camera size to 0 x 0; 0.
  int stop() override;
  /// Size of the newest frame of the camera-frame cache; 0 when empty.
  int getWidth() override;
  int getHeight() override;

  /// No hardware here: false, false, -1, false, false.
  bool setFocusMode(FocusMode mode) override;
  bool setZoom(float factor) override;
  float getMaxZoomValue() override;
  bool setFlashLightMode(bool on) override;
  bool setAutoWhiteBalanceLock(bool on) override;

  void flipVideo(FlipDirection direction, bool on) override;
  bool isVideoFlipped(FlipDirection direction) override;

  std::string getParam(const char* key) override;
  std::vector<std::string> getParamList() override;
  bool setParam(const char* key, bool value) override;
  bool setParam(const char* key, int value) override;
  bool setParam(const char* key, int minValue, int maxValue) override;
  bool setParam(const char* key, const char* value) override;

  /// Clears the calibration, then reads the file (see
  /// CameraDeviceCalibrationFile.h). On success the file's calibration is in
  /// force and the file mode replaces the internal one; on failure the
  /// calibration stays cleared, the file mode is off and a diagnostic line
  /// says why.
  bool setCalibrationData(const char* path) override;

  /// Check the frame and hand it to setNewCameraFrame or
  /// setNewCameraFrameAndTimestamp (virtual dispatch, so a platform device
  /// sees pushed frames too). False, with a diagnostic line, when the frame is
  /// refused; a frame without pixels is still handed on (it only reports its
  /// size) and gives false.
  bool setNewFrame(const unsigned char* pixels, int length, int width, int height,
                   ColorFormat format) override;
  bool setNewFrameAndTimestamp(const unsigned char* pixels, int length, int width, int height,
                               ColorFormat format, unsigned long long timestamp) override;

  const float* getProjectionMatrix() override;
  const float* getBackgroundPlaneProjectionMatrix() override;
  const float* getBackgroundPlaneInfo() override;

  /// No capture here: 0, 0, 0.
  float getFocalLength() override;
  int getBitsPerPixel() override;
  int getPixelFormat() override;

  /// With pixels: refuses a bad frame (diagnostic line, nothing else
  /// happens); calibrates for the frame size when the internal mode is on;
  /// stores the frame in the camera-frame cache. Then, also for null pixels,
  /// reports width x height to the projection sink.
  void setNewCameraFrame(const unsigned char* pixels, int length, int width, int height,
                         ColorFormat format) override;
  void setNewCameraFrameAndTimestamp(const unsigned char* pixels, int length, int width,
                                     int height, ColorFormat format,
                                     unsigned long long timestamp) override;

  /// Selects the calibration mode and forgets the last calibrated size.
  /// False, changing nothing else, while a calibration file is in force.
  /// "internal" turns the internal mode on; the empty text turns it off and
  /// clears the calibration; any other text changes nothing more. True.
  bool setInternalCalibrationData(const std::string& mode);

  /// Calibrates for a width x height frame from the device's table row, or
  /// with the default; nothing when that size is the last calibrated one or
  /// is not positive.
  void setInternalCalibrationData(int width, int height);

  /// Selects the device's rows of the built-in table by marketing name and
  /// model (null reads as empty); nothing when both equal the last call's.
  void setDeviceName(const char* name, const char* model);

  /// The texts of the last setDeviceName.
  std::string getDeviceName() const;
  std::string getDeviceModel() const;
  /// Number of table rows the device has.
  int getCalibrationRowCount() const;

  /// State of the calibration modes.
  bool isInternalCalibrationMode() const { return m_internalCalibration.load(); }
  bool isCalibrationFileLoaded() const { return m_calibrationFileLoaded.load(); }

 protected:
  /// Why a frame with pixels cannot be stored (size not positive, unknown
  /// format, length below the format's byte size), or null when it can.
  /// Null pixels give null too: such a frame only reports its size.
  static const char* frameRefusal(const unsigned char* pixels, int length, int width, int height,
                                  ColorFormat format);

 private:
  /// Logs a refused pushed frame; true when it is to be handed on.
  static bool acceptPushedFrame(const unsigned char* pixels, int length, int width, int height,
                                ColorFormat format);
  /// The internal calibration of one frame: rechecks the mode under the lock.
  void calibrateForFrame(int width, int height);
  /// Table row or default for width x height; m_calibrationLock held.
  void applyTableCalibrationLocked(int width, int height);
  /// Writes an all-zero calibration; m_calibrationLock held.
  void clearCalibrationLocked();

  /// Packs a size into the value of m_lastCalibratedSize.
  static uint64_t packSize(int width, int height) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) |
           static_cast<uint32_t>(height);
  }

  /// Receives sizes, calibrations and flips. Not owned.
  CameraProjectionSink& m_sink;

  /// The values passed to start().
  std::atomic<int> m_cameraId{0};
  std::atomic<int> m_requestedWidth{0};
  std::atomic<int> m_requestedHeight{0};

  /// Guards every mode change, m_lastCalibratedSize writes, the calibrations
  /// written to m_sink, m_deviceName, m_deviceModel and m_calibrationRows.
  mutable std::mutex m_calibrationLock;
  /// Marketing name and model of the device. Guarded by m_calibrationLock.
  std::string m_deviceName;
  std::string m_deviceModel;
  /// The device's rows of the built-in table, in table order. Guarded by
  /// m_calibrationLock.
  std::vector<OrvexCalibrationData> m_calibrationRows;

  /// Internal-calibration mode. Written under m_calibrationLock.
  std::atomic<bool> m_internalCalibration{false};
  /// A calibration file is in force. Written under m_calibrationLock.
  std::atomic<bool> m_calibrationFileLoaded{false};
  /// Last calibrated width and height (packSize); 0 for none. Written under
  /// m_calibrationLock, read without it as a fast check on the frame path.
  std::atomic<uint64_t> m_lastCalibratedSize{0};
};

}  // namespace orvexAR
