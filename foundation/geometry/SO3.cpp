/*
 * Keeps a rotation as an orthonormal matrix and converts it to and from a rotation vector.
 * Products, inverses and exponentials pass through observe(), which stops rounding errors from
 * building up over long chains. The non-const log() fills a cache, and matrix changes made through
 * assignment, setIdentity() or getMatrix() mark it stale. Quaternions and Jacobians are derived
 * from that vector.
 */
#include "foundation/geometry/SO3.h"

#include "foundation/geometry/MathUtil.h"

#include <cmath>

namespace orvexAR {

namespace {

/// Cosine above which log() uses the arcsine of the sine (angles < 45 deg).
constexpr double kCosSmallAngle = 0.7071067811865476;
/// Cosine at or below which log() takes the near-pi branch (> 135 deg).
constexpr float kCosLargeAngle = -0.70710677f;
/// Pi in single precision (3.1415927, slightly above pi).
constexpr float kPi = 3.1415927f;

}  // namespace

SO3::SO3() : matrix_(Eigen::Matrix3f::Identity()), logCache_(Eigen::Vector3f::Zero()), logStale_(true) {}

SO3::SO3(const Eigen::Matrix3f& matrix) : matrix_(matrix), logCache_(Eigen::Vector3f::Zero()), logStale_(true) {
  observe();
}

SO3& SO3::operator=(const Eigen::Matrix3f& matrix) {
  matrix_ = matrix;
  observe();
  logStale_ = true;
  return *this;
}

void SO3::setIdentity() {
  matrix_.setIdentity();
  logStale_ = true;
}

void SO3::observe() {
  auto c0 = matrix_.col(0);
  auto c1 = matrix_.col(1);
  auto c2 = matrix_.col(2);
  // The order matters: each projection below assumes that the column projected onto already has
  // unit length. The determinant keeps its sign, so a reflection passed in stays a reflection.
  c0 *= 1.0f / std::sqrt(c0.squaredNorm());
  c1 -= c0.dot(c1) * c0;
  c1 *= 1.0f / std::sqrt(c1.squaredNorm());
  c2 -= c0.dot(c2) * c0;
  c2 -= c1.dot(c2) * c1;
  c2 *= 1.0f / std::sqrt(c2.squaredNorm());
}

SO3 SO3::operator*(const SO3& other) const {
  const Eigen::Matrix3f product = matrix_ * other.matrix_;
  return SO3(product);
}

Eigen::Vector3f SO3::operator*(const Eigen::Vector3f& v) const { return matrix_ * v; }

SO3 SO3::inverse() const {
  const Eigen::Matrix3f transposed = matrix_.transpose();
  return SO3(transposed);
}

Eigen::Matrix3f& SO3::getMatrix() {
  // Set when the reference is handed out, not when it is written. A caller that keeps the
  // reference and writes after a later log() must fetch it again, and must call observe() if the
  // values written are not orthonormal.
  logStale_ = true;
  return matrix_;
}

const Eigen::Vector3f& SO3::log() {
  if (logStale_) {
    logCache_ = computeLog(matrix_);
    logStale_ = false;
  }
  return logCache_;
}

Eigen::Vector3f SO3::log() const {
  if (!logStale_) return logCache_;
  return computeLog(matrix_);
}

Eigen::Vector3f SO3::computeLog(const Eigen::Matrix3f& R) {
  // The antisymmetric part of R is sin(angle) times the axis. A quarter turn about z has R(1, 0) =
  // 1 and R(0, 1) = -1, so v = (0, 0, 1), s = 1 and c = 0.
  const float x = (R(2, 1) - R(1, 2)) * 0.5f;
  const float y = (R(0, 2) - R(2, 0)) * 0.5f;
  const float z = (R(1, 0) - R(0, 1)) * 0.5f;
  const Eigen::Vector3f v(x, y, z);
  const float s = std::sqrt(x * x + y * y + z * z);              // sine of the angle
  const float c = (R(0, 0) + R(1, 1) + R(2, 2) - 1.0f) * 0.5f;  // its cosine

  // Near zero the cosine is flat and acos would lose precision, so the angle comes from the sine.
  // For s = 0 the vector v is already zero and is returned without dividing.
  if (static_cast<double>(c) > kCosSmallAngle) {
    if (s > 0.0f) return (std::asin(s) / s) * v;
    return v;
  }
  // In the middle range the sine is the flat one near 90 degrees, so acos is used; s is about 0.7
  // or more here, so the division is well conditioned.
  if (c > kCosLargeAngle) return (std::acos(c) / s) * v;

  // Near pi the antisymmetric part vanishes; the axis comes from the
  // symmetric part R + R^T = 2 (c I + (1 - c) a a^T).
  const float angle = kPi - std::asin(s);
  // Each difference equals (1 - c) times a squared axis component. The largest selects the column
  // of (1 - c) a a^T with the least relative error. A half turn about x has c = -1 and differences
  // 2, 0, 0, so a = (2, 0, 0) and the result is (pi, 0, 0).
  const float d0 = R(0, 0) - c;
  const float d1 = R(1, 1) - c;
  const float d2 = R(2, 2) - c;
  Eigen::Vector3f a;
  if (d0 * d0 > d1 * d1 && d0 * d0 > d2 * d2) {
    a = Eigen::Vector3f(d0, (R(1, 0) + R(0, 1)) * 0.5f, (R(0, 2) + R(2, 0)) * 0.5f);
  } else if (d1 * d1 > d2 * d2) {
    a = Eigen::Vector3f((R(1, 0) + R(0, 1)) * 0.5f, d1, (R(2, 1) + R(1, 2)) * 0.5f);
  } else {
    a = Eigen::Vector3f((R(0, 2) + R(2, 0)) * 0.5f, (R(2, 1) + R(1, 2)) * 0.5f, d2);
  }
  // The symmetric part fixes the axis only up to sign, so the remaining sine vector decides it. At
  // exactly pi that vector is zero, and both signs describe the same rotation.
  if (x * a(0) + y * a(1) + z * a(2) < 0.0f) a = -a;
  return angle * a / a.norm();
}

Eigen::Quaternionf SO3::toQuaternion() const {
  const Eigen::Vector3f v = log();
  const float theta = v.norm();
  // Avoids dividing by a zero angle. Eigen's constructor takes w first, although the coefficients
  // are stored as x, y, z, w.
  if (MathUtil::float_epsilon > theta) return Eigen::Quaternionf(1.0f, 0.0f, 0.0f, 0.0f);
  const Eigen::Vector3f xyz = v / theta * std::sin(theta * 0.5f);
  return Eigen::Quaternionf(std::cos(theta * 0.5f), xyz(0), xyz(1), xyz(2));
}

Eigen::Matrix3f SO3::getSkewSymmetricMatrix() const { return getSkewSymmetricMatrix(log()); }

Eigen::Matrix3f SO3::inverseOfRightJacobian() const { return inverseOfRightJacobian(log()); }

Eigen::Matrix3f SO3::getSkewSymmetricMatrix(const Eigen::Vector3f& w) {
  Eigen::Matrix3f S;
  S << 0.0f, -w(2), w(1),
       w(2), 0.0f, -w(0),
       -w(1), w(0), 0.0f;
  return S;
}

Eigen::Matrix3f SO3::inverseOfRightJacobian(const Eigen::Vector3f& w) {
  const Eigen::Matrix3f S = getSkewSymmetricMatrix(w);
  const float theta2 = w.squaredNorm();
  float k;
  if (theta2 < 1e-2f) {
    // Series of 1/t^2 - (1 + cos t) / (2 t sin t); the closed form cancels
    // badly in float for small t and has no value at t = 0.
    k = 1.0f / 12.0f + theta2 / 720.0f + theta2 * theta2 / 30240.0f;
  } else {
    const float theta = std::sqrt(theta2);
    k = 1.0f / theta2 - (1.0f + std::cos(theta)) / (2.0f * theta * std::sin(theta));
  }
  return (Eigen::Matrix3f::Identity() + 0.5f * S) + (k * S) * S;
}

SO3 SO3::exp(const Eigen::Vector3f& w) {
  const float theta2 = w(0) * w(0) + w(1) * w(1) + w(2) * w(2);
  float A;
  float B;
  // The series avoid 0 / 0 at w = 0 and the cancellation in 1 - cos(theta). Below 1e-8 the next
  // term of B, theta2 / 24, is too small to change 0.5 in float.
  if (theta2 < 1e-8f) {
    A = 1.0f - theta2 / 6.0f;
    B = 0.5f;
  } else if (theta2 < 1e-6f) {
    A = 1.0f - (theta2 / 6.0f) * (1.0f - theta2 / 20.0f);
    B = 0.5f - theta2 / 24.0f;
  } else {
    const float theta = std::sqrt(theta2);
    A = std::sin(theta) / theta;
    B = (1.0f - std::cos(theta)) / theta2;
  }
  return rodriguesExp(w, A, B);
}

SO3 SO3::rodriguesExp(const Eigen::Vector3f& w, float A, float B) {
  const float wx2 = w(0) * w(0);
  const float wy2 = w(1) * w(1);
  const float wz2 = w(2) * w(2);
  SO3 result;
  Eigen::Matrix3f& R = result.matrix_;
  // Uses [w]x^2 = w w^T - |w|^2 I, so off-diagonal entries are a symmetric B term plus or minus an
  // A term. For w = (0, 0, pi/2), A = 2/pi and B = 4/pi^2, which gives R(0, 0) = 0, R(0, 1) = -1
  // and R(1, 0) = 1.
  R(0, 0) = 1.0f - B * (wy2 + wz2);
  R(1, 1) = 1.0f - B * (wx2 + wz2);
  R(2, 2) = 1.0f - B * (wx2 + wy2);
  float a = A * w(2);
  float b = B * (w(0) * w(1));
  R(0, 1) = b - a;
  R(1, 0) = b + a;
  a = A * w(1);
  b = B * (w(0) * w(2));
  R(0, 2) = b + a;
  R(2, 0) = b - a;
  a = A * w(0);
  b = B * (w(1) * w(2));
  R(1, 2) = b - a;
  R(2, 1) = b + a;
  result.observe();
  result.logStale_ = true;
  return result;
}

std::ostream& operator<<(std::ostream& os, const SO3& rotation) {
  os << rotation.getMatrix() << std::endl;
  return os;
}

}  // namespace orvexAR
