#pragma once
// CameraRotationModel: the warp K R K^-1 of a camera that only rotates.
//
// The Jacobian row is the derivative of the warped intensity with respect
// to +w of the right increment K R exp(w) K^-1; update(dx) applies
// R <- R exp(-dx), matching the aligner's residual warped - reference.
//
// Threading: see MotionModel.

#include "foundation/geometry/SO3.h"
#include "foundation/motion/MotionModel.h"

namespace orvexAR {

class CameraRotationModel : public MotionModel {
 public:
  /// Dimension 3, R = identity, K = K^-1 = identity.
  CameraRotationModel();
  ~CameraRotationModel() override = default;

  /// (K R) K^-1.
  Eigen::Matrix3f getMatrix() const override;
  /// With X = (x - cx) / fx, Y = (y - cy) / fy, r = gx (x - cx) + gy (y - cy):
  /// (-fy gy - Y r, fx gx + X r, fy gy X - fx gx Y).
  const Eigen::VectorXf& getJacobian(float gx, float gy, float x, float y) override;
  void getJacobianRows(int32_t count, const float* gx, const float* gy, const float* x, float y,
                       float* rows) override;
  /// R <- R SO3::exp(-dx); dx must have 3 entries.
  void update(const Eigen::VectorXf& dx) override;

  /// K = [fx 0 cx; 0 fy cy; 0 0 1], K^-1 = [1/fx 0 -cx/fx; 0 1/fy -cy/fy; 0 0 1].
  void setCameraIntrinsic(float fx, float fy, float cx, float cy);
  void setCameraRotation(const SO3& R) { R_ = R; }
  SO3& getCameraRotation() { return R_; }
  const SO3& getCameraRotation() const { return R_; }

 private:
  /// The Jacobian row of one pixel into J[0..2].
  void jacobianRow(float gx, float gy, float x, float y, float* J) const;

  Eigen::Matrix3f K_;
  Eigen::Matrix3f Kinv_;
  SO3 R_;
};

}  // namespace orvexAR
