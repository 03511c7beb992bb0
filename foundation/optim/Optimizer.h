#pragma once
// Optimizer: the robust pose, homography and bundle solvers.
//
// The robust pieces every solver shares: the squared
// Tukey cut-off, the biweight, its square root and the robust cost, on
// squared residuals. Thresholds are squared cut-offs in squared pixels of
// the standard layer: c^2 = (sqrt(median(e^2)) * K * f)^2 with
// K = 6.9461293 (Tukey's constant times the median-to-sigma factor) and the
// small-sample factor f = 1 + 5 / (2n - 6) (type 0) or f = 1 (type 1).
//
// The steps. Each pose or homography step performs one (damped)
// Gauss-Newton iteration over a list of map points and returns the
// increment; the caller re-projects the points and recomputes their
// Jacobian rows (Camera or Homography) before every step and applies the
// increment on the left (pose <- dx * pose, H <- dH * H). A point takes part
// in the robust steps when its searchable, searched and found flags are set
// and its residual and used Jacobian entries are finite; a point with a
// non-finite value is left out of the scale, the cost and the step, and
// loses its inlier flag. A step whose solution is not finite returns the
// identity increment.
//
// Threading: every operation is re-entrant; the per-run values live in the
// state records of OptimizerState.h, which each caller owns (the tracking
// and mapping threads optimise at the same time). A step touches only its
// points, its state record and its own scratch.

#include "foundation/geometry/SE3.h"
#include "foundation/optim/OptimizerState.h"

#include <Eigen/Core>

#include <vector>

namespace orvexAR {

class Bundle;
class Mappoint;

/// Form of the robust threshold: 0 with the small-sample factor, 1 without.
enum WeightType : int { WEIGHT_SMALL_SAMPLE = 0, WEIGHT_PLAIN = 1 };

class Optimizer {
 public:
  /// Threshold constant K of calculateSigmaSquared.
  static constexpr float SIGMA_K = 6.9461293f;

  Optimizer() = default;
  virtual ~Optimizer() = default;

  /// Squared Tukey cut-off for the squared residuals `squaredErrors`, which
  /// are sorted ascending in place. Non-finite values are removed first (they
  /// cannot be ordered). 0 for no values or an unknown type.
  static float calculateSigmaSquared(WeightType type, std::vector<float>& squaredErrors);

  /// Biweight (1 - e2/c2)^2 of a squared residual, 0 beyond the cut-off.
  static float weight(WeightType type, float e2, float c2);

  /// Square root of weight: 1 - e2/c2, 0 beyond the cut-off.
  static float weightRootSquared(WeightType type, float e2, float c2);

  /// Robust cost in [0, 1]: 1 - (1 - e2/c2)^3, and 1 beyond the cut-off
  /// (Tukey's rho over its maximum c2/6).
  static float score(WeightType type, float e2, double c2);

  // ---- pose and homography steps -------------------------------------

  /// Levenberg-Marquardt pose step with Tukey weights of searchWeight * r^2
  /// (6 Jacobian columns: rotation vector, then translation). Cut-off: the
  /// small-sample threshold (0.85 when it is 0), lowered to `threshold` when
  /// that is non-zero. Writes residual, squaredError and inlier of the
  /// valid points, inlierCount and meanError (mean squaredError of the
  /// valid points; NaN when there is none, inlierCount then untouched).
  /// Damping from `run` (set at iteration 0, then / 10 on a falling error,
  /// x 10 while below 1000 on a rising one).
  static SE3 solveCameraPose(PoseRunState& run, int& inlierCount, float& meanError,
                             std::vector<Mappoint*>& points, int iteration, float threshold);

  /// Undamped robust Gauss-Newton pose step. The cut-off run.sigmaSq is the
  /// plain threshold at iteration 0, lowered to a non-zero `threshold` (the
  /// lowered value stays for the run). meanError: mean weighted error of
  /// the inliers. No valid point: identity, meanError and inlierCount
  /// untouched.
  static SE3 solveCameraPoseByGaussOptimization(PoseRunState& run, int& inlierCount,
                                                float& meanError, std::vector<Mappoint*>& points,
                                                int iteration, float threshold);

  /// Weighted least-squares pose step over every finite point of the list
  /// (flags not tested), each weighted by its searchWeight; double
  /// precision. Writes residual and the unweighted squaredError; meanError
  /// is their mean (NaN for no point).
  static SE3 solveCameraPoseByGaussOptimization(float& meanError, std::vector<Mappoint*>& points);

  /// As the weighted pose step over 10 columns (pose, then fx, fy, cx, cy):
  /// returns the pose increment and writes the four intrinsic increments.
  static SE3 solveCameraIntrinsicAndPoseByGaussOptimization(float& meanError,
                                                            float* intrinsicIncrement,
                                                            std::vector<Mappoint*>& points);

  /// Robust homography step over the 8 sl(3) parameters of Homography: cut-off
  /// `threshold` when non-zero, else the small-sample threshold; 100 added
  /// to the normal matrix's diagonal. meanError and inlierCount as for
  /// solveCameraPose. Returns Homography::exp of the solution.
  static Eigen::Matrix3f solveHomography(int& inlierCount, float& meanError,
                                         std::vector<Mappoint*>& points, int iteration,
                                         float threshold);

  /// Undamped robust homography step. Cut-off: a non-zero `threshold`
  /// (stored in run.sigmaSq), else at iteration 0 the plain threshold, else
  /// the stored one. meanError: weighted error of the inliers over the
  /// number of valid points. No valid point: identity, outputs untouched.
  static Eigen::Matrix3f solveHomographyByGaussOptimization(HomographyRunState& run,
                                                            int& inlierCount, float& meanError,
                                                            std::vector<Mappoint*>& points,
                                                            int iteration, float threshold);

  /// Adds one weighted row to normal equations: H(i, j) += w J(i) J(j) for
  /// i, j below H's column count, b += e w J. J and b have the same size.
  static void accumulate(Eigen::MatrixXf& H, Eigen::VectorXf& b, const Eigen::VectorXf& J, float w,
                         float e);

  // ---- bundle adjustment ----------------------------------------------

  /// One call of the Levenberg-Marquardt bundle adjustment with the points
  /// eliminated by the Schur complement: projects, linearises once with
  /// Tukey weights (cut-off: the small-sample threshold capped at
  /// problem->maxSigmaSq), then tries damped steps until one lowers the
  /// robust cost, `iteration` reaches problem->maxIteration or the step's
  /// squared length is not above problem->minUpdate. An accepted step moves
  /// the free cameras (left increment) and the points and sets `accepted`.
  /// updateNorm: squared length of the last trial step (1e6 when none was
  /// computed, 0 when the cost is already 0). False, with only the
  /// projections written, when there is no measurement in front of its
  /// camera. A measurement with a non-finite residual is an outlier; a
  /// trial with a non-finite step or cost is rejected.
  static bool solveCameraPoseWithPoints(BundleRunState& run, float& updateNorm, int& iteration,
                                        Bundle* problem);

  /// Projects every measurement with the current poses and positions:
  /// cameraPoint, outlier (behind the camera) and, in front of the camera,
  /// projection, residual and squaredError.
  static void projectAndCalculateError(Bundle* problem);

  /// Robust cost (sum of score, 1 for a point behind its camera or with a
  /// non-finite projection) of the trial poses and positions, over every
  /// measurement whatever its outlier flag.
  static float calculateNewError(Bundle* problem, float c2);
};

}  // namespace orvexAR
