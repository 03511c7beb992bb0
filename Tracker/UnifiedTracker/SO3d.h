#pragma once
// SO3d: a rotation of 3-space in double precision, held as a unit
// quaternion (coefficients x, y, z, w). The scanning family's poses are built
// from it (SE3d); the single-precision SO3 of the foundation is a separate
// type and the two are never mixed.
//
// A quaternion becomes a rotation only through fromQuaternion, which refuses
// a squared norm of at most MIN_SQUARED_NORM (or one that is not finite)
// instead of normalising it into NaN. Every other operation keeps the
// quaternion of unit length: products are renormalised.
//
// Rotation vectors (log, exp) are axis times angle in radians, angle in
// [0, pi].
//
// Threading: a plain value; const calls may run concurrently.

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace orvexAR {

class SO3d {
 public:
  /// A quaternion is read as a rotation only when its squared norm exceeds
  /// this value.
  static constexpr double MIN_SQUARED_NORM = 1e-10;

  /// The identity.
  SO3d() = default;

  /// Whether q can be read as a rotation: finite and squared norm above
  /// MIN_SQUARED_NORM.
  static bool isUsable(const Eigen::Quaterniond& q);
  /// The rotation of q normalised; false (out untouched) when q is not
  /// usable.
  static bool fromQuaternion(const Eigen::Quaterniond& q, SO3d& out);

  /// The unit quaternion.
  const Eigen::Quaterniond& unitQuaternion() const { return q_; }
  /// The 3 x 3 rotation matrix.
  Eigen::Matrix3d matrix() const { return q_.toRotationMatrix(); }

  /// this * other (other applied first), the product quaternion renormalised.
  SO3d operator*(const SO3d& other) const;
  /// The rotated vector R v.
  Eigen::Vector3d operator*(const Eigen::Vector3d& v) const { return q_ * v; }
  /// The inverse rotation (conjugate quaternion).
  SO3d inverse() const;
  /// Rescales the quaternion to unit length (rounding drift only; the
  /// quaternion is never degenerate).
  void normalize() { q_.normalize(); }

  /// The rotation of the rotation vector w; a series for angles near 0.
  static SO3d exp(const Eigen::Vector3d& w);
  /// The rotation vector, angle in [0, pi]; a series for angles near 0.
  Eigen::Vector3d log() const;
  /// The skew matrix [w]x: [w]x v = w x v.
  static Eigen::Matrix3d hat(const Eigen::Vector3d& w);

 private:
  explicit SO3d(const Eigen::Quaterniond& unit) : q_(unit) {}

  Eigen::Quaterniond q_ = Eigen::Quaterniond::Identity();  ///< unit length
};

}  // namespace orvexAR
