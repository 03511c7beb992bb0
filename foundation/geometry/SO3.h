#pragma once
// SO3: a rotation of 3-space in single precision.
//
// The matrix is kept orthonormal: every operation that builds a new matrix
// (from a caller's matrix, a product, an inverse, an exponential) runs
// modified Gram-Schmidt on its columns. The rotation vector (axis times
// angle in radians) returned by log() is cached until the matrix changes.
//
// Threading: a plain value. Non-const calls (log() refreshes the cache)
// need exclusive access; const calls never write and may run concurrently.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <ostream>

namespace orvexAR {

class SO3 {
 public:
  /// Identity rotation.
  SO3();
  /// Takes the nine values of `matrix` and re-orthonormalises them.
  SO3(const Eigen::Matrix3f& matrix);  // implicit: matrices convert
  SO3(const SO3& other) = default;
  SO3& operator=(const SO3& other) = default;
  /// Same as the matrix constructor, on an existing rotation.
  SO3& operator=(const Eigen::Matrix3f& matrix);
  virtual ~SO3() = default;

  /// Resets to the identity.
  void setIdentity();

  /// Re-orthonormalises the matrix in place: modified Gram-Schmidt on the
  /// columns, first column's direction kept. A zero column gives non-finite
  /// values; callers must not pass one.
  void observe();

  /// R_this * R_other, re-orthonormalised.
  SO3 operator*(const SO3& other) const;
  /// R v.
  Eigen::Vector3f operator*(const Eigen::Vector3f& v) const;
  /// The transpose, re-orthonormalised.
  SO3 inverse() const;

  /// The matrix. The non-const form lets the caller write the values in
  /// place; it marks the cached rotation vector stale so log() stays right.
  Eigen::Matrix3f& getMatrix();
  const Eigen::Matrix3f& getMatrix() const { return matrix_; }

  /// The rotation vector (axis times angle, radians), recomputed only when
  /// the matrix changed since the last call.
  const Eigen::Vector3f& log();
  /// The rotation vector without touching the cache (safe on shared values).
  Eigen::Vector3f log() const;

  /// The unit quaternion of the rotation (coefficients x, y, z, w); the
  /// identity quaternion for angles below MathUtil::float_epsilon.
  Eigen::Quaternionf toQuaternion() const;

  /// [w]x of the rotation vector log().
  Eigen::Matrix3f getSkewSymmetricMatrix() const;
  /// Inverse of the right Jacobian of SO(3) at the rotation vector log().
  Eigen::Matrix3f inverseOfRightJacobian() const;

  /// [w]x = [0 -wz wy; wz 0 -wx; -wy wx 0].
  static Eigen::Matrix3f getSkewSymmetricMatrix(const Eigen::Vector3f& w);
  /// Inverse of the right Jacobian of SO(3) at w:
  /// I + S/2 + (1/t^2 - (1 + cos t) / (2 t sin t)) S^2, S = [w]x, t = |w|;
  /// a series for small angles (I + S/2 + S^2/12 at w = 0).
  static Eigen::Matrix3f inverseOfRightJacobian(const Eigen::Vector3f& w);
  /// The rotation of the rotation vector w (Rodrigues, with series for
  /// small angles).
  static SO3 exp(const Eigen::Vector3f& w);
  /// I + A [w]x + B [w]x^2, re-orthonormalised.
  static SO3 rodriguesExp(const Eigen::Vector3f& w, float A, float B);

 private:
  /// Rotation vector of an orthonormal matrix (no caching).
  static Eigen::Vector3f computeLog(const Eigen::Matrix3f& R);

  Eigen::Matrix3f matrix_;    ///< The rotation, column-major.
  Eigen::Vector3f logCache_;  ///< log() of matrix_ when logStale_ is false.
  bool logStale_;             ///< True when logCache_ must be recomputed.
};

/// Writes the matrix in Eigen's default format, then a line break, then
/// flushes.
std::ostream& operator<<(std::ostream& os, const SO3& rotation);

}  // namespace orvexAR
