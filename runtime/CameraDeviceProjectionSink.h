#pragma once
// Where the camera device writes the frame size, the calibration and the
// video flips that the rendering matrices are built from.
//
// The camera device of the engine writes into the process-wide
// ProjectionMatrix (projectionMatrix()); tests hand a recording sink to a
// device of their own to see which values arrive in which order.

namespace orvexAR {

class CameraProjectionSink {
 public:
  virtual ~CameraProjectionSink() = default;

  /// Size of the camera frames, pixels (0 x 0 when the camera stopped).
  virtual void setCameraSize(int width, int height) = 0;

  /// Calibration for a width x height image: focal lengths and principal
  /// point in pixels of that size, 5 distortion coefficients. All 0 clears it.
  virtual void setCalibrationParameter(int width, int height, float fx, float fy, float px,
                                       float py, const float* distortion) = 0;

  /// Horizontal and vertical flip of the drawn video.
  virtual void flipHorizontal(bool on) = 0;
  virtual void flipVertical(bool on) = 0;

  /// The sink into ProjectionMatrix::getInstance(); stateless, never
  /// destroyed, safe from any thread that may use the projection matrix.
  static CameraProjectionSink& projectionMatrix();
};

}  // namespace orvexAR
