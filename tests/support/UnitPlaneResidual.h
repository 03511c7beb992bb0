#pragma once
// Reprojection residual of one point on a camera's unit plane, for Ceres
// (automatic differentiation): the observed unit-plane position minus the
// projection of world point X by the world-to-camera pose (R, t).

#include <Eigen/Core>

namespace orvexAR::test {

struct UnitPlaneResidual {
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  Eigen::Vector2d observed;
  template <typename T>
  bool operator()(const T* X, T* residual) const {
    T p[3];
    for (int r = 0; r < 3; ++r) p[r] = R(r, 0) * X[0] + R(r, 1) * X[1] + R(r, 2) * X[2] + t[r];
    residual[0] = observed.x() - p[0] / p[2];
    residual[1] = observed.y() - p[1] / p[2];
    return true;
  }
};

}  // namespace orvexAR::test
