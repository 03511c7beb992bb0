#pragma once
// MotionModel: a parametric image warp estimated by the ESM aligner.
//
// A reference pixel (x, y) maps to (u, v, w) = getMatrix() (x, y, 1); the
// current-image pixel is (u / w, v / w). getJacobian gives the derivative of
// the warped intensity with respect to the model's parameters, for a right
// increment exp(+dx) of the warp; update applies a solved step as exp(-dx)
// on the right (the aligner solves with residual = warped - reference).
//
// Threading: no locks. A model belongs to one aligner and is used by one
// thread at a time; the Jacobian buffer is per instance.

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>

namespace orvexAR {

class MotionModel {
 public:
  explicit MotionModel(int32_t dimension = 1) : dimension_(dimension), jacobian_(Eigen::VectorXf::Zero(dimension)) {}
  virtual ~MotionModel() = default;
  MotionModel(const MotionModel&) = default;
  MotionModel& operator=(const MotionModel&) = default;

  /// The current warp, mapping homogeneous reference pixels to current ones.
  virtual Eigen::Matrix3f getMatrix() const { return Eigen::Matrix3f::Identity(); }
  /// Jacobian row (getDimension() entries) for the intensity gradient
  /// (gx, gy) at reference pixel (x, y). The reference stays valid until the
  /// next call on this model.
  virtual const Eigen::VectorXf& getJacobian(float gx, float gy, float x, float y) {
    (void)gx, (void)gy, (void)x, (void)y;
    return jacobian_;
  }
  /// Jacobian rows of `count` pixels on reference row y, pixel k at column
  /// x[k] with gradient (gx[k], gy[k]): getDimension() entries each, from
  /// rows + k * getDimension(), the values getJacobian gives. One call per
  /// image row keeps the aligner's inner loop free of virtual calls.
  virtual void getJacobianRows(int32_t count, const float* gx, const float* gy, const float* x, float y,
                               float* rows) {
    for (int32_t k = 0; k < count; ++k) {
      const Eigen::VectorXf& J = getJacobian(gx[k], gy[k], x[k], y);
      for (int32_t i = 0; i < dimension_; ++i) rows[size_t(k) * size_t(dimension_) + size_t(i)] = J(i);
    }
  }
  /// Applies a solved step of getDimension() entries (the base does nothing).
  virtual void update(const Eigen::VectorXf& dx) { (void)dx; }

  /// Number of parameters.
  int32_t getDimension() const { return dimension_; }

 protected:
  int32_t dimension_;
  Eigen::VectorXf jacobian_;  ///< Filled by getJacobian, one entry per parameter.
};

}  // namespace orvexAR
