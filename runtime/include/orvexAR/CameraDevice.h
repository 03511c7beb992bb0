#pragma once
// The camera device: capture control, the entry for frames the application
// pushes itself, the camera calibration and the rendering matrices.
//
// One device exists per process (getInstance()). Frames may arrive on the
// capture thread or on any application thread while other threads start and
// stop the device or read its matrices; every operation may be called from
// any thread.

#include <orvexAR/ColorFormat.h>
#include <orvexAR/Export.h>

#include <string>
#include <vector>

namespace orvexAR {

class ORVEX_API CameraDevice {
 public:
  /// Focus modes of setFocusMode.
  enum FocusMode : int {
    FOCUS_MODE_CONTINUOUS_AUTO = 1,  ///< continuous auto focus
    FOCUS_MODE_AUTO = 2,             ///< one-shot auto focus
  };

  /// Flip directions of flipVideo and isVideoFlipped.
  enum FlipDirection : int {
    FLIP_HORIZONTAL = 0,
    FLIP_VERTICAL = 1,
  };

  /// The process-wide camera device of the platform; never null. It exists
  /// from the moment the library is loaded and is never destroyed.
  static CameraDevice* getInstance();

  virtual ~CameraDevice() = default;

  /// Starts capture from camera `cameraId` at the capture size nearest to
  /// width x height. Returns 0 on success, 101 when camera access is
  /// restricted, 102 when it is denied, 1000 when capture cannot be set up.
  virtual int start(int cameraId, int width, int height) = 0;

  /// Stops capture, un-flips the video and clears the calibration and the
  /// camera size of the rendering matrices. Returns 0 on success.
  virtual int stop() = 0;

  /// Width and height of the newest camera frame; 0 before the first one.
  virtual int getWidth() = 0;
  virtual int getHeight() = 0;

  /// Hardware controls: focus mode, zoom factor (1 to getMaxZoomValue()),
  /// the largest zoom factor (-1 without a camera), the torch and the
  /// white-balance lock. Each returns false when the camera cannot do it.
  virtual bool setFocusMode(FocusMode mode) = 0;
  virtual bool setZoom(float factor) = 0;
  virtual float getMaxZoomValue() = 0;
  virtual bool setFlashLightMode(bool on) = 0;
  virtual bool setAutoWhiteBalanceLock(bool on) = 0;

  /// Flips the drawn video and the tracked poses along `direction`; other
  /// directions are ignored. isVideoFlipped answers false for them.
  virtual void flipVideo(FlipDirection direction, bool on) = 0;
  virtual bool isVideoFlipped(FlipDirection direction) = 0;

  /// Camera parameters by key. No parameter is supported: getParam answers
  /// an empty text, getParamList an empty list, every setParam false.
  virtual std::string getParam(const char* key) = 0;
  virtual std::vector<std::string> getParamList() = 0;
  virtual bool setParam(const char* key, bool value) = 0;
  virtual bool setParam(const char* key, int value) = 0;
  virtual bool setParam(const char* key, int minValue, int maxValue) = 0;
  virtual bool setParam(const char* key, const char* value) = 0;

  /// Loads the camera calibration from a text file: width, height, fx, fy,
  /// px, py, then k1 to k4 (optional). It stays in force until stop(). False
  /// when the file cannot be read or its values are not valid; the
  /// calibration is then cleared.
  virtual bool setCalibrationData(const char* path) = 0;

  /// Pushes one frame of `length` bytes (the caller keeps its buffer; the
  /// bytes are copied). False when the frame is refused: null pixels, a size
  /// that is not positive, an unknown format or a length below the format's
  /// byte size for width x height.
  virtual bool setNewFrame(const unsigned char* pixels, int length, int width, int height,
                           ColorFormat format) = 0;
  /// The same with the caller's capture timestamp, stored with the frame.
  virtual bool setNewFrameAndTimestamp(const unsigned char* pixels, int length, int width,
                                       int height, ColorFormat format,
                                       unsigned long long timestamp) = 0;

  /// The rendering projection (16 floats, column-major), the background-plane
  /// projection (16 floats) and the background-plane information (5 floats:
  /// max x, max y, min x, min y, depth) for the current camera, screen and
  /// calibration. The arrays belong to the library; each calling thread has
  /// its own, valid until that thread calls the same operation again.
  virtual const float* getProjectionMatrix() = 0;
  virtual const float* getBackgroundPlaneProjectionMatrix() = 0;
  virtual const float* getBackgroundPlaneInfo() = 0;

  /// Focal length, bits per pixel and pixel format of the capture.
  virtual float getFocalLength() = 0;
  virtual int getBitsPerPixel() = 0;
  virtual int getPixelFormat() = 0;

  /// Where captured frames enter: stores the frame (timestamp 0 for the first
  /// form) and reports its size to the rendering matrices. Refused frames are
  /// not stored (a diagnostic line says why).
  virtual void setNewCameraFrame(const unsigned char* pixels, int length, int width, int height,
                                 ColorFormat format) = 0;
  virtual void setNewCameraFrameAndTimestamp(const unsigned char* pixels, int length, int width,
                                             int height, ColorFormat format,
                                             unsigned long long timestamp) = 0;
};

}  // namespace orvexAR
