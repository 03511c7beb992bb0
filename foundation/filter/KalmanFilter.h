#pragma once
// KalmanFilter: linear Kalman filter (double precision, identity dynamics,
// i.e. a random walk) over the leading components of a pose's six-vector
// (SE3::log(): rotation vector, then translation). The tracking modes use
// n = m = 3: the rotation vector is smoothed and the translation passes
// through unchanged. Used to reduce the jitter of published poses.
//
// Threading: none inside; one filter belongs to one tracking mode and is
// used under that mode's lock.

#include "foundation/geometry/SE3.h"

#include <Eigen/Core>

namespace orvexAR {

class KalmanFilter {
 public:
  /// Empty filter (no sizes yet), no initial pose.
  KalmanFilter() = default;

  /// Sizes the filter for n state and m measurement components and zeroes
  /// it: state 0, transition, process and measurement noise I, measurement
  /// matrix, covariances and gain 0; clears the initial-pose flag.
  /// The pose operations need 3 <= n <= 6 and 1 <= m <= n; other sizes are
  /// refused (false, filter left as it was).
  bool initialize(int n, int m);

  /// True once setInitialPose() has run since the last initialize().
  bool isSetInitialPose() const { return initialPoseSet_; }

  /// (Re)starts the filter at `pose`: state = its first n six-vector
  /// components, measurement matrix [I 0], noises and covariance set to the
  /// configured values. The pose is not changed. Ignored before initialize().
  void setInitialPose(const SE3& pose);

  /// Predicts and corrects with the pose's first m six-vector components
  /// and writes the filtered components back into `pose` (the others keep
  /// their measured values). When the measured and predicted rotation
  /// vectors point in opposite directions (negative dot product: the axis
  /// flipped near 180 degrees) it restarts at the pose instead and leaves
  /// it unchanged. Leaves the pose unchanged before initialize().
  void filterPose(SE3& pose);

  /// x- = A x, P- = A P A^T + Q; then x = x-, P = P- (a second predict
  /// continues from the prediction). Returns x-.
  Eigen::VectorXd predict();

  /// K = P- H^T (H P- H^T + R)^-1 (column-pivoting QR), x = x- + K (z - H x-),
  /// P = P- - K H P-. `z` has m elements. Returns x.
  Eigen::VectorXd correct(const Eigen::VectorXd& z);

 private:
  Eigen::VectorXd predictedState_;       ///< x-, of the last predict (n).
  Eigen::VectorXd state_;                ///< x, the filtered state (n).
  Eigen::MatrixXd transition_;           ///< A (n x n).
  Eigen::MatrixXd measurementMatrix_;    ///< H (m x n).
  Eigen::MatrixXd processNoise_;         ///< Q (n x n).
  Eigen::MatrixXd measurementNoise_;     ///< R (m x m).
  Eigen::MatrixXd predictedCovariance_;  ///< P- (n x n).
  Eigen::MatrixXd gain_;                 ///< K (n x m).
  Eigen::MatrixXd covariance_;           ///< P (n x n).
  Eigen::MatrixXd scratchNN_;            ///< A P, reused by predict.
  Eigen::MatrixXd scratchMN_;            ///< H P-, reused by correct.
  Eigen::MatrixXd scratchMM_;            ///< H P- H^T + R, reused by correct.
  Eigen::MatrixXd scratchGainT_;         ///< K^T, reused by correct.
  Eigen::VectorXd scratchM_;             ///< z - H x-, reused by correct.
  bool initialPoseSet_ = false;          ///< setInitialPose ran since initialize.
};

}  // namespace orvexAR
