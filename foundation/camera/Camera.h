#pragma once
// Camera: the single-precision pinhole camera (no lens distortion) of the
// standard pyramid layer: image size, intrinsics, world-to-camera pose, and
// what the trackers and mappers run on map points with it: projection,
// back-projection, Jacobians of the projected position, and the choice of
// pyramid level and affine warp for the patch search.
//
// Every tracking mode owns one camera, set up with setParameter(width,
// height) for its pyramid's base size, so that its size and intrinsics are
// those of the pyramid's standard layer (Frame::getStandardLayerIndex).
// When the standard size changes, the owner sets the parameters again.
//
// Invariant: K R and K t are refreshed by setPose (and updatePose) only; a
// camera whose intrinsics change gets its pose set again before projecting.
//
// Threading: no locks; a camera belongs to one thread at a time.

#include <Eigen/Core>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/geometry/SE3.h"

namespace orvexAR {

class Frame;
class Mappoint;

class Camera {
 public:
  /// Size 0 x 0, intrinsics 0, K and pose the identity.
  Camera();
  virtual ~Camera();

  /// Pose <- identity (K R and K t are not refreshed).
  void clear();
  /// Size as given, fx = fy = width, cx = width/2, cy = height/2; no halving.
  void setDirectImageSize(int width, int height);
  /// Size as given, default intrinsics in width units (1, 1, 0.5,
  /// 0.5 height/width), then setImageSize(width, height).
  void setParameter(int width, int height);
  /// Reduces the stored size to the standard layer of a pyramid with this
  /// base (the arguments decide only the orientation: landscape when width
  /// > height) and turns the intrinsics from width units into pixels.
  void setImageSize(int width, int height);
  /// Reads the 24-byte camera-parameter file (fx, fy, cx, cy in width units
  /// as little-endian float32, then int32 width and height), then
  /// setImageSize. A missing, short, over-long or implausible file is
  /// refused with a diagnostic line and false, and the camera stays as it was.
  bool setParameter(const char* path);
  /// The four intrinsics in pixels; size unchanged.
  void setParameter(float fx, float fy, float cx, float cy);
  /// Copies size and intrinsics of other (not its pose).
  void setParameter(const Camera* other);
  void getParameter(float& fx, float& fy, float& cx, float& cy) const;
  int getWidth() const { return width_; }
  int getHeight() const { return height_; }
  /// K = [fx 0 cx; 0 fy cy; 0 0 1].
  const Eigen::Matrix3f& getK() const { return K_; }

  SE3& getPose() { return pose_; }
  const SE3& getPose() const { return pose_; }
  /// Pose <- T; K R and K t refreshed.
  void setPose(const SE3& T);
  /// Pose <- D * pose (left composition), then setPose.
  void updatePose(const SE3& D);
  /// Camera centre in world coordinates, -R^T t.
  Eigen::Vector3f getCenter() const;

  /// Pixel (u, v) of world point X with the cached K R and K t.
  void project(float& u, float& v, const Eigen::Vector3f& X) const;
  /// Pixel of X under transform T instead of the pose.
  void project(float& u, float& v, const SE3& T, const Eigen::Vector3f& X) const;
  /// Homogeneous pixel (u, v, 1) of X: K (R X + t) / z.
  Eigen::Vector3f project(const Eigen::Vector3f& X) const;
  /// K (R X + t), not divided.
  Eigen::Vector3f transform(const Eigen::Vector3f& X) const;
  /// m.cameraPosition <- R m.position + t; m.projection <- scale x pixel.
  void project(float scale, Mappoint* m) const;
  /// project(1, m).
  void projectWithDepth(Mappoint* m) const;
  /// Unit-plane point ((u - cx)/fx, (v - cy)/fy).
  void unproject(float& x, float& y, float u, float v) const;
  /// Unit bearing along ((u - cx)/fx, (v - cy)/fy, 1).
  void unproject(float& x, float& y, float& z, float u, float v) const;
  /// With ix = int(x + 0.5), iy = int(y + 0.5): border <= ix < width -
  /// border and border <= iy < height - border. False for non-finite input.
  bool isInImage(float x, float y, int border) const;
  /// isInImage on m.projection.
  bool isInImage(const Mappoint* m, int border) const;

  /// Unit-plane Jacobian U of m.cameraPosition into m.jacobian columns 0-5
  /// (pose increment: rotation first, then translation, applied on the left).
  void calculateUnitPlaneJacobian(Mappoint* m) const;
  /// U of a camera-frame point, row u then row v.
  static void calculateUnitPlaneJacobian(const Eigen::Vector3f& point, float J[2][6]);
  /// U into J(0..1, 0..5) of a float matrix of at least 2 x 6.
  static void calculateUnitPlaneJacobian(const Eigen::Vector3f& point,
                                         Eigen::Ref<Eigen::MatrixXf> J);
  /// U of m.cameraPosition into J(0..1, 0..5).
  void calculateUnitPlaneJacobian(const Mappoint* m, Eigen::Ref<Eigen::MatrixXf> J) const;
  /// Pixel Jacobian of the pose at a layer scale: rows of U times fx scale
  /// and fy scale, into m.jacobian columns 0-5.
  void calculateJacobian(float scale, Mappoint* m) const;
  /// Rows of U times fx and fy, into m.jacobian columns 0-5.
  void calculateExtrinsicJacobian(Mappoint* m) const;
  /// Columns 0-5 as the extrinsic Jacobian, 6-9 the derivatives with
  /// respect to (fx, fy, cx, cy).
  void calculateIntrinsicAndExtrinsicJacobian(Mappoint* m) const;
  /// Pixel Jacobian of m.position at a layer scale, into columns 0-2.
  void calculateWorldCoordinateJacobian(float scale, Mappoint* m) const;
  /// Pixel Jacobian of the source depth, into column 0 of both rows.
  void calculateJacobianWrtDepth(Mappoint* m) const;

  /// Search level and warp of m in `frame` under this camera's pose (offset
  /// points m.rightPoint and m.downPoint; m.projection already set). Points
  /// that are invalid, seen from more than 60 degrees away (with
  /// checkViewAngle), mirrored, degenerate or non-finite are not searchable.
  /// Returns the new m.searchable.
  bool calculateSearchLayerAndWarpMatrix(Frame* frame, Mappoint* m, bool checkViewAngle) const;
  /// The same for a point searched from a given source frame; this camera's
  /// pose is T_target * T_source^-1 and m.projection is the target pixel.
  bool calculateSearchLayerAndWarpMatrix(Frame* target, Frame* source, Mappoint* m) const;
  /// Projects every point and computes its search level and warp in one pass.
  void projectAndCalculateSearchLayer(Frame* frame, const std::vector<Mappoint*>& points,
                                      bool checkViewAngle) const;
  /// The same, with an upward search past the source's last layer, and fills
  /// out with the searchable points grouped by source level (level 0 first),
  /// each group shuffled with the caller's engine.
  void projectAndCalculateSearchLayer(Frame* frame, const std::vector<Mappoint*>& in,
                                      std::vector<Mappoint*>& out, bool checkViewAngle,
                                      std::mt19937& random) const;
  /// Projection and warp at the standard layer only, no level selection and
  /// no sign test (degenerate or non-finite warps are not searchable).
  void projectAndCalculateWarp(Frame* frame, const std::vector<Mappoint*>& points) const;
  /// The same as projectAndCalculateWarp.
  void projectAndCalculateWarpWithDepth(Frame* frame, const std::vector<Mappoint*>& points) const;

 private:
  void setIntrinsics(float fx, float fy, float cx, float cy);
  /// Projects p with K R and K t; false when its depth is not positive-finite.
  void projectCached(const Eigen::Vector3f& X, float& u, float& v) const;
  /// Steps 4 to 7 of the level search for a point whose offset steps are
  /// (duR, dvR, duD, dvD); extended allows the search past the source's last
  /// layer into finer current layers.
  bool selectLevelAndWarp(Mappoint* m, float duR, float dvR, float duD, float dvD, int l0,
                          int sourceLayerCount, int searchLevel, bool extended,
                          int frameLayerBudget) const;
  /// Projects m and tests depth and image bounds (steps 3 and 4).
  bool projectForSearch(Mappoint* m) const;
  void warpOnly(Frame* frame, const std::vector<Mappoint*>& points) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
  float fx_ = 0.0f;
  float fy_ = 0.0f;
  float cx_ = 0.0f;
  float cy_ = 0.0f;
  Eigen::Matrix3f K_ = Eigen::Matrix3f::Identity();
  SE3 pose_;
  Eigen::Matrix3f KR_ = Eigen::Matrix3f::Identity();
  Eigen::Vector3f Kt_ = Eigen::Vector3f::Zero();
};

}  // namespace orvexAR
