/*
 * Smooths a pose by running the leading components of its log vector through a predict and correct
 * cycle. filterPose() drives one cycle per pose: predict() advances the state, correct() blends in
 * the measurement, and SE3::exp turns the result back into a pose. The steps hand over through the
 * predicted state and covariance members, so correct() has to follow a predict(). initialize()
 * fixes the matrix sizes first, and setInitialPose() then supplies the start state and noise
 * levels.
 */
#include "foundation/filter/KalmanFilter.h"

#include "foundation/Configuration.h"
#include "foundation/util/Log.h"

#include <Eigen/QR>

namespace orvexAR {

bool KalmanFilter::initialize(int n, int m) {
  // The pose operations read three predicted components and take the state
  // from the six-vector; the corrected components are the first m.
  if (n < 3 || n > 6 || m < 1 || m > n) {
    logLine("KalmanFilter: unsupported sizes n = %d, m = %d", n, m);
    return false;
  }
  predictedState_ = Eigen::VectorXd::Zero(n);
  state_ = Eigen::VectorXd::Zero(n);
  transition_ = Eigen::MatrixXd::Identity(n, n);
  processNoise_ = Eigen::MatrixXd::Identity(n, n);
  measurementMatrix_ = Eigen::MatrixXd::Zero(m, n);
  measurementNoise_ = Eigen::MatrixXd::Identity(m, m);
  predictedCovariance_ = Eigen::MatrixXd::Zero(n, n);
  covariance_ = Eigen::MatrixXd::Zero(n, n);
  gain_ = Eigen::MatrixXd::Zero(n, m);
  scratchNN_.resize(n, n);
  scratchMN_.resize(m, n);
  scratchMM_.resize(m, m);
  scratchGainT_.resize(m, n);
  scratchM_.resize(m);
  initialPoseSet_ = false;
  return true;
}

void KalmanFilter::setInitialPose(const SE3& pose) {
  const Eigen::Index n = state_.size();
  const Eigen::Index m = measurementMatrix_.rows();
  if (n == 0) return;
  const Eigen::VectorXf v = pose.log();
  state_ = v.head(n).cast<double>();
  // initialize() leaves this matrix zero, which makes the gain zero, so correct() ignores the
  // measurement until this line has run.
  measurementMatrix_ = Eigen::MatrixXd::Identity(m, n);
  processNoise_ = Configuration::Global::KALMAN_PROCESS_NOISE * Eigen::MatrixXd::Identity(n, n);
  measurementNoise_ = Configuration::Global::KALMAN_MEASUREMENT_NOISE * Eigen::MatrixXd::Identity(m, m);
  covariance_ = Configuration::Global::KALMAN_INITIAL_COVARIANCE * Eigen::MatrixXd::Identity(n, n);
  initialPoseSet_ = true;
}

void KalmanFilter::filterPose(SE3& pose) {
  const Eigen::Index m = measurementMatrix_.rows();
  if (state_.size() == 0) return;
  Eigen::VectorXf v = pose.log();
  const Eigen::VectorXd p = predict();

  // Restart when the measured rotation vector points away from the
  // prediction (an axis-angle flip near 180 degrees); exactly 0 filters.
  const float d = static_cast<float>(p(0));
  const float e = static_cast<float>(p(1));
  const float f = static_cast<float>(p(2));
  // Both vectors can stand for nearly the same rotation: measured (3.1, 0, 0) against predicted
  // (-3.1, 0, 0) gives -9.61, and blending them would pass through zero rotation. The restart also
  // overwrites the state and covariance that predict() has just advanced.
  if (v(0) * d + (v(1) * e + v(2) * f) < 0.0f) {
    setInitialPose(pose);
    return;
  }

  const Eigen::VectorXd corrected = correct(v.head(m).cast<double>());
  v.head(m) = corrected.head(m).cast<float>();
  pose = SE3::exp(v);
}

Eigen::VectorXd KalmanFilter::predict() {
  predictedState_.noalias() = transition_ * state_;
  scratchNN_.noalias() = transition_ * covariance_;
  predictedCovariance_.noalias() = scratchNN_ * transition_.transpose();
  predictedCovariance_ += processNoise_;
  state_ = predictedState_;
  covariance_ = predictedCovariance_;
  return predictedState_;
}

Eigen::VectorXd KalmanFilter::correct(const Eigen::VectorXd& z) {
  scratchMN_.noalias() = measurementMatrix_ * predictedCovariance_;
  scratchMM_.noalias() = scratchMN_ * measurementMatrix_.transpose();
  scratchMM_ += measurementNoise_;
  // C K^T = H P-, C symmetric.
  scratchGainT_ = scratchMM_.colPivHouseholderQr().solve(scratchMN_);
  gain_ = scratchGainT_.transpose();
  scratchM_ = z;
  scratchM_.noalias() -= measurementMatrix_ * predictedState_;
  state_ = predictedState_;
  state_.noalias() += gain_ * scratchM_;
  covariance_ = predictedCovariance_;
  covariance_.noalias() -= gain_ * scratchMN_;
  return state_;
}

}  // namespace orvexAR
