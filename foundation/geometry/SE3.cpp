/*
 * Combines an SO3 rotation with a translation vector to compose, invert and apply rigid
 * transforms. Rotation upkeep, including orthonormality and the cached logarithm, is left to SO3.
 * log() and exp() convert to and from a six-vector whose translation half is copied unchanged, so
 * exp() undoes log() up to rounding.
 */
#include "foundation/geometry/SE3.h"

#include <array>
#include <cassert>

namespace orvexAR {

SE3::SE3() : translation_(Eigen::Vector3f::Zero()) {}

SE3::SE3(const SO3& rotation, const Eigen::Vector3f& translation)
    : rotation_(rotation), translation_(translation) {}

void SE3::clear() {
  rotation_.setIdentity();
  translation_.setZero();
}

void SE3::set(const SO3& rotation, const Eigen::Vector3f& translation) {
  rotation_ = rotation;
  translation_ = translation;
}

Eigen::Matrix4f SE3::getMatrix() const {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.topLeftCorner<3, 3>() = rotation_.getMatrix();
  m.topRightCorner<3, 1>() = translation_;
  return m;
}

SE3 SE3::operator*(const SE3& other) const {
  // Follows from this * (other * p) = R (R' p + t') + t; swapping the operands generally gives a
  // different transform.
  return SE3(rotation_ * other.rotation_, rotation_ * other.translation_ + translation_);
}

Eigen::Vector3f SE3::operator*(const Eigen::Vector3f& p) const { return rotation_ * p + translation_; }

SE3 SE3::inverse() const {
  const SO3 inv = rotation_.inverse();
  // Solving q = R p + t for p gives R^T q - R^T t, hence the rotated and negated translation.
  const Eigen::Vector3f t = -(rotation_.getMatrix().transpose() * translation_);
  return SE3(inv, t);
}

Eigen::VectorXf SE3::log() {
  Eigen::VectorXf v(6);
  v.head<3>() = rotation_.log();
  v.tail<3>() = translation_;
  return v;
}

Eigen::VectorXf SE3::log() const {
  Eigen::VectorXf v(6);
  v.head<3>() = rotation_.log();
  v.tail<3>() = translation_;
  return v;
}

SE3 SE3::exp(const Eigen::Ref<const Eigen::VectorXf>& v) {
  assert(v.size() >= 6);
  return SE3(SO3::exp(v.head<3>()), v.segment<3>(3));
}

const Eigen::Matrix4f& SE3::getGenerator(int i) {
  assert(i >= 0 && i <= 5);
  // Built once, thread-safely, on the first call.
  static const std::array<Eigen::Matrix4f, 6> generators = [] {
    std::array<Eigen::Matrix4f, 6> g;
    for (int k = 0; k < 6; ++k) {
      g[k].setZero();
      if (k < 3) {
        // For k = 0 this sets (1, 2) to -1 and (2, 1) to 1, the skew-symmetric matrix of the x
        // axis; the cyclic indices cover y and z.
        g[k]((k + 1) % 3, (k + 2) % 3) = -1.0f;
        g[k]((k + 2) % 3, (k + 1) % 3) = 1.0f;
      } else {
        g[k](k - 3, 3) = 1.0f;
      }
    }
    return g;
  }();
  return generators[i];
}

std::ostream& operator<<(std::ostream& os, const SE3& transform) {
  os << transform.getRotation();
  os << transform.getTranslation() << std::endl;
  return os;
}

}  // namespace orvexAR
