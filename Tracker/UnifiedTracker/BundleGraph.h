#pragma once
// BundleGraph: the sparse reprojection problem of the scanning family's
// bundle adjustment on Ceres. It owns copies of its poses (world-to-camera,
// SE3d) and point positions; an edge ties a point to a pose through an
// observation on the unit plane (focal length 1, principal point 0):
//   e = sqrt(w) (m - project2d(R X + t)),
// with a Huber loss of the given width on |e|. The chi2 of an edge is
// |e|^2 = e^T (w I) e, without the loss; the total error is the sum of the
// robust costs rho(chi2) (twice Ceres's cost).
//
// Poses are blocks of seven values (t, then the quaternion x, y, z, w) on a
// manifold whose increments apply from the left, T <- exp(d) T (SE3d);
// points are eliminated by the Schur complement. Jacobians are analytic.
// Fixed poses are constant blocks. Runs are single-threaded
// Levenberg-Marquardt, so one problem gives the same bytes on every run.
//
// Threading: a plain object; one thread at a time (the asynchronous
// adjustment hands it from the tracking thread to the mapper thread and
// back through an atomic state, see BundleAdjustment).

#include "Tracker/UnifiedTracker/SE3d.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace ceres {
class Problem;
class Manifold;
}  // namespace ceres

namespace orvexAR {

class BundleGraph {
 public:
  BundleGraph();
  ~BundleGraph();
  BundleGraph(const BundleGraph&) = delete;
  BundleGraph& operator=(const BundleGraph&) = delete;

  /// Blocks and edges are added before the first run.
  /// Adds a pose (unit quaternion taken as given); its index.
  int addPose(const SE3d& camFromWorld, bool fixed);
  /// Adds a point; its index.
  int addPoint(const Eigen::Vector3d& position);
  /// Adds an edge between point and pose with the unit-plane measurement, a
  /// Huber loss of width huberWidth (none when <= 0) and weight w; its index.
  int addEdge(int pose, int point, const Eigen::Vector2d& measurement, double huberWidth, double weight);

  /// Runs at most `iterations` Levenberg-Marquardt iterations from the
  /// current values; initialError and finalError are the total errors
  /// before and after. With untilConverged the tolerances are tightened so
  /// that the run stops only at the minimum (or after `iterations`).
  void run(int iterations, double& initialError, double& finalError, bool untilConverged = false);

  /// chi2 of an edge at the current values, without the loss.
  double chi2(int edge) const;
  /// Total error at the current values (sum of the robust costs).
  double totalError() const;

  SE3d pose(int i) const;
  Eigen::Vector3d point(int i) const;
  int poseCount() const { return static_cast<int>(poses_.size() / POSE_SIZE); }
  int pointCount() const { return static_cast<int>(points_.size() / 3); }
  int edgeCount() const { return static_cast<int>(edges_.size()); }

  /// Values per pose block.
  static constexpr int POSE_SIZE = 7;

 private:
  /// Makes the problem over the stored blocks (the first run); blocks
  /// added later are not part of it.
  void build();

  struct Edge {
    int pose;
    int point;
    Eigen::Vector2d measurement;
    double huberWidth;
    double weight;
  };
  std::vector<double> poses_;    ///< POSE_SIZE values per pose
  std::vector<bool> fixed_;      ///< per pose
  std::vector<double> points_;   ///< 3 values per point
  std::vector<Edge> edges_;
  std::unique_ptr<ceres::Manifold> manifold_;  ///< shared by every pose block
  std::unique_ptr<ceres::Problem> problem_;    ///< made by the first run
};

}  // namespace orvexAR
