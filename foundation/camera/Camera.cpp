/*
 * Models a pinhole camera with a world-to-camera pose, projects points through it and prepares map
 * points for a patch search. Setting the pose also stores the products of K with rotation and
 * translation that the cached projection reads, so the intrinsics have to be in place before the
 * pose. Projecting a map point leaves its camera-space position and pixel in the point itself; the
 * Jacobian and warp methods read those fields, so they have to follow a projection under the same
 * pose. The search passes give a point its source layer, search layer and 2 x 2 warp.
 */
#include "foundation/camera/Camera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/util/Log.h"

namespace orvexAR {

namespace {

// Cosine of the largest angle between the optical axes of the current and
// the source camera at which a point is still searched.
float cosineOf60Degrees() {
  static const float value = std::cos(MathUtil::deg2rad(60.0f));
  return value;
}

// 2^|k| as an integer shift, inverted for negative k.
float powerOfTwo(int k) {
  // The shift needs |k| below 31. For k = -2 it gives 4, returned as 0.25.
  const float p = static_cast<float>(1 << (k < 0 ? -k : k));
  return k < 0 ? 1.0f / p : p;
}

bool allFinite(float a, float b, float c, float d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Little-endian decoding of the camera-parameter file's fields.
uint32_t readLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

float readFloatLe(const unsigned char* p) {
  const uint32_t bits = readLe32(p);
  float value;
  // Copying the bytes reinterprets the bit pattern without breaking the aliasing rules; a cast
  // would convert the integer's value instead.
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

int32_t readInt32Le(const unsigned char* p) {
  const uint32_t bits = readLe32(p);
  int32_t value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Sizes a camera-parameter file may name.
constexpr int32_t MAX_FILE_IMAGE_SIDE = 1 << 16;
// Byte length of a camera-parameter file.
constexpr long PARAMETER_FILE_SIZE = 24;

}  // namespace

Camera::Camera() = default;

Camera::~Camera() = default;

void Camera::clear() { pose_.clear(); }

// Rebuilds K_ but not KR_ and Kt_, which keep the old intrinsics until the next setPose.
void Camera::setIntrinsics(float fx, float fy, float cx, float cy) {
  fx_ = fx;
  fy_ = fy;
  cx_ = cx;
  cy_ = cy;
  K_ << fx, 0.0f, cx, 0.0f, fy, cy, 0.0f, 0.0f, 1.0f;
}

// Takes the size as it is, without the halving of setImageSize, and places the principal point at
// the image centre with a focal length of one image width.
void Camera::setDirectImageSize(int width, int height) {
  width_ = width;
  height_ = height;
  setIntrinsics(static_cast<float>(width), static_cast<float>(width),
                static_cast<float>(width) / 2.0f, static_cast<float>(height) / 2.0f);
}

// Starts from intrinsics in units of the image width, which setImageSize then turns into pixels.
// That is why cy is half the height over the width, not 0.5; a width of 0 would divide by zero and
// takes 0.5.
void Camera::setParameter(int width, int height) {
  width_ = width;
  height_ = height;
  const float cy = width > 0 ? 0.5f * static_cast<float>(height) / static_cast<float>(width) : 0.5f;
  setIntrinsics(1.0f, 1.0f, 0.5f, cy);
  setImageSize(width, height);
}

void Camera::setImageSize(int width, int height) {
  // The camera takes the size of the standard layer that a pyramid with this
  // base has, by exactly the pyramid's rule, so the two always agree (also
  // where the base is already at or below the standard size).
  const bool landscape = width > height;
  // A negative index would be an undefined shift count, so it counts as no halving.
  const int halvings = std::max(0, Frame::getStandardLayerIndex(width_, height_, landscape));
  width_ >>= halvings;
  height_ >>= halvings;
  const float w = static_cast<float>(width_);
  // Expects width-relative intrinsics and leaves pixels, so a second call would scale them again.
  // With one halving, 1280 x 720 becomes 640 x 360, and a relative cy of 0.28125 becomes 180. Both
  // cy and fy scale with the width, not the height.
  setIntrinsics(fx_ * w, fy_ * w, cx_ * w, cy_ * w);
}

bool Camera::setParameter(const char* path) {
  if (path == nullptr) {
    logLine("Fail to read camera parameter file : (null)");
    return false;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    logLine("Fail to read camera parameter file : %s", path);
    return false;
  }
  // The extra byte exposes a file that is too long: a 30-byte file reads as 25 bytes and is
  // refused like a short one.
  unsigned char bytes[PARAMETER_FILE_SIZE + 1];
  const size_t got = std::fread(bytes, 1, sizeof(bytes), file);
  std::fclose(file);
  if (got != static_cast<size_t>(PARAMETER_FILE_SIZE)) {
    logLine("Camera parameter file has %zu bytes instead of %ld : %s", got,
            PARAMETER_FILE_SIZE, path);
    return false;
  }
  const float fx = readFloatLe(bytes);
  const float fy = readFloatLe(bytes + 4);
  const float cx = readFloatLe(bytes + 8);
  const float cy = readFloatLe(bytes + 12);
  const int32_t width = readInt32Le(bytes + 16);
  const int32_t height = readInt32Le(bytes + 20);
  // The checks come before the first member is written, so a refused file leaves the camera as it
  // was. Writing the tests as !(fx > 0) also refuses zero.
  if (!allFinite(fx, fy, cx, cy) || !(fx > 0.0f) || !(fy > 0.0f) || width <= 0 ||
      height <= 0 || width > MAX_FILE_IMAGE_SIDE || height > MAX_FILE_IMAGE_SIDE) {
    logLine("Camera parameter file holds no usable camera : %s", path);
    return false;
  }
  width_ = width;
  height_ = height;
  setIntrinsics(fx, fy, cx, cy);
  setImageSize(width, height);
  return true;
}

// Takes the values as pixels of the current image size, which stays unchanged.
void Camera::setParameter(float fx, float fy, float cx, float cy) { setIntrinsics(fx, fy, cx, cy); }

// Copies size and intrinsics but not the pose. The other camera's values are already in pixels, so
// they must not go through setImageSize.
void Camera::setParameter(const Camera* other) {
  if (other == nullptr) return;
  width_ = other->width_;
  height_ = other->height_;
  setIntrinsics(other->fx_, other->fy_, other->cx_, other->cy_);
}

void Camera::getParameter(float& fx, float& fy, float& cx, float& cy) const {
  fx = fx_;
  fy = fy_;
  cx = cx_;
  cy = cy_;
}

// KR_ and Kt_ are formed here so that projectCached needs one matrix product and one addition per
// point.
void Camera::setPose(const SE3& T) {
  pose_ = T;
  KR_ = K_ * pose_.getRotation().getMatrix();
  Kt_ = K_ * pose_.getTranslation();
}

// Multiplies the step from the left, so D acts in camera coordinates. This is the convention in
// which the pose Jacobians below are differentiated.
void Camera::updatePose(const SE3& D) { setPose(D * pose_); }

// The centre C is the world point that maps to the camera origin: R C + t = 0 gives C = -R^T t.
Eigen::Vector3f Camera::getCenter() const {
  return -(pose_.getRotation().getMatrix().transpose() * pose_.getTranslation());
}

// Divides by the depth without testing it; callers that may meet points at or behind the camera
// have to test z themselves, as projectForSearch does.
void Camera::projectCached(const Eigen::Vector3f& X, float& u, float& v) const {
  const Eigen::Vector3f p = KR_ * X + Kt_;
  u = p.x() / p.z();
  v = p.y() / p.z();
}

void Camera::project(float& u, float& v, const Eigen::Vector3f& X) const { projectCached(X, u, v); }

// Uses T in place of the stored pose and leaves both the pose and the cached products alone.
void Camera::project(float& u, float& v, const SE3& T, const Eigen::Vector3f& X) const {
  const Eigen::Vector3f p = K_ * (T * X);
  u = p.x() / p.z();
  v = p.y() / p.z();
}

Eigen::Vector3f Camera::project(const Eigen::Vector3f& X) const {
  const Eigen::Vector3f p = K_ * (pose_ * X);
  return p / p.z();
}

// Stops before the division. The last row of K is 0, 0, 1, so the third component is still the
// depth in the camera.
Eigen::Vector3f Camera::transform(const Eigen::Vector3f& X) const { return K_ * (pose_ * X); }

// Stores the camera-space position unscaled and only the pixel scaled: with scale 0.5, a point at
// pixel (200, 100) gets the projection (100, 50).
void Camera::project(float scale, Mappoint* m) const {
  m->cameraPosition = pose_.getRotation().getMatrix() * m->position + pose_.getTranslation();
  const Eigen::Vector3f p = K_ * m->cameraPosition;
  m->projection = Eigen::Vector2f(scale * p.x() / p.z(), scale * p.y() / p.z());
}

void Camera::projectWithDepth(Mappoint* m) const { project(1.0f, m); }

void Camera::unproject(float& x, float& y, float u, float v) const {
  x = (u - cx_) / fx_;
  y = (v - cy_) / fy_;
}

// Returns a unit-length viewing direction, whereas the two-output overload gives the point where
// that ray meets the plane z = 1.
void Camera::unproject(float& x, float& y, float& z, float u, float v) const {
  Eigen::Vector3f bearing((u - cx_) / fx_, (v - cy_) / fy_, 1.0f);
  bearing.normalize();
  x = bearing.x();
  y = bearing.y();
  z = bearing.z();
}

bool Camera::isInImage(float x, float y, int border) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  // Clamp before converting: a float beyond the int range has no conversion.
  constexpr float LIMIT = 1.0e9f;
  const int ix = static_cast<int>(std::clamp(x + 0.5f, -LIMIT, LIMIT));
  const int iy = static_cast<int>(std::clamp(y + 0.5f, -LIMIT, LIMIT));
  // The border is taken off every side. With width 640 and border 8, x = 631.4 rounds to column
  // 631 and passes, while 631.5 rounds to 632 and fails.
  return border <= ix && ix < width_ - border && border <= iy && iy < height_ - border;
}

bool Camera::isInImage(const Mappoint* m, int border) const {
  return isInImage(m->projection.x(), m->projection.y(), border);
}

// Derivative of (x / z, y / z) for a small motion applied from the left: columns 0 to 2 are
// rotation, 3 to 5 translation. The depth must not be zero. For the point (0, 0, 2) the first row
// is 0, 1, 0, 0.5, 0, 0.
void Camera::calculateUnitPlaneJacobian(const Eigen::Vector3f& point, float J[2][6]) {
  const float x = point.x();
  const float y = point.y();
  const float z = point.z();
  const float iz = 1.0f / z;
  const float iz2 = iz * iz;
  J[0][0] = -x * y * iz2;
  J[0][1] = 1.0f + x * x * iz2;
  J[0][2] = -y * iz;
  J[0][3] = iz;
  J[0][4] = 0.0f;
  J[0][5] = -x * iz2;
  J[1][0] = -(1.0f + y * y * iz2);
  J[1][1] = x * y * iz2;
  J[1][2] = x * iz;
  J[1][3] = 0.0f;
  J[1][4] = iz;
  J[1][5] = -y * iz2;
}

// J needs at least 2 rows and 6 columns; further columns are left untouched.
void Camera::calculateUnitPlaneJacobian(const Eigen::Vector3f& point,
                                        Eigen::Ref<Eigen::MatrixXf> J) {
  float U[2][6];
  calculateUnitPlaneJacobian(point, U);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 6; ++c) J(r, c) = U[r][c];
  }
}

void Camera::calculateUnitPlaneJacobian(const Mappoint* m, Eigen::Ref<Eigen::MatrixXf> J) const {
  calculateUnitPlaneJacobian(m->cameraPosition, J);
}

void Camera::calculateUnitPlaneJacobian(Mappoint* m) const {
  float U[2][6];
  calculateUnitPlaneJacobian(m->cameraPosition, U);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 6; ++c) m->jacobian(r, c) = U[r][c];
  }
}

// Turns the unit-plane derivative into pixels of an image scaled by the given factor, so scale
// should match the one used for the projection it is compared with.
void Camera::calculateJacobian(float scale, Mappoint* m) const {
  float U[2][6];
  calculateUnitPlaneJacobian(m->cameraPosition, U);
  const float su = fx_ * scale;
  const float sv = fy_ * scale;
  for (int c = 0; c < 6; ++c) {
    m->jacobian(0, c) = U[0][c] * su;
    m->jacobian(1, c) = U[1][c] * sv;
  }
}

void Camera::calculateExtrinsicJacobian(Mappoint* m) const {
  float U[2][6];
  calculateUnitPlaneJacobian(m->cameraPosition, U);
  for (int c = 0; c < 6; ++c) {
    m->jacobian(0, c) = U[0][c] * fx_;
    m->jacobian(1, c) = U[1][c] * fy_;
  }
}

// Needs a point Jacobian of at least 10 columns. Since u = fx x / z + cx and v = fy y / z + cy,
// columns 6 to 9 are the derivatives by fx, fy, cx and cy in that order.
void Camera::calculateIntrinsicAndExtrinsicJacobian(Mappoint* m) const {
  calculateExtrinsicJacobian(m);
  const float x = m->cameraPosition.x();
  const float y = m->cameraPosition.y();
  const float z = m->cameraPosition.z();
  m->jacobian(0, 6) = x / z;
  m->jacobian(0, 7) = 0.0f;
  m->jacobian(0, 8) = 1.0f;
  m->jacobian(0, 9) = 0.0f;
  m->jacobian(1, 6) = 0.0f;
  m->jacobian(1, 7) = y / z;
  m->jacobian(1, 8) = 0.0f;
  m->jacobian(1, 9) = 1.0f;
}

// Derivative of the pixel by the world position, from the quotient rule on the rows of R. It
// overwrites columns 0 to 2, so it cannot share the point's Jacobian with a pose derivative.
void Camera::calculateWorldCoordinateJacobian(float scale, Mappoint* m) const {
  const Eigen::Matrix3f& R = pose_.getRotation().getMatrix();
  const float x = m->cameraPosition.x();
  const float y = m->cameraPosition.y();
  const float z = m->cameraPosition.z();
  const Eigen::RowVector3f rowU = fx_ * scale / z * (R.row(0) - (x / z) * R.row(2));
  const Eigen::RowVector3f rowV = fy_ * scale / z * (R.row(1) - (y / z) * R.row(2));
  for (int c = 0; c < 3; ++c) {
    m->jacobian(0, c) = rowU(c);
    m->jacobian(1, c) = rowV(c);
  }
}

void Camera::calculateJacobianWrtDepth(Mappoint* m) const {
  if (m->sourceFrame == nullptr) return;
  const Eigen::Matrix3f& R = pose_.getRotation().getMatrix();
  const Eigen::Matrix3f& Rs = m->sourceFrame->getPose().getRotation().getMatrix();
  // The source ray turned into this camera's axes; it is the direction in which the point moves
  // when its distance along the source ray changes.
  const Eigen::Vector3f f =
      R * Rs.transpose() * Eigen::Vector3f(m->sourceUnitPlane.x(), m->sourceUnitPlane.y(), 1.0f);
  const float a = m->sourceDepth;
  // This is the derivative of 1 / a, so column 0 is the change per unit of a with the point at
  // depth 1 / a in the source camera. For a = 0.5 the depth is 2 and k is -4.
  const float k = -1.0f / (a * a);
  const float x = m->cameraPosition.x();
  const float y = m->cameraPosition.y();
  const float z = m->cameraPosition.z();
  m->jacobian(0, 0) = fx_ / z * k * (f.x() - f.z() * x / z);
  m->jacobian(1, 0) = fy_ / z * k * (f.y() - f.z() * y / z);
}

// The four steps are the target-pixel motions for one source pixel right and one down, and their
// determinant is the area a source pixel covers in the target. The method moves through the source
// layers until that area is near 1, then inverts the steps into a warp from target offsets to
// source offsets. Only a true return leaves the point searchable, but the levels may already have
// been written on failure.
bool Camera::selectLevelAndWarp(Mappoint* m, float duR, float dvR, float duD, float dvD, int l0,
                                int sourceLayerCount, int searchLevel, bool extended,
                                int frameStandardIndex) const {
  m->sourceLevel = l0;
  m->searchLevel = searchLevel;
  m->searchable = false;
  float det = duR * dvD - duD * dvR;
  // A mirrored step (det < 0) is not searched. A degenerate one (det 0) or a
  // non-finite one would give an infinite warp and a template sampled far
  // outside its source layer, so it is not searched either.
  if (!allFinite(duR, dvR, duD, dvD) || !std::isfinite(det) || !(det > 0.0f)) return false;

  int level = l0;
  const int lastLayer = sourceLayerCount - 1;
  // One layer changes the area by 4. A value above 2 divided by 4 stays above 0.5, and one below
  // 0.5 times 4 stays below 2, so neither loop can overshoot. An area of 6 goes one layer finer
  // and ends at 1.5; 0.1 goes two layers coarser and ends at 1.6, if the layers exist.
  if (det > 2.0f) {
    while (det > 2.0f && level > 0) {
      --level;
      det /= 4.0f;
      m->sourceLevel = level;
    }
  } else if (det < 0.5f) {
    // In extended mode the count may run past the coarsest source layer; each layer beyond it is
    // made up by searching a finer layer of the target.
    const int top = extended ? lastLayer + frameStandardIndex : lastLayer;
    while (det < 0.5f && level < top) {
      ++level;
      det *= 4.0f;
      m->sourceLevel = level;
    }
  }

  float scale = powerOfTwo(level - l0);
  // With a last source layer of 3, a standard index of 1 and a level of 4, the template comes from
  // layer 3 and the search runs in target layer 0. The projection (100, 50) then becomes (200,
  // 100), so after this branch it is in pixels of the search level, not of the standard layer.
  if (extended && level >= lastLayer) {
    const int beyond = level - lastLayer;
    m->sourceLevel = lastLayer;
    m->searchLevel = frameStandardIndex - beyond;
    if (m->searchLevel < 0) return false;
    const float finer = powerOfTwo(beyond);
    m->projection *= finer;
    duR *= finer;
    dvR *= finer;
    duD *= finer;
    dvD *= finer;
    scale = powerOfTwo(lastLayer - l0);
  }
  // The determinant already holds 4 to the power of the level change, and scale brings that back
  // to the factor 2 a length needs. Steps of 3 right and 2 down have area 6, so det is 1.5, scale
  // 0.5 and c 1/3; the warp's diagonal is 2/3 and 1, in pixels of the finer source layer.
  const float c = std::abs(1.0f / det) * scale;
  m->warp(0, 0) = c * dvD;
  m->warp(0, 1) = -c * duD;
  m->warp(1, 0) = -c * dvR;
  m->warp(1, 1) = c * duR;
  if (!m->warp.allFinite()) return false;
  m->searchable = true;
  return true;
}

// Reads the point's projection without computing it, so the point must have been projected at
// scale 1 with the current pose.
bool Camera::calculateSearchLayerAndWarpMatrix(Frame* frame, Mappoint* m,
                                               bool checkViewAngle) const {
  Frame* source = m->sourceFrame;
  if (m->validity < 0 || source == nullptr) {
    m->searchable = false;
    return false;
  }
  if (checkViewAngle) {
    // Row 2 of a world-to-camera rotation is the optical axis in world coordinates and has unit
    // length, so the dot product is the cosine of the angle. At 70 degrees it is about 0.34, below
    // 0.5, and the point is dropped.
    const float dot = pose_.getRotation().getMatrix().row(2).dot(
        source->getPose().getRotation().getMatrix().row(2));
    if (dot < cosineOf60Degrees()) {
      m->searchable = false;
      return false;
    }
  }
  float uR, vR, uD, vD;
  projectCached(m->rightPoint, uR, vR);
  projectCached(m->downPoint, uD, vD);
  const float u = m->projection.x();
  const float v = m->projection.y();
  return selectLevelAndWarp(m, uR - u, vR - v, uD - u, vD - v, source->getStandardLayerCount(),
                            source->getLayerCount(), frame->getStandardLayerCount(), false, 0);
}

bool Camera::calculateSearchLayerAndWarpMatrix(Frame* target, Frame* source, Mappoint* m) const {
  if (source == nullptr || target == nullptr) {
    m->searchable = false;
    return false;
  }
  const Eigen::Vector3f Xs = source->getPose() * m->position;
  const float zs = Xs.z();
  float uR, vR, uD, vD;
  // At depth zs one pixel spans zs / fx_ sideways: 0.004 for a depth of 2 and a focal length of
  // 500.
  projectCached(Xs + Eigen::Vector3f(zs / fx_, 0.0f, 0.0f), uR, vR);
  projectCached(Xs + Eigen::Vector3f(0.0f, zs / fy_, 0.0f), uD, vD);
  const float u = m->projection.x();
  const float v = m->projection.y();
  return selectLevelAndWarp(m, uR - u, vR - v, uD - u, vD - v, source->getStandardLayerCount(),
                            source->getLayerCount(), target->getStandardLayerCount(), false, 0);
}

// Writes the camera position for every point but the projection only when the depth passes. The
// image bounds are inclusive and unrounded, so u may be exactly 0 or width - 1.
bool Camera::projectForSearch(Mappoint* m) const {
  m->cameraPosition = pose_.getRotation().getMatrix() * m->position + pose_.getTranslation();
  // The negated comparison also turns away a NaN depth, which z < 0.001 would let through.
  if (!(m->cameraPosition.z() >= 0.001f)) return false;
  const Eigen::Vector3f p = K_ * m->cameraPosition;
  const float u = p.x() / p.z();
  const float v = p.y() / p.z();
  m->projection = Eigen::Vector2f(u, v);
  return u >= 0.0f && v >= 0.0f && u <= static_cast<float>(width_ - 1) &&
         v <= static_cast<float>(height_ - 1);
}

namespace {

// Per-call state of the search-level pass: the optical axis and standard
// index of the source frame of the previous point.
struct SourceCache {
  const Frame* frame = nullptr;
  Eigen::RowVector3f axis = Eigen::RowVector3f::Zero();
  int standardIndex = -1;
  int layerCount = 0;

  // Compares only the pointer, so a source frame's pose must not change during a pass. Consecutive
  // points from one frame share a single lookup.
  void refresh(Frame* source) {
    if (source == frame) return;
    frame = source;
    axis = source->getPose().getRotation().getMatrix().row(2);
    standardIndex = source->getStandardLayerCount();
    layerCount = source->getLayerCount();
  }
};

}  // namespace

void Camera::projectAndCalculateSearchLayer(Frame* frame, const std::vector<Mappoint*>& points,
                                            bool checkViewAngle) const {
  if (points.empty()) return;
  const float cos60 = std::cos(MathUtil::deg2rad(60.0f));
  const Eigen::RowVector3f axis = pose_.getRotation().getMatrix().row(2);
  const int searchLevel = frame->getStandardLayerCount();
  SourceCache source;
  for (Mappoint* m : points) {
    // Cleared first so that each skip below leaves the point unsearchable instead of keeping the
    // result of an earlier frame.
    m->searchable = false;
    if (m->validity < 0 || m->sourceFrame == nullptr) continue;
    source.refresh(m->sourceFrame);
    if (checkViewAngle && axis.dot(source.axis) < cos60) continue;
    if (!projectForSearch(m)) continue;
    float uR, vR, uD, vD;
    projectCached(m->rightPoint, uR, vR);
    projectCached(m->downPoint, uD, vD);
    const float u = m->projection.x();
    const float v = m->projection.y();
    selectLevelAndWarp(m, uR - u, vR - v, uD - u, vD - v, source.standardIndex,
                       source.layerCount, searchLevel, false, 0);
  }
}

// Returns only searchable points, grouped by source layer from index 0 upward and in random order
// within a layer. Points on source layers 2, 0, 2, 1 come out as 0, 1, 2, 2, with the last two in
// either order. A caller that takes just the front of the list therefore gets a random choice
// within the layer where it stops.
void Camera::projectAndCalculateSearchLayer(Frame* frame, const std::vector<Mappoint*>& in,
                                            std::vector<Mappoint*>& out, bool checkViewAngle,
                                            std::mt19937& random) const {
  // The output is emptied before the input is read, so the two must be different vectors.
  out.clear();
  if (in.empty()) return;
  const float cos60 = std::cos(MathUtil::deg2rad(60.0f));
  const Eigen::RowVector3f axis = pose_.getRotation().getMatrix().row(2);
  const int searchLevel = frame->getStandardLayerCount();
  int firstSourceLayers = 0;
  for (const Mappoint* m : in) {
    if (m->sourceFrame != nullptr) {
      firstSourceLayers = m->sourceFrame->getLayerCount();
      break;
    }
  }
  // The bucket count comes from the first source frame found, while other points may have frames
  // with more layers; the range test before the insertion covers those.
  std::vector<std::vector<Mappoint*>> buckets(
      static_cast<size_t>(frame->getLayerCount() + firstSourceLayers));
  SourceCache source;
  for (Mappoint* m : in) {
    m->searchable = false;
    if (m->validity < 0 || m->sourceFrame == nullptr) continue;
    source.refresh(m->sourceFrame);
    if (checkViewAngle && axis.dot(source.axis) < cos60) continue;
    if (!projectForSearch(m)) continue;
    float uR, vR, uD, vD;
    projectCached(m->rightPoint, uR, vR);
    projectCached(m->downPoint, uD, vD);
    const float u = m->projection.x();
    const float v = m->projection.y();
    if (!selectLevelAndWarp(m, uR - u, vR - v, uD - u, vD - v, source.standardIndex,
                            source.layerCount, searchLevel, true, searchLevel)) {
      continue;
    }
    if (m->sourceLevel < 0 || m->sourceLevel >= static_cast<int>(buckets.size())) {
      m->searchable = false;
      continue;
    }
    buckets[static_cast<size_t>(m->sourceLevel)].push_back(m);
  }
  for (auto& bucket : buckets) {
    if (bucket.empty()) continue;
    // Draws from the caller's generator and so advances its state, which later users of that
    // generator will see.
    std::shuffle(bucket.begin(), bucket.end(), random);
    out.insert(out.end(), bucket.begin(), bucket.end());
  }
}

// Fixes both levels at the target's standard layer instead of choosing them by area. It reads
// neither validity nor source frame, so points without a source frame are handled too.
void Camera::warpOnly(Frame* frame, const std::vector<Mappoint*>& points) const {
  const int level = frame->getStandardLayerCount();
  for (Mappoint* m : points) {
    m->searchable = false;
    if (!projectForSearch(m)) continue;
    m->sourceLevel = level;
    m->searchLevel = level;
    float uR, vR, uD, vD;
    projectCached(m->rightPoint, uR, vR);
    projectCached(m->downPoint, uD, vD);
    const float duR = uR - m->projection.x();
    const float dvR = vR - m->projection.y();
    const float duD = uD - m->projection.x();
    const float dvD = vD - m->projection.y();
    const float det = duR * dvD - duD * dvR;
    // No sign test here, but a degenerate or non-finite step has no warp.
    if (!std::isfinite(det) || det == 0.0f) continue;
    // No layer factor is needed because source and search level are equal. Steps of 2 right and 2
    // down give det 4, c 0.25 and a warp diagonal of 0.5.
    const float c = std::abs(1.0f / det);
    m->warp(0, 0) = c * dvD;
    m->warp(0, 1) = -c * duD;
    m->warp(1, 0) = -c * dvR;
    m->warp(1, 1) = c * duR;
    m->searchable = m->warp.allFinite();
  }
}

void Camera::projectAndCalculateWarp(Frame* frame, const std::vector<Mappoint*>& points) const {
  warpOnly(frame, points);
}

void Camera::projectAndCalculateWarpWithDepth(Frame* frame,
                                              const std::vector<Mappoint*>& points) const {
  warpOnly(frame, points);
}

}  // namespace orvexAR
