#include "Tracker/UnifiedTracker/SO3d.h"

#include <cmath>

namespace orvexAR {

namespace {

// Below these angles (radians) the closed forms divide by nearly zero; the
// truncated series are exact to double precision there.
constexpr double kExpSeriesAngle = 1e-4;
constexpr double kLogSeriesSine = 1e-6;

}  // namespace

bool SO3d::isUsable(const Eigen::Quaterniond& q) {
  const double n2 = q.squaredNorm();
  return std::isfinite(n2) && n2 > MIN_SQUARED_NORM;
}

bool SO3d::fromQuaternion(const Eigen::Quaterniond& q, SO3d& out) {
  if (!isUsable(q)) return false;
  out.q_ = q.normalized();
  return true;
}

SO3d SO3d::operator*(const SO3d& other) const { return SO3d((q_ * other.q_).normalized()); }

SO3d SO3d::inverse() const { return SO3d(q_.conjugate()); }

SO3d SO3d::exp(const Eigen::Vector3d& w) {
  const double theta2 = w.squaredNorm();
  const double theta = std::sqrt(theta2);
  double real;
  double imagFactor;  // sin(theta / 2) / theta
  if (theta < kExpSeriesAngle) {
    real = 1.0 - theta2 / 8.0 + theta2 * theta2 / 384.0;
    imagFactor = 0.5 - theta2 / 48.0 + theta2 * theta2 / 3840.0;
  } else {
    real = std::cos(0.5 * theta);
    imagFactor = std::sin(0.5 * theta) / theta;
  }
  const Eigen::Quaterniond q(real, imagFactor * w.x(), imagFactor * w.y(), imagFactor * w.z());
  return SO3d(q.normalized());
}

Eigen::Vector3d SO3d::log() const {
  // q and -q are the same rotation; the one with w >= 0 gives angle <= pi.
  const double sign = q_.w() < 0.0 ? -1.0 : 1.0;
  const double w = sign * q_.w();
  const Eigen::Vector3d v = sign * q_.vec();
  const double n = v.norm();  // sin(theta / 2)
  double factor;              // theta / sin(theta / 2)
  if (n < kLogSeriesSine) {
    // 2 atan(n / w) / n for small n / w (w is about 1 here).
    factor = 2.0 / w - 2.0 * n * n / (3.0 * w * w * w);
  } else {
    factor = 2.0 * std::atan2(n, w) / n;
  }
  return factor * v;
}

Eigen::Matrix3d SO3d::hat(const Eigen::Vector3d& w) {
  Eigen::Matrix3d m;
  m << 0.0, -w.z(), w.y(), w.z(), 0.0, -w.x(), -w.y(), w.x(), 0.0;
  return m;
}

}  // namespace orvexAR
