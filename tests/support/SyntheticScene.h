#pragma once
// Ground-truth fixture: a seeded random 3-D point cloud seen by several
// pinhole cameras with known world-to-camera poses, with pixel noise and a
// share of gross outliers among the observations. Deterministic for a
// given seed.
//
// Also the reference solver for bundle problems on such a scene: the same
// reprojection residuals minimised by Ceres with Tukey's loss.

#include "tests/support/PlaneRenderer.h"
#include "tests/support/ScenePose.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace orvexAR::test {

struct SceneObservation {
  int camera = 0;
  int point = 0;
  Eigen::Vector2d pixel;  ///< Measured pixel (noisy, or a gross outlier).
  bool outlier = false;   ///< Moved by a gross error.
};

struct SceneOptions {
  int cameras = 8;
  int points = 1000;
  double pixelNoise = 0.5;    ///< Standard deviation of the pixel noise.
  double outlierRate = 0.1;   ///< Share of observations moved by a gross error.
  double outlierMin = 15.0;   ///< Gross errors are 15 to 60 pixels long.
  double outlierMax = 60.0;
  uint32_t seed = 1;
};

struct SyntheticScene {
  PinholeIntrinsics K;
  int width = 640;
  int height = 480;
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
  /// Every point is seen by at least two cameras.
  std::vector<SceneObservation> observations;

  /// Exact pixel of world point X in camera c.
  Eigen::Vector2d project(const ScenePose& pose, const Eigen::Vector3d& X) const;
};

/// Cameras on a sideways arc looking at a cloud 4 to 8 units in front.
SyntheticScene makeScene(const SceneOptions& options);

/// Rotation of a rotation vector.
Eigen::Matrix3d rotationOf(const Eigen::Vector3d& w);

/// The scene's poses and points moved by seeded Gaussian errors (rotation in
/// radians, translation and points in world units).
void perturbScene(const SyntheticScene& scene, double rotationSigma, double translationSigma,
                  double pointSigma, uint32_t seed, std::vector<ScenePose>& cameras,
                  std::vector<Eigen::Vector3d>& points);

struct CeresBundleOptions {
  double tukeyScale = 2.0;   ///< Tukey cut-off a (pixels): residuals beyond it cost a^2 / 6.
  double huberScale = 0.0;   ///< When > 0: Huber's loss of this width (pixels) in place of Tukey's.
  int maxIterations = 10;
  bool sparseSchur = true;   ///< SPARSE_SCHUR, else DENSE_SCHUR.
  bool allIterations = false;  ///< Tolerances off: make every iteration.
  std::vector<bool> fixed;   ///< Per camera; missing entries are free.
};

struct CeresBundleResult {
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
  double initialCost = 0;
  double finalCost = 0;  ///< Ceres's cost: 1/2 sum of rho.
  int iterations = 0;
};

/// Minimises the reprojection error of every observation of `scene` from
/// the given start, poses as rotation vector and translation.
CeresBundleResult solveBundleWithCeres(const SyntheticScene& scene, const std::vector<ScenePose>& cameras,
                                       const std::vector<Eigen::Vector3d>& points,
                                       const CeresBundleOptions& options);

}  // namespace orvexAR::test
