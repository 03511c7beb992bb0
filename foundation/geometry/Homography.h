#pragma once
// Homography: the plane-induced warp between a reference view and the
// current view. The model H maps a point (x, y, 1) of the reference view's
// unit plane to the current camera frame up to scale; K of the standard
// pyramid layer turns that into the current pixel.
//
// Increments are applied on the left, H <- exp(A(p)) H, with the trace-free
// generator matrix of the eight parameters, row by row,
//   A(p) = [p4, p2, p0; p3, -p4 - p5, p1; p6, p7, p5].
//
// decompose() splits H into a camera motion and a plane normal (eight
// solutions after Faugeras and Lustman) and keeps the one or two that the
// map points support best.
//
// Threading: no locks. An instance belongs to one tracker or mapper and is
// used by one thread at a time; exp() is a pure function.

#include "foundation/geometry/SE3.h"

#include <Eigen/Core>

#include <vector>

namespace orvexAR {

class Frame;
class Mappoint;

/// One decomposition of H: H is proportional to d R + t n^T.
struct DecompHypothesis {
  /// R and t from the reference camera to the current camera.
  SE3 pose;
  /// Plane normal n in the reference camera frame.
  Eigen::Vector3f normal = Eigen::Vector3f(0.0f, 0.0f, 1.0f);
  /// Minus the number of map points that pass the visibility test (lower is
  /// better).
  int score = 0;
  /// Signed plane-distance factor.
  float d = 0.0f;

  /// Orders by score only.
  bool operator<(const DecompHypothesis& other) const { return score < other.score; }
};

class Homography {
 public:
  /// Size 0, intrinsics 0, K and H identity, no hypotheses.
  Homography();
  virtual ~Homography() = default;

  /// Standard-layer size and intrinsics; writes fx, fy, cx, cy into K.
  void setParameter(int width, int height, float fx, float fy, float cx, float cy);

  /// The model H (column-major 3 x 3).
  Eigen::Matrix3f& getModel() { return H_; }
  const Eigen::Matrix3f& getModel() const { return H_; }
  /// H = identity.
  void setIdentity() { H_.setIdentity(); }
  /// H <- M H (left multiplication).
  void updateModel(const Eigen::Matrix3f& M);

  /// Standard-layer pixel (u, v) of the reference unit-plane point (x, y).
  void project(float& u, float& v, float x, float y) const;
  /// Writes the point's cameraPosition (H times its sourceUnitPlane) and its
  /// projection in the pixels of a level `scale` times the standard layer.
  void project(float scale, Mappoint* point) const;
  /// Projects every point into the standard layer of `frame` and prepares
  /// its search: searchable cleared for points behind (z < 0.001) or outside
  /// the layer; otherwise search levels, searchable and the 2 x 2 warp from
  /// current-image to source-image displacements.
  void projectAndCalculateWarp(Frame* frame, std::vector<Mappoint*>& points) const;
  /// First 8 entries of both Jacobian rows: derivatives of the pixel (at the
  /// level `scale`) with respect to the left increment's p0..p7 at p = 0.
  /// Reads the cameraPosition written by project(scale, point).
  void calculateJacobian(float scale, Mappoint* point) const;

  /// exp(A(p)) by scaling and squaring. `p` holds at least 8 entries.
  static Eigen::Matrix3f exp(const std::vector<float>& p);
  /// Same, from an 8-vector.
  static Eigen::Matrix3f exp(const Eigen::Matrix<float, 8, 1>& p);
  /// The generator matrix A(p) of the first 8 entries of `p`.
  static Eigen::Matrix3f generator(const float* p);

  /// The reference image's corners (0, h-1), (w-1, h-1), (w-1, 0), (0, 0)
  /// in the current image, centred and divided by the width.
  void getNormalizedVertices(float out[4][2]) const;

  /// Decomposes H; the best hypothesis's pose goes to `pose`. False (list
  /// empty, `pose` untouched) when H has rank below 3 or repeated singular
  /// values. Points are only read (their sourceUnitPlane).
  bool decompose(SE3& pose, const std::vector<Mappoint*>& points);
  /// Same selection on plain unit-plane points (x, y) of the reference view.
  bool decompose(SE3& pose, const std::vector<Eigen::Vector2f>& unitPlanePoints);
  /// For every point with `initialised` set: cameraPosition and the first 8
  /// entries of both Jacobian rows with respect to the best hypothesis's
  /// rotation (3, left increment), translation (3) and plane normal (2).
  /// False when there is no hypothesis.
  bool calculateJacobianWrtRTandPlane(std::vector<Mappoint*>& points) const;

  /// The best hypothesis's pose, identity when there is none.
  SE3 getFirstPose() const;
  /// The best hypothesis's normal, (0, 0, 1) when there is none.
  Eigen::Vector3f getFirstPlaneNormal() const;
  /// The kept hypotheses, best first.
  const std::vector<DecompHypothesis>& getHypotheses() const { return hypotheses_; }

  int getWidth() const { return width_; }
  int getHeight() const { return height_; }
  const Eigen::Matrix3f& getK() const { return K_; }

 private:
  int width_ = 0;
  int height_ = 0;
  float fx_ = 0.0f;
  float fy_ = 0.0f;
  float cx_ = 0.0f;
  float cy_ = 0.0f;
  Eigen::Matrix3f K_;  ///< [fx 0 cx; 0 fy cy; 0 0 1].
  Eigen::Matrix3f H_;  ///< The model.
  std::vector<DecompHypothesis> hypotheses_;  ///< Best first; filled by decompose.
};

}  // namespace orvexAR
