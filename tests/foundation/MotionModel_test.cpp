// Motion models of the image aligner: Jacobian rows against central finite
// differences of each model's own increment convention (in double), the
// sign of update(), and the fixed rows at and off the principal point.

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>

#include "foundation/geometry/SO3.h"
#include "foundation/motion/CameraRotationModel.h"
#include "foundation/motion/HomographyModel.h"

namespace orvexAR {
namespace {

// Does not test the third coordinate, so callers must keep p(2) away from zero. The tiny steps of
// finiteRow leave it close to 1.
Eigen::Vector2d dehom(const Eigen::Vector3d& p) { return {p(0) / p(2), p(1) / p(2)}; }

Eigen::Matrix3d rodrigues(const Eigen::Vector3d& w) {
  const double t = w.norm();
  // At zero length the axis w / t would be 0 / 0 and fill the matrix with NaN.
  if (t == 0.0) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(t, w / t).toRotationMatrix();
}

// Gradient (gx, gy) times the derivative of the warped pixel, for every
// parameter, by central differences of the map parameter -> pixel.
template <typename F>
Eigen::VectorXd finiteRow(int n, double gx, double gy, F pixelOf) {
  // In double, a step of 1e-6 leaves a truncation error of order h squared and little rounding
  // error, both small against tolerances that grow with the entry. In float the difference would
  // drown in rounding.
  const double h = 1e-6;
  Eigen::VectorXd row(n);
  for (int i = 0; i < n; ++i) {
    Eigen::VectorXd e = Eigen::VectorXd::Zero(n);
    e(i) = h;
    const Eigen::Vector2d d = (pixelOf(e) - pixelOf(-e)) / (2 * h);
    row(i) = gx * d(0) + gy * d(1);
  }
  return row;
}

struct Sample {
  float x, y, gx, gy;
};
const Sample kSamples[] = {{0, 0, 1, 0},      {13, -4, 0.5f, 2},   {120, 40, -3, 1},
                           {320, 240, 2, -1}, {500, 100, 1.5f, 4}, {37, 410, -2, -2.5f}};

TEST(HomographyModel, JacobianIsDerivativeOfRightIncrement) {
  HomographyModel model;
  for (const Sample& s : kSamples) {
    // The increment acts right next to the source pixel. With the current matrix taken as the
    // identity, the warp is exp(sum e_i G_i) applied to (x, y, 1), and its slope at e = 0 is what
    // getJacobian must return.
    const Eigen::VectorXd fd = finiteRow(8, s.gx, s.gy, [&](const Eigen::VectorXd& e) {
      Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
      for (int i = 0; i < 8; ++i) A += e(i) * HomographyModel::generator(i).cast<double>();
      return dehom(A.exp() * Eigen::Vector3d(s.x, s.y, 1));
    });
    const Eigen::VectorXf J = model.getJacobian(s.gx, s.gy, s.x, s.y);
    // The tolerance is absolute near zero and relative for large entries: 1e-4 for an entry of 0,
    // about 0.1 for one of 1000.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(J(i), fd(i), 1e-4 * (1 + std::abs(fd(i)))) << "entry " << i;
  }
  const Eigen::VectorXf J0 = model.getJacobian(0.7f, -0.3f, 0, 0);
  Eigen::VectorXf expected = Eigen::VectorXf::Zero(8);
  expected(0) = 0.7f;
  expected(1) = -0.3f;
  EXPECT_EQ(J0, expected);
}

TEST(HomographyModel, UpdateAppliesNegativeStepOnTheRight) {
  HomographyModel model;
  Eigen::Matrix3f H0;
  H0 << 1.1f, 0.05f, 3, -0.02f, 0.9f, -2, 1e-4f, 2e-4f, 1;
  model.setHomography(H0);
  model.update(Eigen::VectorXf::Zero(8));
  EXPECT_TRUE(model.getHomography().isApprox(H0));

  Eigen::VectorXf dx = Eigen::VectorXf::Zero(8);
  const float t = 0.1f;
  dx(3) = t;
  model.update(dx);
  // Generator 3 is diag(1, 1, -2), so a step of 0.1 multiplies the columns by 0.905, 0.905 and
  // 1.221. These factors multiply to 1, and the result is compared without scaling its last entry
  // back to 1.
  const Eigen::Matrix3f expected =
      H0 * Eigen::Vector3f(std::exp(-t), std::exp(-t), std::exp(2 * t)).asDiagonal();
  EXPECT_TRUE(model.getHomography().isApprox(expected, 1e-5f));

  // Every generator: update(dx) equals H exp(-sum dx_i G_i).
  dx << 0.3f, -0.2f, 0.01f, 0.02f, -0.03f, 0.015f, 1e-4f, -2e-4f;
  model.setHomography(H0);
  model.update(dx);
  Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
  for (int i = 0; i < 8; ++i) A -= double(dx(i)) * HomographyModel::generator(i).cast<double>();
  const Eigen::Matrix3d ref = H0.cast<double>() * A.exp();
  EXPECT_TRUE(model.getHomography().cast<double>().isApprox(ref, 1e-5));
}

struct Intrinsics {
  float fx, fy, cx, cy;
};

TEST(CameraRotationModel, JacobianIsDerivativeOfRightIncrement) {
  // The short focal length of the second camera puts samples far off axis: (500, 100) has x = (500
  // - 40) / 80 = 5.75 there, against 0.36 with the first, which brings out the quadratic terms.
  for (const Intrinsics k : {Intrinsics{500, 480, 320, 240}, Intrinsics{80, 80, 40, 30}}) {
    CameraRotationModel model;
    model.setCameraIntrinsic(k.fx, k.fy, k.cx, k.cy);
    Eigen::Matrix3d K;
    K << k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1;
    for (const Sample& s : kSamples) {
      const Eigen::VectorXd fd = finiteRow(3, s.gx, s.gy, [&](const Eigen::VectorXd& w) {
        return dehom(K * rodrigues(w.head<3>()) * K.inverse() * Eigen::Vector3d(s.x, s.y, 1));
      });
      const Eigen::VectorXf J = model.getJacobian(s.gx, s.gy, s.x, s.y);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(J(i), fd(i), 1e-4 * (1 + std::abs(fd(i)))) << "entry " << i << " at " << s.x << "," << s.y;
    }
  }
}

TEST(CameraRotationModel, JacobianRowsAtAndOffThePrincipalPoint) {
  const float fx = 500, fy = 450, cx = 320, cy = 240;
  CameraRotationModel model;
  model.setCameraIntrinsic(fx, fy, cx, cy);
  struct Case {
    float x, y, gx, gy;
    Eigen::Vector3f row;
  };
  // A small rotation w moves the ray p = (x, y, 1) by w cross p, and dividing by depth gives du =
  // fx (dx - x dz). At (cx + fx, cy), p = (1, 0, 1) moves by (wy, wz - wx, -wy), so du = 2 fx wy
  // and dv = fy (wz - wx), the second and third rows.
  const Case cases[] = {
      {cx, cy, 2, 3, {-fy * 3, fx * 2, 0}},
      {cx + fx, cy, 1, 0, {0, 2 * fx, 0}},
      {cx + fx, cy, 0, 1, {-fy, 0, fy}},
      {cx, cy + fy, 1, 0, {0, fx, -fx}},
      {cx, cy + fy, 0, 1, {-2 * fy, 0, 0}},
  };
  for (const Case& c : cases) {
    const Eigen::VectorXf J = model.getJacobian(c.gx, c.gy, c.x, c.y);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(J(i), c.row(i), 1e-3f) << c.x << "," << c.y << " entry " << i;
  }
}

TEST(CameraRotationModel, MatrixAndUpdate) {
  CameraRotationModel model;
  model.setCameraIntrinsic(517, 503, 311, 247);
  EXPECT_TRUE(model.getMatrix().isApprox(Eigen::Matrix3f::Identity(), 1e-5f));

  const SO3 R0 = SO3::exp(Eigen::Vector3f(0.1f, -0.05f, 0.2f));
  model.setCameraRotation(R0);
  const float a = 0.3f;
  model.update(Eigen::Vector3f(0, 0, a));
  // update() negates the increment and multiplies on the right, hence the angle -a and R0 on the
  // left.
  const Eigen::Matrix3f Rz = Eigen::AngleAxisf(-a, Eigen::Vector3f::UnitZ()).toRotationMatrix();
  EXPECT_TRUE(model.getCameraRotation().getMatrix().isApprox(R0.getMatrix() * Rz, 1e-5f));

  Eigen::Matrix3f K;
  K << 517, 0, 311, 0, 503, 247, 0, 0, 1;
  EXPECT_TRUE(model.getMatrix().isApprox(K * model.getCameraRotation().getMatrix() * K.inverse(), 1e-4f));
}

}  // namespace
}  // namespace orvexAR
