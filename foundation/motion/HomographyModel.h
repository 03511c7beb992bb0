#pragma once
// HomographyModel: an 8-parameter homography warp, parameterised by the
// eight generators G0..G7 of sl(3):
//   G0 x-translation, G1 y-translation, G2 rotation about the origin,
//   G3 isotropic scale diag(1, 1, -2), G4 stretch diag(1, -1, 0), G5 shear,
//   G6, G7 projective terms.
// The Jacobian is the derivative for the right increment H exp(sum e_i G_i);
// update(dx) applies H <- H exp(-sum dx_i G_i).
//
// Threading: see MotionModel.

#include "foundation/motion/MotionModel.h"

namespace orvexAR {

class HomographyModel : public MotionModel {
 public:
  /// Dimension 8, H = identity.
  HomographyModel();
  ~HomographyModel() override = default;

  /// H.
  Eigen::Matrix3f getMatrix() const override { return H_; }
  /// With s = gx x + gy y: (gx, gy, gy x - gx y, 3 s, gx x - gy y,
  /// gy x + gx y, -s x, -s y).
  const Eigen::VectorXf& getJacobian(float gx, float gy, float x, float y) override;
  void getJacobianRows(int32_t count, const float* gx, const float* gy, const float* x, float y,
                       float* rows) override;
  /// H <- H exp(-(dx0 G0 + ... + dx7 G7)); dx needs at least 8 entries.
  void update(const Eigen::VectorXf& dx) override;

  void setHomography(const Eigen::Matrix3f& H) { H_ = H; }
  Eigen::Matrix3f& getHomography() { return H_; }
  const Eigen::Matrix3f& getHomography() const { return H_; }

  /// The generator G_i, i in [0, 8).
  static Eigen::Matrix3f generator(int i);

 private:
  /// The Jacobian row of one pixel into J[0..7].
  static void jacobianRow(float gx, float gy, float x, float y, float* J) {
    const float s = gx * x + gy * y;
    J[0] = gx;
    J[1] = gy;
    J[2] = gy * x - gx * y;
    J[3] = 3.0f * s;
    J[4] = gx * x - gy * y;
    J[5] = gy * x + gx * y;
    J[6] = -s * x;
    J[7] = -s * y;
  }

  Eigen::Matrix3f H_;  ///< The current homography.
};

}  // namespace orvexAR
