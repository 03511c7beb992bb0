#pragma once
// DistortedCamera: the scanning family's camera model in double precision,
// a pinhole camera with the five-coefficient radial and tangential
// distortion model (k1, k2, p1, p2, k3) of OpenCV. It turns pixels into unit
// bearing vectors (cam2world), camera-frame points into pixels (world2cam),
// tests pixels and unit-plane points against the image, and gives the 2 x 6
// projection Jacobian of pose refinement and image alignment.
//
// A scanning mode owns one camera with the device calibration; every
// kvFrame holds a copy with the same intrinsics and no distortion.
// A camera is distorted only when one of k1, k2, p1, p2 is non-zero: k3 alone
// is stored but unused.
//
// No operation reports failure: a point with z = 0 gives infinities, so
// callers test depth first.
//
// Threading: a plain value; const calls may run concurrently, setParameter
// needs exclusive access.

#include <Eigen/Core>
#include <opencv2/core.hpp>

namespace orvexAR {

class DistortedCamera {
 public:
  /// Zero size, intrinsics and bounds; identity camera matrix; not
  /// distorted.
  DistortedCamera();
  virtual ~DistortedCamera() = default;
  DistortedCamera(const DistortedCamera&) = default;
  DistortedCamera& operator=(const DistortedCamera&) = default;

  /// Stores the size and intrinsics, the five coefficients d = (k1, k2, p1,
  /// p2, k3) (null reads as all zero), the OpenCV matrices when distorted,
  /// and the unit-image bounds: the extent on the plane z = 1 of the
  /// bearings of the pixel corners (0, 0), (width, 0), (0, height) and
  /// (width, height).
  void setParameter(int width, int height, float fx, float fy, float cx, float cy, const float* d);

  int getWidth() const { return width_; }
  int getHeight() const { return height_; }
  /// fx.
  double getFocalLength() const { return fx_; }
  double getFx() const { return fx_; }
  double getFy() const { return fy_; }
  double getCx() const { return cx_; }
  double getCy() const { return cy_; }
  bool isDistorted() const { return distorted_; }
  /// K = [fx 0 cx; 0 fy cy; 0 0 1] (identity before setParameter).
  const Eigen::Matrix3d& getCameraMatrix() const { return K_; }
  /// k1, k2, p1, p2, k3.
  const double* getDistortion() const { return distortion_; }
  /// Unit-image bounds: x minimum, x maximum, y minimum, y maximum.
  double getUnitMinX() const { return unitMinX_; }
  double getUnitMaxX() const { return unitMaxX_; }
  double getUnitMinY() const { return unitMinY_; }
  double getUnitMaxY() const { return unitMaxY_; }

  /// Unit bearing vector of pixel (u, v): ((u - cx)/fx, (v - cy)/fy, 1)
  /// normalised, or for a distorted camera the normalised point of
  /// cv::undistortPoints of (u, v), computed in single precision.
  Eigen::Vector3d cam2world(const double& u, const double& v) const;
  Eigen::Vector3d cam2world(const Eigen::Vector2d& px) const { return cam2world(px.x(), px.y()); }
  /// Pixel of the camera-frame point p (through its unit-plane point).
  Eigen::Vector2d world2cam(const Eigen::Vector3d& p) const { return world2cam(project2d(p)); }
  /// Pixel of the unit-plane point m, distortion applied when distorted.
  Eigen::Vector2d world2cam(const Eigen::Vector2d& m) const;

  /// (p.x / p.z, p.y / p.z).
  static Eigen::Vector2d project2d(const Eigen::Vector3d& p) { return Eigen::Vector2d(p.x() / p.z(), p.y() / p.z()); }
  /// (m.x, m.y, 1).
  static Eigen::Vector3d unproject2d(const Eigen::Vector2d& m) { return Eigen::Vector3d(m.x(), m.y(), 1.0); }
  /// (h.x / h.w, h.y / h.w, h.z / h.w).
  static Eigen::Vector3d project3d(const Eigen::Vector4d& h) { return h.head<3>() / h.w(); }
  /// (p.x, p.y, p.z, 1).
  static Eigen::Vector4d unproject3d(const Eigen::Vector3d& p) { return Eigen::Vector4d(p.x(), p.y(), p.z(), 1.0); }

  /// border <= px.x < width - border and border <= px.y < height - border.
  bool isInImage(const Eigen::Vector2i& px, int border) const;
  /// The same against floor(width / 2^level) and floor(height / 2^level) for
  /// a pixel in that level's units; false for a level outside 0 to 30.
  bool isInImage(const Eigen::Vector2i& px, int border, int level) const;
  /// Strictly inside the unit-image bounds.
  bool isInUnitImage(const Eigen::Vector2d& m) const;

  /// Jacobian of the unit-plane projection of the camera-frame point p = (x,
  /// y, z) with respect to a pose increment d = (translation, rotation)
  /// applied from the left, with the sign the alignment steps use:
  /// J = -d project2d(exp(d) p) / dd at d = 0.
  static void jacobian_xyz2uv(const Eigen::Vector3d& p, Eigen::Matrix<double, 2, 6>& J);
  /// The same values, row by row.
  static void jacobian_xyz2uv(const Eigen::Vector3d& p, double J[2][6]);
  /// The Jacobian with every element multiplied by f.
  static void frameJac_xyz2uv(const Eigen::Vector3d& p, const double& f, Eigen::Matrix<double, 2, 6>& J);

 private:
  int width_ = 0;
  int height_ = 0;
  double fx_ = 0.0;
  double fy_ = 0.0;
  double cx_ = 0.0;
  double cy_ = 0.0;
  double unitMinX_ = 0.0;  ///< unit-image bounds
  double unitMaxX_ = 0.0;
  double unitMinY_ = 0.0;
  double unitMaxY_ = 0.0;
  Eigen::Matrix3d K_ = Eigen::Matrix3d::Identity();
  bool distorted_ = false;
  cv::Mat cvK_;                         ///< K, 3 x 3 CV_64F; filled only when distorted
  cv::Mat cvDistortion_;                ///< (k1, k2, p1, p2, k3), 1 x 5 CV_64F; only when distorted
  double distortion_[5] = {0, 0, 0, 0, 0};  ///< k1, k2, p1, p2, k3
};

}  // namespace orvexAR
