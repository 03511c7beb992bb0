/*
 * Turns sizes, orientation, calibration and clipping planes into projections that make the camera
 * image fill the screen, cropping what sticks out. Setters store values and mark the projections
 * that depend on them; the work waits until a result is asked for, when updateLocked rebuilds what
 * is marked. A calibrated and a plain projection are kept side by side, and the calibration's size
 * decides which one is handed out. The background plane uses the plain one, while its rectangle
 * comes from inverting the one handed out. m_lock is not recursive, so the private helpers must
 * not call the public getters.
 */
#include "runtime/ProjectionMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvexAR {
namespace {

using gl_helper::Mat4;
using gl_helper::Vec4;

bool isPortrait(int orientation) {
  return orientation == SCREEN_ORIENTATION_PORTRAIT ||
         orientation == SCREEN_ORIENTATION_PORTRAIT_UPSIDE_DOWN;
}

bool isLandscape(int orientation) {
  return orientation == SCREEN_ORIENTATION_LANDSCAPE_LEFT ||
         orientation == SCREEN_ORIENTATION_LANDSCAPE_RIGHT;
}

/// Integer product of two sizes, then converted to float.
float product(int a, int b) {
  // Multiplying in 64 bits keeps large sizes from overflowing an int; the exact product is then
  // rounded once.
  return static_cast<float>(static_cast<int64_t>(a) * static_cast<int64_t>(b));
}

/// Writes the scale terms of a projection: `x` and `y` are the factors of
/// camera x and camera y for orientation 3; the other orientations turn them.
void setScaleEntries(Mat4& m, int orientation, float x, float y) {
  // Storage is column-major: m[0] and m[1] carry camera x into clip x and clip y, m[4] and m[5] do
  // the same for camera y. In portrait the camera's x axis runs along the screen's height, so the
  // terms move to m[1] and m[4].
  m[0] = m[1] = m[4] = m[5] = 0.0f;
  switch (orientation) {
    case SCREEN_ORIENTATION_LANDSCAPE_RIGHT:
      m[0] = -x;
      m[5] = y;
      break;
    case SCREEN_ORIENTATION_PORTRAIT:
      m[1] = -x;
      m[4] = -y;
      break;
    case SCREEN_ORIENTATION_PORTRAIT_UPSIDE_DOWN:
      m[1] = x;
      m[4] = y;
      break;
    default:
      // Landscape left, and also any value outside the four orientations. The minus turns image
      // rows, which count downward, into clip y, which grows upward.
      m[0] = x;
      m[5] = -y;
      break;
  }
}

/// Created at load, so the instance exists before any user runs.
[[maybe_unused]] const ProjectionMatrix& g_loadTimeInstance = ProjectionMatrix::getInstance();

}  // namespace

ProjectionMatrix& ProjectionMatrix::getInstance() {
  // Never deleted: objects destroyed at process exit may still use it.
  static ProjectionMatrix* const instance = new ProjectionMatrix();
  return *instance;
}

ProjectionMatrix::ProjectionMatrix() = default;

void ProjectionMatrix::setScreenSize(int width, int height) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (width == m_screenWidth && height == m_screenHeight) return;
  m_screenWidth = width;
  m_screenHeight = height;
  m_calibratedDirty = m_projectionDirty = true;
}

int ProjectionMatrix::getScreenWidth() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_screenWidth;
}

int ProjectionMatrix::getScreenHeight() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_screenHeight;
}

void ProjectionMatrix::setCameraSize(int width, int height) {
  std::lock_guard<std::mutex> guard(m_lock);
  // An unchanged size returns early, so setting the same size for each frame costs no
  // recomputation.
  if (width == m_cameraWidth && height == m_cameraHeight) return;
  m_cameraWidth = width;
  m_cameraHeight = height;
  m_calibratedDirty = m_projectionDirty = true;
}

int ProjectionMatrix::getCameraWidth() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_cameraWidth;
}

int ProjectionMatrix::getCameraHeight() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_cameraHeight;
}

void ProjectionMatrix::setScreenOrientation(ScreenOrientation orientation) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (orientation == m_orientation) return;
  m_orientation = orientation;
  m_calibratedDirty = m_projectionDirty = true;
}

ScreenOrientation ProjectionMatrix::getScreenOrientation() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_orientation;
}

void ProjectionMatrix::setCalibrationParameter(int width, int height, float fx, float fy,
                                               float px, float py, const float* distortion) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_calibWidth = width;
  m_calibHeight = height;
  m_fx = fx;
  m_fy = fy;
  m_px = px;
  m_py = py;
  if (distortion != nullptr) {
    std::copy(distortion, distortion + DISTORTION_SIZE, m_distortion.begin());
  } else {
    m_distortion.fill(0.0f);
  }
  // The plain projection reads no calibration value, so its flag stays as it is.
  m_calibratedDirty = true;
}

void ProjectionMatrix::getCalibrationParameter(int& width, int& height, float& fx, float& fy,
                                               float& px, float& py, float* distortion) {
  // One lock covers the whole copy, so the values returned belong to a single
  // setCalibrationParameter call, which separate getters could not promise.
  std::lock_guard<std::mutex> guard(m_lock);
  width = m_calibWidth;
  height = m_calibHeight;
  fx = m_fx;
  fy = m_fy;
  px = m_px;
  py = m_py;
  if (distortion != nullptr) std::copy(m_distortion.begin(), m_distortion.end(), distortion);
}

bool ProjectionMatrix::isCalibrationParameterSet() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_calibWidth != 0 && m_calibHeight != 0;
}

void ProjectionMatrix::setClippingPlane(float nearPlane, float farPlane) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (nearPlane == m_nearPlane && farPlane == m_farPlane) return;
  m_nearPlane = nearPlane;
  m_farPlane = farPlane;
  m_calibratedDirty = m_projectionDirty = true;
}

float ProjectionMatrix::getNearClipPlane() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nearPlane;
}

float ProjectionMatrix::getFarClipPlane() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_farPlane;
}

bool ProjectionMatrix::flipHorizontal(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  // No dirty flag is needed: neither projection reads the flips, and the background plane is
  // composed anew on each request.
  m_flipHorizontal = on;
  return true;
}

bool ProjectionMatrix::flipVertical(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_flipVertical = on;
  return true;
}

bool ProjectionMatrix::getIsFlipHorizontal() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_flipHorizontal;
}

bool ProjectionMatrix::getIsFlipVertical() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_flipVertical;
}

gl_helper::Mat4 ProjectionMatrix::getProjectionMatrix() {
  std::lock_guard<std::mutex> guard(m_lock);
  updateLocked();
  // The result is copied before the guard unlocks, so the reference from the helper does not
  // outlive the lock.
  return currentProjectionLocked();
}

const gl_helper::Mat4& ProjectionMatrix::currentProjectionLocked() {
  // Callers run updateLocked first; this only chooses. A calibration stored before the screen size
  // is known already selects the calibrated matrix, even though it may still hold its initial
  // zeros.
  return (m_calibWidth != 0 && m_calibHeight != 0) ? m_calibratedProjection : m_projection;
}

void ProjectionMatrix::updateLocked() {
  if (m_calibratedDirty) {
    recalcOrientedCalibratedProjectionMatrix(m_orientation);
    // Cleared even if the recalculation returned early for a missing size. That loses nothing,
    // because the setter that later supplies the size marks the projection again.
    m_calibratedDirty = false;
  }
  if (m_projectionDirty) {
    recalcProjectionMatrix();
    m_projectionDirty = false;
  }
}

void ProjectionMatrix::setDepthEntries(Mat4& m, float nearPlane, float farPlane) {
  // With m[11] = 1, clip w equals camera z. For near 1 and far 3, m[10] = 2 and m[14] = -3: depth
  // 1 gives (2 - 3) / 1 = -1 and depth 3 gives (6 - 3) / 3 = 1. The planes must differ, as their
  // difference is the divisor.
  m[10] = (farPlane + nearPlane) / (farPlane - nearPlane);
  m[11] = 1.0f;
  m[14] = -2.0f * farPlane * nearPlane / (farPlane - nearPlane);
}

void ProjectionMatrix::recalcOrientedCalibratedProjectionMatrix(int orientation) {
  const int W = m_calibWidth;
  const int H = m_calibHeight;
  if (W == 0 || H == 0) return;
  const int Sw = m_screenWidth;
  const int Sh = m_screenHeight;
  // R is the number of image rows that span the screen's shorter-axis direction when the image
  // width fills the other one. Without a known orientation the full height H is used and the
  // screen size plays no part.
  float R = static_cast<float>(H);
  float t = 1.0f;
  if (isPortrait(orientation) || isLandscape(orientation)) {
    // Before the screen size is known the aspect terms have no value; the
    // previous matrix stays.
    if (Sw == 0 || Sh == 0) return;
    float q;
    if (isPortrait(orientation)) {
      // A 640 x 480 calibration on a 1080 x 1920 screen gives R = 1080 * 640 / 1920 = 360, so 360
      // of the 480 rows are visible.
      R = product(Sw, W) / static_cast<float>(Sh);
      q = static_cast<float>(Sh) / static_cast<float>(Sw);
    } else {
      R = product(Sh, W) / static_cast<float>(Sw);
      q = static_cast<float>(Sw) / static_cast<float>(Sh);
    }
    const float c = static_cast<float>(W) / static_cast<float>(H);
    // When the screen is less elongated than the image, filling by width would leave bars, so both
    // scales grow by c / q. On a 1000 x 1000 screen a 640 x 480 image has R = 640 and t = 1.333; b
    // becomes 2 * fy / 480, and all rows fit while columns are cropped.
    t = (q < c) ? c / q : 1.0f;
  }
  const float fW = static_cast<float>(W);
  const float fH = static_cast<float>(H);
  const float a = 2.0f * m_fx * t / fW;
  const float b = 2.0f * m_fy * t / R;
  const float u = (2.0f * m_px - fW) / fW;
  // The row is counted from the bottom (H - 1 - py) because clip y grows upward.
  const float v = (2.0f * (static_cast<float>(H - 1) - m_py) - fH) / R;

  Mat4 m = Mat4::zero();
  setScaleEntries(m, orientation, a, b);
  // Column 2 is multiplied by camera z and then divided by w = z, so these entries become constant
  // screen offsets. Their placement and signs must match the turn made in setScaleEntries, or the
  // principal point would shift along the wrong axis.
  switch (orientation) {
    case SCREEN_ORIENTATION_LANDSCAPE_RIGHT:
      m[8] = -u;
      m[9] = -v;
      break;
    case SCREEN_ORIENTATION_PORTRAIT:
      m[8] = v;
      m[9] = -u;
      break;
    case SCREEN_ORIENTATION_PORTRAIT_UPSIDE_DOWN:
      m[8] = -v;
      m[9] = u;
      break;
    default:
      m[8] = u;
      m[9] = v;
      break;
  }
  setDepthEntries(m, m_nearPlane, m_farPlane);
  m_calibratedProjection = m;
}

void ProjectionMatrix::recalcProjectionMatrix() {
  calcOrientedProjectionMatrix(m_projection, m_cameraWidth, m_cameraHeight, m_screenWidth,
                               m_screenHeight, m_nearPlane, m_farPlane, m_orientation);
}

void ProjectionMatrix::calcOrientedProjectionMatrix(Mat4& out, int cameraWidth,
                                                    int cameraHeight, int screenWidth,
                                                    int screenHeight, float nearPlane,
                                                    float farPlane, int orientation) {
  // Returning before `out` is written keeps the previous projection, so no division by zero
  // reaches it.
  if (cameraWidth == 0 || cameraHeight == 0 || screenWidth == 0 || screenHeight == 0) return;
  // The aspect terms exist for the four orientations only.
  if (!isPortrait(orientation) && !isLandscape(orientation)) return;
  const float Cw = static_cast<float>(cameraWidth);
  const float Ch = static_cast<float>(cameraHeight);
  const float Sw = static_cast<float>(screenWidth);
  const float Sh = static_cast<float>(screenHeight);
  float R;
  float q;
  if (isPortrait(orientation)) {
    R = product(screenWidth, cameraWidth) / Sh;
    q = Sh / Sw;
  } else {
    R = product(screenHeight, cameraWidth) / Sw;
    q = Sw / Sh;
  }
  const float c = Cw / Ch;
  // At depth 1 the image is taken as 1 unit wide and 1 / c tall. Camera 640 x 480 on a 1080 x 1920
  // screen: R = 360, sx = 1, sy = 1.778. The width then ends exactly at clip 1 (0.5 * 2), and the
  // height reaches 0.375 * 3.556 = 1.333, so it is cropped.
  float sx = 1.0f;
  float sy = Cw / R;
  // The less elongated screen: at 1000 x 1000 both factors become 1.333, the height ends at 0.375
  // * 2.667 = 1 and the width is cropped.
  if (q < c) {
    sx = (R / Cw) * c;
    sy = c;
  }
  Mat4 m = Mat4::zero();
  setScaleEntries(m, orientation, 2.0f * sx, 2.0f * sy);
  setDepthEntries(m, nearPlane, farPlane);
  out = m;
}

gl_helper::Mat4 ProjectionMatrix::getBackgroundPlaneProjectionMatrix() {
  std::lock_guard<std::mutex> guard(m_lock);
  updateLocked();
  if (m_cameraWidth == 0 || m_cameraHeight == 0 || m_screenWidth == 0 || m_screenHeight == 0)
    return m_backgroundPlaneProjection;

  const float far = m_farPlane;
  Mat4 model;
  model.PostTranslate(0.0f, 0.0f, 0.9f * far);
  const float kx = 0.9f * far;
  // The plane is as wide as it is far away, matching the 1-unit width at depth 1 that the plain
  // projection assumes. With far 5000 and a 640 x 480 camera it lies at 4500 and measures 4500 x
  // 3375.
  const float ky = 0.9f * far * static_cast<float>(m_cameraHeight) /
                   static_cast<float>(m_cameraWidth);
  model.PostScale(kx, ky, 0.1f);

  Mat4 flip;
  // The horizontal flag negates the plane's y axis and the vertical flag its x axis.
  if (m_flipHorizontal) {
    flip[4] = 0.0f;
    flip[5] = -1.0f;
    flip[6] = 0.0f;
    flip[7] = 0.0f;
  }
  if (m_flipVertical) {
    flip[0] = -1.0f;
    flip[1] = 0.0f;
    flip[2] = 0.0f;
    flip[3] = 0.0f;
  }
  // The flip stands rightmost, so it mirrors the square about its own centre before the model
  // places it.
  m_backgroundPlaneProjection = m_projection * model * flip;
  return m_backgroundPlaneProjection;
}

std::array<float, 5> ProjectionMatrix::getBackgroundPlaneInfo() {
  std::lock_guard<std::mutex> guard(m_lock);
  updateLocked();
  if (m_cameraWidth == 0 || m_cameraHeight == 0 || m_screenWidth == 0 || m_screenHeight == 0)
    return m_backgroundPlaneInfo;

  const float c = static_cast<float>(m_cameraWidth) / static_cast<float>(m_cameraHeight);
  const bool portrait = isPortrait(m_orientation);
  const float q = portrait
                      ? static_cast<float>(m_screenHeight) / static_cast<float>(m_screenWidth)
                      : static_cast<float>(m_screenWidth) / static_cast<float>(m_screenHeight);
  float A = 1.0f;
  float B = 1.0f;
  // A and B are how far the image reaches in clip units along the cropped and the filled axis.
  // Portrait 1080 x 1920 with a 640 x 480 camera gives q / c = 1.333, so X = 1.333 and Y = 1.
  if (c <= q) {
    A = q / c;
  } else {
    B = c / q;
  }
  const float X = portrait ? A : B;
  const float Y = portrait ? B : A;
  const Vec4 corners[4] = {Vec4(-X, -Y, 0.98f, 1.0f), Vec4(X, -Y, 0.98f, 1.0f),
                           Vec4(X, Y, 0.98f, 1.0f), Vec4(-X, Y, 0.98f, 1.0f)};

  Mat4 inverse;
  getInverse44f(inverse.data(), currentProjectionLocked().data());
  const float D = 0.98f * m_farPlane;
  float maxX = -1.0f;
  float maxY = -1.0f;
  float minX = 1e10f;
  float minY = 1e10f;
  float depth = 0.0f;
  for (int i = 0; i < 4; ++i) {
    // Since w equals camera z, the inverse yields the camera point divided by its depth: p[2] is 1
    // and p[0], p[1] are x / z and y / z. Multiplying by D places the corner at that depth. The
    // 0.98 in the corners affects only p[3], which is not read.
    const Vec4 p = inverse * corners[i];
    const float x = p[0] * p[2] * D;
    const float y = p[1] * p[2] * D;
    const float z = p[2] * p[2] * D;
    if (i == 0) depth = z;
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    minX = std::min(minX, x);
    minY = std::min(minY, y);
  }
  m_backgroundPlaneInfo = {maxX, maxY, minX, minY, depth};
  return m_backgroundPlaneInfo;
}

void ProjectionMatrix::getInverse44f(float* out, const float* in) {
  // a(r, c) = in[4c + r]; 2x2 minors of rows 0-1 (s) and rows 2-3 (k).
  auto a = [in](int r, int c) { return in[4 * c + r]; };
  const float s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
  const float s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
  const float s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
  const float s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
  const float s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
  const float s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
  const float k5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
  const float k4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
  const float k3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
  const float k2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
  const float k1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
  const float k0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
  // Each minor s is paired with the k minor of the two remaining columns, so the indices add up to
  // 5.
  const float det = s0 * k5 - s1 * k4 + s2 * k3 + s3 * k2 - s4 * k1 + s5 * k0;

  // The cofactors below still read `in`, so results gather here and are copied last; this is what
  // lets both pointers be the same.
  float b[16];
  // The limit is absolute, and a projection's determinant shrinks with its near plane: scales 2
  // and 3.556 with planes 0.03 and 5000 give about 0.43.
  if (std::fabs(det) <= 1e-6f) {
    std::fill(b, b + 16, 0.0f);
  } else {
    const float inv = 1.0f / det;
    auto set = [&b](int r, int c, float value) { b[4 * c + r] = value; };
    set(0, 0, (a(1, 1) * k5 - a(1, 2) * k4 + a(1, 3) * k3) * inv);
    set(0, 1, (-a(0, 1) * k5 + a(0, 2) * k4 - a(0, 3) * k3) * inv);
    set(0, 2, (a(3, 1) * s5 - a(3, 2) * s4 + a(3, 3) * s3) * inv);
    set(0, 3, (-a(2, 1) * s5 + a(2, 2) * s4 - a(2, 3) * s3) * inv);
    set(1, 0, (-a(1, 0) * k5 + a(1, 2) * k2 - a(1, 3) * k1) * inv);
    set(1, 1, (a(0, 0) * k5 - a(0, 2) * k2 + a(0, 3) * k1) * inv);
    set(1, 2, (-a(3, 0) * s5 + a(3, 2) * s2 - a(3, 3) * s1) * inv);
    set(1, 3, (a(2, 0) * s5 - a(2, 2) * s2 + a(2, 3) * s1) * inv);
    set(2, 0, (a(1, 0) * k4 - a(1, 1) * k2 + a(1, 3) * k0) * inv);
    set(2, 1, (-a(0, 0) * k4 + a(0, 1) * k2 - a(0, 3) * k0) * inv);
    set(2, 2, (a(3, 0) * s4 - a(3, 1) * s2 + a(3, 3) * s0) * inv);
    set(2, 3, (-a(2, 0) * s4 + a(2, 1) * s2 - a(2, 3) * s0) * inv);
    set(3, 0, (-a(1, 0) * k3 + a(1, 1) * k1 - a(1, 2) * k0) * inv);
    set(3, 1, (a(0, 0) * k3 - a(0, 1) * k1 + a(0, 2) * k0) * inv);
    set(3, 2, (-a(3, 0) * s3 + a(3, 1) * s1 - a(3, 2) * s0) * inv);
    set(3, 3, (a(2, 0) * s3 - a(2, 1) * s1 + a(2, 2) * s0) * inv);
  }
  std::copy(b, b + 16, out);
}

}  // namespace orvexAR
