/*
 * Keeps the intrinsics, distortion and unit-plane bounds of one camera and converts between pixels
 * and rays with them. setParameter comes first, since the const methods read what it stores, and
 * it calls cam2world itself to find the bounds. Without distortion both directions are closed
 * formulas; with it, cam2world goes through OpenCV and world2cam evaluates the polynomial
 * directly. The Jacobian functions are static and use no camera state.
 */
#include "Tracker/UnifiedTracker/DistortedCamera.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

namespace orvexAR {

DistortedCamera::DistortedCamera() = default;

void DistortedCamera::setParameter(int width, int height, float fx, float fy, float cx, float cy, const float* d) {
  width_ = width;
  height_ = height;
  fx_ = fx;
  fy_ = fy;
  cx_ = cx;
  cy_ = cy;
  K_(0, 0) = fx_;
  K_(1, 1) = fy_;
  K_(0, 2) = cx_;
  K_(1, 2) = cy_;
  for (int i = 0; i < 5; ++i) distortion_[i] = d != nullptr ? double(d[i]) : 0.0;
  distorted_ = distortion_[0] != 0.0 || distortion_[1] != 0.0 || distortion_[2] != 0.0 || distortion_[3] != 0.0;
  if (distorted_) {
    // Assignment binds cvK_ to a new matrix, so copies of this camera that share the old data keep
    // their values.
    cvK_ = (cv::Mat_<double>(3, 3) << fx_, 0.0, cx_, 0.0, fy_, cy_, 0.0, 0.0, 1.0);
    cvDistortion_ = (cv::Mat_<double>(1, 5) << distortion_[0], distortion_[1], distortion_[2], distortion_[3],
                     distortion_[4]);
  }
  // Must follow the assignments above, because cam2world reads the intrinsics, distorted_ and the
  // OpenCV matrices. With width 640, fx 500, cx 320 and no distortion, x runs from -0.64 to 0.64.
  const auto unit = [this](double u, double v) { return project2d(cam2world(u, v)); };
  const Eigen::Vector2d topLeft = unit(0.0, 0.0);
  const Eigen::Vector2d topRight = unit(width_, 0.0);
  const Eigen::Vector2d bottomLeft = unit(0.0, height_);
  const Eigen::Vector2d bottomRight = unit(width_, height_);
  unitMinX_ = std::min(topLeft.x(), bottomLeft.x());
  unitMaxX_ = std::max(topRight.x(), bottomRight.x());
  unitMinY_ = std::min(topLeft.y(), topRight.y());
  unitMaxY_ = std::max(bottomLeft.y(), bottomRight.y());
}

Eigen::Vector3d DistortedCamera::cam2world(const double& u, const double& v) const {
  Eigen::Vector3d b;
  if (!distorted_) {
    b = Eigen::Vector3d((u - cx_) / fx_, (v - cy_) / fy_, 1.0);
  } else {
    // One point in and out through stack buffers: OpenCV keeps an output of
    // the right size and type, so nothing is allocated for the points.
    float in[2] = {float(u), float(v)};
    float out[2] = {0.0f, 0.0f};
    const cv::Mat src(1, 1, CV_32FC2, in);
    cv::Mat dst(1, 1, CV_32FC2, out);
    cv::undistortPoints(src, dst, cvK_, cvDistortion_);
    b = Eigen::Vector3d(double(out[0]), double(out[1]), 1.0);
  }
  return b / b.norm();
}

// Worked case: k1 = 0.1 with the other coefficients 0 and m = (0.5, 0) give r2 = 0.25, radial =
// 1.025 and xd = 0.5125.
Eigen::Vector2d DistortedCamera::world2cam(const Eigen::Vector2d& m) const {
  const double x = m.x();
  const double y = m.y();
  if (!distorted_) return Eigen::Vector2d(fx_ * x + cx_, fy_ * y + cy_);
  const double k1 = distortion_[0];
  const double k2 = distortion_[1];
  const double p1 = distortion_[2];
  const double p2 = distortion_[3];
  const double k3 = distortion_[4];
  const double r2 = x * x + y * y;
  const double r4 = r2 * r2;
  const double radial = 1.0 + k1 * r2 + k2 * r4 + k3 * r4 * r2;
  const double xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
  const double yd = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
  return Eigen::Vector2d(fx_ * xd + cx_, fy_ * yd + cy_);
}

bool DistortedCamera::isInImage(const Eigen::Vector2i& px, int border) const {
  return px.x() >= border && px.x() < width_ - border && px.y() >= border && px.y() < height_ - border;
}

bool DistortedCamera::isInImage(const Eigen::Vector2i& px, int border, int level) const {
  // Keeps the shift below defined for a 32-bit int.
  if (level < 0 || level > 30) return false;
  const int w = width_ / (1 << level);
  const int h = height_ / (1 << level);
  return px.x() >= border && px.x() < w - border && px.y() >= border && px.y() < h - border;
}

// A NaN coordinate fails these comparisons, so it counts as outside.
bool DistortedCamera::isInUnitImage(const Eigen::Vector2d& m) const {
  return m.x() > unitMinX_ && m.x() < unitMaxX_ && m.y() > unitMinY_ && m.y() < unitMaxY_;
}

// Chain rule: the projection's derivative times [I | -[p]x], negated. For p = (1, 0, 2) the rows
// are (-0.5, 0, 0.25, 0, -1.25, 0) and (0, -0.5, 0, 1, 0, -0.5).
void DistortedCamera::jacobian_xyz2uv(const Eigen::Vector3d& p, Eigen::Matrix<double, 2, 6>& J) {
  const double x = p.x();
  const double y = p.y();
  const double zInv = 1.0 / p.z();
  const double zInv2 = zInv * zInv;
  J(0, 0) = -zInv;
  J(0, 1) = 0.0;
  J(0, 2) = x * zInv2;
  J(0, 3) = x * y * zInv2;
  J(0, 4) = -(1.0 + x * x * zInv2);
  J(0, 5) = y * zInv;
  J(1, 0) = 0.0;
  J(1, 1) = -zInv;
  J(1, 2) = y * zInv2;
  J(1, 3) = 1.0 + y * y * zInv2;
  J(1, 4) = -x * y * zInv2;
  J(1, 5) = -x * zInv;
}

void DistortedCamera::jacobian_xyz2uv(const Eigen::Vector3d& p, double J[2][6]) {
  Eigen::Matrix<double, 2, 6> m;
  jacobian_xyz2uv(p, m);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 6; ++c) J[r][c] = m(r, c);
  }
}

// One factor scales both rows, so the result is in pixels for a camera whose two focal lengths
// equal f.
void DistortedCamera::frameJac_xyz2uv(const Eigen::Vector3d& p, const double& f, Eigen::Matrix<double, 2, 6>& J) {
  jacobian_xyz2uv(p, J);
  J *= f;
}

}  // namespace orvexAR
