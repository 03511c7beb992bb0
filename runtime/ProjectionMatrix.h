#pragma once
// The process-wide store of what decides how the camera image and tracked
// poses are drawn on screen (surface size, screen orientation, camera frame
// size, calibration, clipping planes, video flips), and the matrices made
// from it: the rendering projection, the background-plane projection and the
// background-plane information.
//
// Projection conventions: 16 floats column-major, clip space -1 to 1 on all
// three axes, the camera looking along +z (clip w = camera z), the near plane
// mapped to -1 and the far plane to +1.
//
// Threading: every operation may run on any thread (the capture thread sets
// the camera size each frame, the render thread reads and recomputes the
// matrices, the tracking thread reads the screen size and calibration).
// m_lock guards every member, setters and the lazy recomputation included;
// results are returned as copies.
//
// Lifetime: getInstance()'s instance exists from load and is never
// destroyed, so static objects may use it while the process exits.

#include <orvexAR/ScreenOrientation.h>

#include <array>
#include <mutex>

#include "runtime/gl_helper/Mat4.h"

namespace orvexAR {

class ProjectionMatrix {
 public:
  /// Distortion coefficients of a calibration.
  static constexpr int DISTORTION_SIZE = 5;

  /// The process-wide instance.
  static ProjectionMatrix& getInstance();

  /// A store with the initial values. The engine uses only getInstance();
  /// separate instances serve tests.
  ProjectionMatrix();

  ProjectionMatrix(const ProjectionMatrix&) = delete;
  ProjectionMatrix& operator=(const ProjectionMatrix&) = delete;

  /// Rendering surface size in pixels; a change marks both projections.
  void setScreenSize(int width, int height);
  int getScreenWidth();
  int getScreenHeight();

  /// Camera frame size in pixels; a change marks both projections.
  void setCameraSize(int width, int height);
  int getCameraWidth();
  int getCameraHeight();

  /// Screen orientation (1 to 4); a change marks both projections.
  void setScreenOrientation(ScreenOrientation orientation);
  ScreenOrientation getScreenOrientation();

  /// Stores a calibration for width x height images: focal lengths and
  /// principal point in pixels of that size, 5 distortion coefficients (null
  /// stores zeros; they enter no matrix). Always marks the calibrated
  /// projection. Width or height 0 means no calibration.
  void setCalibrationParameter(int width, int height, float fx, float fy, float px, float py,
                               const float* distortion);
  /// Copies the calibration out; `distortion` (room for 5 floats) may be null.
  void getCalibrationParameter(int& width, int& height, float& fx, float& fy, float& px,
                               float& py, float* distortion);
  /// True when the calibration's width and height are both non-zero.
  bool isCalibrationParameterSet();

  /// Near and far clipping planes; a change marks both projections.
  void setClippingPlane(float nearPlane, float farPlane);
  float getNearClipPlane();
  float getFarClipPlane();

  /// Video flips, read by the background plane and by pose publishing.
  /// Both return true.
  bool flipHorizontal(bool on);
  bool flipVertical(bool on);
  bool getIsFlipHorizontal();
  bool getIsFlipVertical();

  /// The rendering projection, brought up to date: the calibrated one when a
  /// calibration is set, else the plain one (identity until camera and
  /// screen sizes are both known).
  gl_helper::Mat4 getProjectionMatrix();

  /// The matrix that draws a unit square, centred on the origin in z = 0, at
  /// 0.9 of the far distance so that it covers exactly the camera image on
  /// screen (plain projection, flips applied). Keeps its previous value (all
  /// zeros at first) while a camera or screen dimension is 0.
  gl_helper::Mat4 getBackgroundPlaneProjectionMatrix();

  /// The camera-space rectangle at 0.98 of the far distance that the camera
  /// image covers under the rendering projection: (maxX, maxY, minX, minY,
  /// depth). All zeros for a singular projection; keeps its previous value
  /// (-1, 0, 0, 0, 0 at first) while a camera or screen dimension is 0.
  std::array<float, 5> getBackgroundPlaneInfo();

  /// 4 x 4 inverse of `in` (16 floats) into `out`, by cofactors; the zero
  /// matrix when the absolute determinant is at most 1e-6. `out` may be `in`.
  static void getInverse44f(float* out, const float* in);

 private:
  /// Recomputes the dirty projections; m_lock must be held.
  void updateLocked();
  /// Recomputes the calibrated projection for `orientation`; m_lock held.
  void recalcOrientedCalibratedProjectionMatrix(int orientation);
  /// Recomputes the plain projection; m_lock held.
  void recalcProjectionMatrix();
  /// The plain projection for the given sizes into `out`; leaves it as it is
  /// when a size is 0 or the orientation is outside 1 to 4.
  static void calcOrientedProjectionMatrix(gl_helper::Mat4& out, int cameraWidth,
                                           int cameraHeight, int screenWidth, int screenHeight,
                                           float nearPlane, float farPlane, int orientation);
  /// Depth entries 10, 11 and 14 shared by both projections.
  static void setDepthEntries(gl_helper::Mat4& m, float nearPlane, float farPlane);
  /// The rendering projection as getProjectionMatrix answers it; m_lock held.
  const gl_helper::Mat4& currentProjectionLocked();

  /// Guards every member below.
  std::mutex m_lock;
  gl_helper::Mat4 m_calibratedProjection = gl_helper::Mat4::zero();
  gl_helper::Mat4 m_projection;
  gl_helper::Mat4 m_backgroundPlaneProjection = gl_helper::Mat4::zero();
  std::array<float, 5> m_backgroundPlaneInfo{-1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  int m_screenWidth = 0;
  int m_screenHeight = 0;
  int m_cameraWidth = 0;
  int m_cameraHeight = 0;
  float m_nearPlane = 0.03f;
  float m_farPlane = 5000.0f;
  bool m_calibratedDirty = false;
  bool m_projectionDirty = false;
  bool m_flipHorizontal = false;
  bool m_flipVertical = false;
  ScreenOrientation m_orientation = SCREEN_ORIENTATION_LANDSCAPE_LEFT;
  /// Calibration: size (0 = none), focal lengths and principal point in
  /// pixels of that size, distortion coefficients.
  int m_calibWidth = 0;
  int m_calibHeight = 0;
  float m_fx = 0.0f;
  float m_fy = 0.0f;
  float m_px = 0.0f;
  float m_py = 0.0f;
  std::array<float, DISTORTION_SIZE> m_distortion{};
};

}  // namespace orvexAR
