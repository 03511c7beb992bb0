/*
 * Holds a homography that solved steps refine by multiplication on the right, and fills the
 * per-pixel Jacobian rows for those steps, in the parameter order that generator() spells out.
 */
#include "foundation/motion/HomographyModel.h"

#include "foundation/geometry/MathUtil.h"

namespace orvexAR {

// The 8 also sizes jacobian_, which getJacobian fills through a raw pointer.
HomographyModel::HomographyModel() : MotionModel(8), H_(Eigen::Matrix3f::Identity()) {}

const Eigen::VectorXf& HomographyModel::getJacobian(float gx, float gy, float x, float y) {
  jacobianRow(gx, gy, x, y, jacobian_.data());
  return jacobian_;
}

void HomographyModel::getJacobianRows(int32_t count, const float* gx, const float* gy, const float* x, float y,
                                      float* rows) {
  for (int32_t k = 0; k < count; ++k) jacobianRow(gx[k], gy[k], x[k], y, rows + 8 * size_t(k));
}

void HomographyModel::update(const Eigen::VectorXf& dx) {
  if (dx.size() < 8) return;  // contract: the aligner always passes 8
  Eigen::Matrix3f A;
  // Minus the sum of dx(i) * generator(i); the diagonal sums to zero. With only dx(0) = 2, A(0, 2)
  // is -2, so x shifts by -2 before H_ applies.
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
