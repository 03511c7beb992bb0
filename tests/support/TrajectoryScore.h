#pragma once
// Scores of an estimated camera trajectory against the ground truth.
//
// The estimate lives in a frame of its own and, for monocular tracking, at a
// scale of its own: a similarity (scale, rotation, translation) fitted in
// closed form to the camera centres takes it onto the truth first
// (least squares over corresponding centres: centroids, the SVD of their
// cross-covariance, reflection guarded).
//
// Threading: free functions on their arguments.

#include "tests/support/ScenePose.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace orvexAR::test {

/// y = scale R x + t.
struct Similarity {
  double scale = 1.0;
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  Eigen::Vector3d apply(const Eigen::Vector3d& x) const { return scale * (R * x) + t; }
  Eigen::Matrix4d matrix() const;
};

/// The similarity minimising sum |to_i - S from_i|^2; false with fewer than
/// three pairs, different counts or points that span no more than a line.
bool fitSimilarity(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to,
                   Similarity* out);

struct TrajectoryScores {
  int frames = 0;                ///< frames of the truth
  int tracked = 0;               ///< frames with an estimate
  double trackedFraction = 0.0;  ///< tracked / frames
  bool fitted = false;           ///< the similarity could be fitted
  Similarity fit;                ///< estimate centres -> true centres
  double ate = 0.0;              ///< RMSE of the fitted centres (truth's metres)
  double rpeTranslation = 0.0;   ///< RMSE of relative translations over `rpeFrames` (metres)
  double rpeRotation = 0.0;      ///< RMSE of relative rotations over `rpeFrames` (rad)
  /// Size of the estimate on its last third over that on its first third,
  /// minus 1 (each third fitted on its own); 0 with fewer than 9 tracked frames.
  double scaleDrift = 0.0;
};

struct ScoreOptions {
  int rpeFrames = 30;  ///< frame distance of the relative pose error (1 s at 30 fps)
};

/// Scores `estimated` (per frame: a world-to-camera pose, or none when not
/// tracked) against `truth` (world-to-camera, one per frame; extra estimates
/// are ignored).
TrajectoryScores scoreTrajectory(const std::vector<std::optional<ScenePose>>& estimated,
                                 const std::vector<ScenePose>& truth, const ScoreOptions& options = {});

/// The closing JSON line of a scored run: tracked fraction, ATE (m), scale
/// drift, and the median and 95th percentile of `frameMs` (per-frame times,
/// milliseconds; 0 when empty):
///   {"tracked_fraction":0.97,"ate":0.012,"scale_drift":0.03,"median_ms":8.1,"p95_ms":12.4}
std::string summaryLine(const TrajectoryScores& scores, std::vector<double> frameMs);

/// A plane n . X = d (unit n).
struct ScenePlane {
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
  double offset = 0.0;
};

struct PlaneError {
  double normalAngle = 0.0;  ///< angle between the normals (rad), sides ignored
  double offset = 0.0;       ///< |difference of the offsets| in the truth's metres
};

/// Error of a plane estimated in the estimate's frame, taken into the
/// truth's by `fit`, against the true plane.
PlaneError planeError(const ScenePlane& estimated, const ScenePlane& truth, const Similarity& fit);

}  // namespace orvexAR::test
