#include "foundation/motion/CameraRotationModel.h"

namespace orvexAR {

CameraRotationModel::CameraRotationModel()
    : MotionModel(3), K_(Eigen::Matrix3f::Identity()), Kinv_(Eigen::Matrix3f::Identity()) {}

void CameraRotationModel::setCameraIntrinsic(float fx, float fy, float cx, float cy) {
  K_ << fx, 0.0f, cx, 0.0f, fy, cy, 0.0f, 0.0f, 1.0f;
  Kinv_ << 1.0f / fx, 0.0f, -cx / fx, 0.0f, 1.0f / fy, -cy / fy, 0.0f, 0.0f, 1.0f;
}

Eigen::Matrix3f CameraRotationModel::getMatrix() const {
  const Eigen::Matrix3f KR = K_ * R_.getMatrix();
  return KR * Kinv_;
}

void CameraRotationModel::jacobianRow(float gx, float gy, float x, float y, float* J) const {
  const float fx = K_(0, 0), fy = K_(1, 1), cx = K_(0, 2), cy = K_(1, 2);
  const float X = x * Kinv_(0, 0) + Kinv_(0, 2);
  const float Y = y * Kinv_(1, 1) + Kinv_(1, 2);
  const float r = gx * (x - cx) + gy * (y - cy);
  const float fxgx = fx * gx, fygy = fy * gy;
  // Derivative of the pixel of K exp(w) (X, Y, 1) at w = 0, times the
  // gradient: du/dw = fx (-X Y, 1 + X^2, -Y), dv/dw = fy (-1 - Y^2, X Y, X).
  J[0] = -fygy - Y * r;
  J[1] = fxgx + X * r;
  J[2] = fygy * X - fxgx * Y;
}

const Eigen::VectorXf& CameraRotationModel::getJacobian(float gx, float gy, float x, float y) {
  jacobianRow(gx, gy, x, y, jacobian_.data());
  return jacobian_;
}

void CameraRotationModel::getJacobianRows(int32_t count, const float* gx, const float* gy, const float* x,
                                          float y, float* rows) {
  for (int32_t k = 0; k < count; ++k) jacobianRow(gx[k], gy[k], x[k], y, rows + 3 * size_t(k));
}

void CameraRotationModel::update(const Eigen::VectorXf& dx) {
  if (dx.size() != 3) return;  // contract: the aligner always passes 3
  const Eigen::Vector3f w = -dx;
  R_ = R_ * SO3::exp(w);
}

}  // namespace orvexAR
