#include "foundation/motion/HomographyModel.h"

#include "foundation/geometry/MathUtil.h"

namespace orvexAR {

HomographyModel::HomographyModel() : MotionModel(8), H_(Eigen::Matrix3f::Identity()) {}

const Eigen::VectorXf& HomographyModel::getJacobian(float gx, float gy, float x, float y) {
  const float s = gx * x + gy * y;
  jacobian_(0) = gx;
  jacobian_(1) = gy;
  jacobian_(2) = gy * x - gx * y;
  jacobian_(3) = 3.0f * s;
  jacobian_(4) = gx * x - gy * y;
  jacobian_(5) = gy * x + gx * y;
  jacobian_(6) = -s * x;
  jacobian_(7) = -s * y;
  return jacobian_;
}

void HomographyModel::update(const Eigen::VectorXf& dx) {
  if (dx.size() < 8) return;  // contract: the aligner always passes 8
  Eigen::Matrix3f A;
  A << -(dx(3) + dx(4)), dx(2) - dx(5), -dx(0),
       -(dx(2) + dx(5)), dx(4) - dx(3), -dx(1),
       -dx(6), -dx(7), 2.0f * dx(3);
  H_ = (H_ * MathUtil::exp2(A)).eval();
}

Eigen::Matrix3f HomographyModel::generator(int i) {
  Eigen::Matrix3f G = Eigen::Matrix3f::Zero();
  switch (i) {
    case 0: G(0, 2) = 1; break;
    case 1: G(1, 2) = 1; break;
    case 2: G(0, 1) = -1; G(1, 0) = 1; break;
    case 3: G(0, 0) = 1; G(1, 1) = 1; G(2, 2) = -2; break;
    case 4: G(0, 0) = 1; G(1, 1) = -1; break;
    case 5: G(0, 1) = 1; G(1, 0) = 1; break;
    case 6: G(2, 0) = 1; break;
    case 7: G(2, 1) = 1; break;
    default: break;
  }
  return G;
}

}  // namespace orvexAR
