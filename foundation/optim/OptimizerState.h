#pragma once
// Per-run values of the iterative solvers of Optimizer. A run is one
// caller's sequence of steps on one estimate, started at iteration 0; the
// values carry from one step to the next within it.
//
// Threading: each record belongs to one caller (a tracker or a mapper); the
// tracking thread and the mapping threads optimise at the same time, so two
// threads never share a record. The records hold no locks.

namespace orvexAR {

/// Values of the pose steps (solveCameraPose and the robust
/// solveCameraPoseByGaussOptimization).
struct PoseRunState {
  /// Levenberg-Marquardt damping of solveCameraPose.
  float lambda = 0.0f;
  /// Mean error of the previous solveCameraPose step.
  float prevReprojErr = 0.0f;
  /// Squared Tukey cut-off in use by the robust Gauss-Newton pose step.
  float sigmaSq = 0.0f;
};

/// Values of solveHomographyByGaussOptimization.
struct HomographyRunState {
  /// Squared Tukey cut-off in use.
  float sigmaSq = 0.0f;
};

/// Values of the bundle solver (solveCameraPoseWithPoints).
struct BundleRunState {
  /// Levenberg-Marquardt damping.
  float lambda = 0.0f;
  /// Factor by which lambda grows after a rejected trial.
  float lambdaFactor = 0.0f;
};

}  // namespace orvexAR
