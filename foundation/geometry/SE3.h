#pragma once
// SE3: a rigid transform (rotation R and translation t) in single precision.
//
// Poses are world-to-camera: X_cam = R X_world + t; the camera centre in
// world coordinates is -R^T t. The six-vector of a transform is
// (wx, wy, wz, tx, ty, tz): the rotation vector of R, then t itself (not
// coupled to the rotation). Map files store keyframe poses in this form,
// and pose increments are applied on the left: pose <- exp(dx) * pose.
//
// Threading: a plain value; const calls never write and may run
// concurrently, non-const calls need exclusive access.

#include "foundation/geometry/SO3.h"

#include <Eigen/Core>

#include <ostream>

namespace orvexAR {

class SE3 {
 public:
  /// Identity rotation, zero translation.
  SE3();
  SE3(const SE3& other) = default;
  SE3& operator=(const SE3& other) = default;
  /// Transform from its rotation and translation.
  SE3(const SO3& rotation, const Eigen::Vector3f& translation);
  virtual ~SE3() = default;

  /// Resets to the identity.
  void clear();
  /// Replaces both parts.
  void set(const SO3& rotation, const Eigen::Vector3f& translation);
  void setRotation(const SO3& rotation) { rotation_ = rotation; }
  void setTranslation(const Eigen::Vector3f& translation) { translation_ = translation; }

  SO3& getRotation() { return rotation_; }
  const SO3& getRotation() const { return rotation_; }
  Eigen::Vector3f& getTranslation() { return translation_; }
  const Eigen::Vector3f& getTranslation() const { return translation_; }

  /// [R t; 0 0 0 1], column-major: t in elements 12 to 14, element 15 is 1.
  Eigen::Matrix4f getMatrix() const;

  /// Composition this * other (other applied first): R = R_this R_other
  /// (re-orthonormalised), t = R_this t_other + t_this.
  SE3 operator*(const SE3& other) const;
  /// Transforms a point: R p + t.
  Eigen::Vector3f operator*(const Eigen::Vector3f& p) const;
  /// (R^T, -R^T t), R^T re-orthonormalised.
  SE3 inverse() const;

  /// Six-vector: rotation vector of R (cached in R), then t.
  Eigen::VectorXf log();
  /// Six-vector without touching the rotation's cache.
  Eigen::VectorXf log() const;
  /// Transform of a six-vector: R = SO3::exp(v[0..2]), t = v[3..5]. `v` holds
  /// at least six elements; further elements are ignored.
  static SE3 exp(const Eigen::Ref<const Eigen::VectorXf>& v);

  /// Generator i of se(3) (0 to 2: rotation about x, y, z; 3 to 5:
  /// translation along x, y, z) as a 4 x 4 matrix. 0 <= i <= 5.
  static const Eigen::Matrix4f& getGenerator(int i);

 private:
  SO3 rotation_;                 ///< R.
  Eigen::Vector3f translation_;  ///< t.
};

/// Writes the rotation as for SO3, then the translation as a column in
/// Eigen's default format, then a line break, then flushes.
std::ostream& operator<<(std::ostream& os, const SE3& transform);

}  // namespace orvexAR
