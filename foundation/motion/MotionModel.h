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
  /// Applies a solved step of getDimension() entries (the base does nothing).
  virtual void update(const Eigen::VectorXf& dx) { (void)dx; }

  /// Number of parameters.
  int32_t getDimension() const { return dimension_; }

 protected:
  int32_t dimension_;
  Eigen::VectorXf jacobian_;  ///< Filled by getJacobian, one entry per parameter.
};

}  // namespace orvexAR
