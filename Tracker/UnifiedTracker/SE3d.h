#pragma once
// SE3d: a rigid transform in double precision, the pose type of the scanning
// family: rotation R (SO3d, a unit quaternion) and translation t, mapping a
// point X to R X + t. Scanning poses are world-to-camera, so the camera
// centre in world coordinates is -R^T t (cameraCentre). The single-precision
// SE3 of the foundation is a separate type; the two are never mixed.
//
// Six-vectors (Vector6d) are ordered translation first, then rotation:
// exp(v, w) = (exp(w), V(w) v) with V(w) = I + (1 - cos a)/a^2 [w]x
// + (a - sin a)/a^3 [w]x^2, a = |w|, the true SE(3) exponential; log is its
// inverse for rotation angles up to pi. Both use series near a zero angle.
// Pose increments are applied from the left, T <- exp(d) T (leftUpdate);
// inverse-compositional image alignment steps from the right,
// T <- T exp(-x) (rightUpdate).
//
// Threading: a plain value; const calls may run concurrently.

#include "Tracker/UnifiedTracker/SO3d.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace orvexAR {

using Vector6d = Eigen::Matrix<double, 6, 1>;

class SE3d {
 public:
  /// The identity.
  SE3d() = default;
  /// The transform X -> R X + t.
  SE3d(const SO3d& rotation, const Eigen::Vector3d& translation) : rotation_(rotation), translation_(translation) {}

  /// The transform of the normalised quaternion q and translation t; false
  /// (out untouched) when q cannot be read as a rotation (SO3d::isUsable).
  static bool fromQuaternion(const Eigen::Quaterniond& q, const Eigen::Vector3d& t, SE3d& out);

  const SO3d& so3() const { return rotation_; }
  void setRotation(const SO3d& rotation) { rotation_ = rotation; }
  const Eigen::Quaterniond& unitQuaternion() const { return rotation_.unitQuaternion(); }
  Eigen::Matrix3d rotationMatrix() const { return rotation_.matrix(); }
  const Eigen::Vector3d& translation() const { return translation_; }
  Eigen::Vector3d& translation() { return translation_; }
  /// [R t; 0 0 0 1].
  Eigen::Matrix4d matrix() const;

  /// this * other (other applied first): R = R_this R_other (renormalised),
  /// t = R_this t_other + t_this.
  SE3d operator*(const SE3d& other) const;
  /// R p + t.
  Eigen::Vector3d operator*(const Eigen::Vector3d& p) const { return rotation_ * p + translation_; }
  /// (R^T, -R^T t).
  SE3d inverse() const;
  /// -R^T t: for a world-to-camera pose, the camera centre in world
  /// coordinates.
  Eigen::Vector3d cameraCentre() const;

  /// The SE(3) exponential of (v, w) = (v[0..2], v[3..5]).
  static SE3d exp(const Vector6d& v);
  /// The six-vector (v, w) with exp(log()) == *this, rotation angle in
  /// [0, pi].
  Vector6d log() const;
  /// The 4 x 4 twist [[w]x v; 0 0]: its matrix exponential is exp(v).
  static Eigen::Matrix4d hat(const Vector6d& v);

  /// exp(d) * this: a pose increment applied from the left.
  SE3d leftUpdate(const Vector6d& d) const { return exp(d) * *this; }
  /// this * exp(-x): an inverse-compositional step applied from the right.
  SE3d rightUpdate(const Vector6d& x) const { return *this * exp(-x); }
  /// Rescales the quaternion to unit length.
  void normalize() { rotation_.normalize(); }

 private:
  SO3d rotation_;                                                ///< R
  Eigen::Vector3d translation_ = Eigen::Vector3d::Zero();       ///< t
};

}  // namespace orvexAR
