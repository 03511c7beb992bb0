/*
 * Builds, composes and inverts rigid transforms, and maps six-vectors to poses and back. Rotation
 * work goes to SO3d, which renormalises its products, so only the translation is computed here.
 * exp turns the vector part into a translation through the matrix V and log undoes it with V^-1.
 * Both matrices are polynomials in the same skew matrix W.
 */
#include "Tracker/UnifiedTracker/SE3d.h"

#include <cmath>

namespace orvexAR {

namespace {

// Below this rotation angle (radians) the coefficients of V and V^-1 are
// taken from their series, truncated where the next term is below double
// precision.
constexpr double kSeriesAngle = 1e-2;

}  // namespace

bool SE3d::fromQuaternion(const Eigen::Quaterniond& q, const Eigen::Vector3d& t, SE3d& out) {
  SO3d rotation;
  if (!SO3d::fromQuaternion(q, rotation)) return false;
  out.rotation_ = rotation;
  out.translation_ = t;
  return true;
}

Eigen::Matrix4d SE3d::matrix() const {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = rotationMatrix();
  m.topRightCorner<3, 1>() = translation_;
  return m;
}

SE3d SE3d::operator*(const SE3d& other) const {
  return SE3d(rotation_ * other.rotation_, rotation_ * other.translation_ + translation_);
}

SE3d SE3d::inverse() const {
  const SO3d inv = rotation_.inverse();
  // Solving Y = R X + t for X gives R^T Y - R^T t, hence the rotated and negated translation.
  return SE3d(inv, -(inv * translation_));
}

Eigen::Vector3d SE3d::cameraCentre() const { return -(rotation_.inverse() * translation_); }

SE3d SE3d::exp(const Vector6d& v) {
  const Eigen::Vector3d w = v.tail<3>();
  const double a2 = w.squaredNorm();
  const double a = std::sqrt(a2);
  double b;  // (1 - cos a) / a^2
  double c;  // (a - sin a) / a^3
  if (a < kSeriesAngle) {
    b = 0.5 - a2 / 24.0 + a2 * a2 / 720.0;
    c = 1.0 / 6.0 - a2 / 120.0 + a2 * a2 / 5040.0;
  } else {
    // 1 - cos a equals 2 sin^2(a / 2). This form avoids subtracting two nearly equal numbers: at a
    // = 0.01 the difference is only about 5e-5.
    const double s = std::sin(0.5 * a);
    b = 2.0 * s * s / a2;
    c = (a - std::sin(a)) / (a2 * a);
  }
  const Eigen::Matrix3d W = SO3d::hat(w);
  const Eigen::Matrix3d V = Eigen::Matrix3d::Identity() + b * W + c * (W * W);
  return SE3d(SO3d::exp(w), V * v.head<3>());
}

Vector6d SE3d::log() const {
  const Eigen::Vector3d w = rotation_.log();
  const double a2 = w.squaredNorm();
  const double a = std::sqrt(a2);
  double d;  // (1 - (a / 2) cot(a / 2)) / a^2
  if (a < kSeriesAngle) {
    // At a = 0 this gives 1/12, where the closed form would be 0 / 0.
    d = 1.0 / 12.0 + a2 / 720.0 + a2 * a2 / 30240.0;
  } else {
    // SO3d::log returns an angle of at most pi, so half stays within (0, pi / 2] and its sine is
    // never zero here. At a = pi the cosine term vanishes and d is 1 / pi^2.
    const double half = 0.5 * a;
    d = (1.0 - half * std::cos(half) / std::sin(half)) / a2;
  }
  const Eigen::Matrix3d W = SO3d::hat(w);
  const Eigen::Matrix3d Vinv = Eigen::Matrix3d::Identity() - 0.5 * W + d * (W * W);
  Vector6d out;
  out.head<3>() = Vinv * translation_;
  out.tail<3>() = w;
  return out;
}

Eigen::Matrix4d SE3d::hat(const Vector6d& v) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
  m.topLeftCorner<3, 3>() = SO3d::hat(v.tail<3>());
  m.topRightCorner<3, 1>() = v.head<3>();
  return m;
}

}  // namespace orvexAR
