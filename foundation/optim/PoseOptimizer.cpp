// The pose, pose-with-intrinsics and homography steps of Optimizer.

#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"
#include "foundation/optim/Optimizer.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvexAR {

namespace {

/// Cut-off used by solveCameraPose when the residuals give 0 (exact fit).
constexpr float kExactFitSigmaSq = 0.85f;
/// Share of the mean diagonal that starts the pose damping.
constexpr float kInitialLambdaShare = 0.001f;
/// Factor of the pose damping after a falling (1/10) or rising (10) error.
constexpr float kLambdaDown = 0.1f;
constexpr float kLambdaUp = 10.0f;
/// The pose damping grows only while it stays below this.
constexpr float kMaxLambda = 1000.0f;
/// Constant damping of solveHomography.
constexpr float kHomographyDamping = 100.0f;

/// The patch search found the point in this frame.
bool searchedAndFound(const Mappoint* p) { return p->searchable && p->searched && p->found; }

/// Residual foundPosition - projection and squared error (times `weight`)
/// written to the point; true when both and the first `columns` Jacobian
/// entries of both rows are finite.
template <int columns>
bool measure(Mappoint* p, float weight) {
  p->residual = p->foundPosition - p->projection;
  p->squaredError = weight * (p->residual.x() * p->residual.x() + p->residual.y() * p->residual.y());
  return std::isfinite(p->squaredError) && p->residual.allFinite() &&
         p->jacobian.template leftCols<columns>().allFinite();
}

/// Robust step members: residuals of the valid points with finite values;
/// non-finite ones lose their inlier flag. Fills `errors` with the squared
/// errors and returns their sum.
template <int columns>
float collectValid(std::vector<Mappoint*>& points, std::vector<float>& errors) {
  errors.clear();
  errors.reserve(points.size());
  float sum = 0.0f;
  for (Mappoint* p : points) {
    if (!searchedAndFound(p)) continue;
    if (!measure<columns>(p, p->searchWeight)) {
      p->inlier = false;
      continue;
    }
    errors.push_back(p->squaredError);
    sum += p->squaredError;
  }
  return sum;
}

/// A valid point whose residual and Jacobian were finite at collectValid.
template <int columns>
bool usable(const Mappoint* p) {
  return searchedAndFound(p) && std::isfinite(p->squaredError) &&
         p->jacobian.template leftCols<columns>().allFinite();
}

/// Tukey-weighted normal equations of the usable points under the squared
/// cut-off c2; sets inlier flags, counts inliers and sums w * e2 over them.
template <int columns>
void accumulateRobust(std::vector<Mappoint*>& points, float c2, Eigen::Matrix<float, columns, columns>& H,
                      Eigen::Matrix<float, columns, 1>& b, int& inliers, float& weightedError) {
  H.setZero();
  b.setZero();
  inliers = 0;
  weightedError = 0.0f;
  for (Mappoint* p : points) {
    if (!usable<columns>(p)) continue;
    const float w = Optimizer::weight(WEIGHT_SMALL_SAMPLE, p->squaredError, c2);
    if (w == 0.0f) {
      p->inlier = false;
      continue;
    }
    ++inliers;
    p->inlier = true;
    weightedError += w * p->squaredError;
    for (int row = 0; row < 2; ++row) {
      const Eigen::Matrix<float, columns, 1> J = p->jacobian.row(row).template head<columns>().transpose();
      H.noalias() += w * J * J.transpose();
      b += (w * p->residual(row)) * J;
    }
  }
}

/// Weighted least squares in double precision over every point with finite
/// values (flags not tested): H += w J J^T, b += (w r) J with w the
/// searchWeight. Returns the point count; `sum` gets sum of r^2.
template <int columns>
int accumulateWeighted(std::vector<Mappoint*>& points, Eigen::Matrix<double, columns, columns>& H,
                       Eigen::Matrix<double, columns, 1>& b, float& sum) {
  H.setZero();
  b.setZero();
  sum = 0.0f;
  int count = 0;
  for (Mappoint* p : points) {
    if (!measure<columns>(p, 1.0f) || !std::isfinite(p->searchWeight)) continue;
    ++count;
    sum += p->squaredError;
    const float w = p->searchWeight;
    for (int row = 0; row < 2; ++row) {
      const Eigen::Matrix<double, columns, 1> J =
          p->jacobian.row(row).template head<columns>().transpose().template cast<double>();
      H.noalias() += static_cast<double>(w) * J * J.transpose();
      b += static_cast<double>(w * p->residual(row)) * J;
    }
  }
  return count;
}

/// LDLT solution, or zero when it is not finite.
template <typename Matrix, typename Vector>
Vector solveOrZero(const Matrix& H, const Vector& b) {
  Vector x = H.ldlt().solve(b);
  if (!x.allFinite()) x.setZero();
  return x;
}

SE3 poseIncrement(const Eigen::Matrix<float, 6, 1>& dx) {
  if (!dx.allFinite()) return SE3();
  return SE3::exp(dx);
}

Eigen::Matrix3f homographyIncrement(const Eigen::Matrix<float, 8, 1>& dx) {
  if (!dx.allFinite()) return Eigen::Matrix3f::Identity();
  const Eigen::Matrix3f M = Homography::exp(dx);
  return M.allFinite() ? M : Eigen::Matrix3f::Identity();
}

}  // namespace

SE3 Optimizer::solveCameraPose(PoseRunState& run, int& inlierCount, float& meanError,
                               std::vector<Mappoint*>& points, int iteration, float threshold) {
  std::vector<float> errors;
  meanError = collectValid<6>(points, errors);
  meanError = meanError / static_cast<float>(errors.size());
  if (errors.empty()) return SE3();

  float d = calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, errors);
  if (d == 0.0f) d = kExactFitSigmaSq;
  const float c2 = threshold == 0.0f ? d : std::min(d, threshold);

  Eigen::Matrix<float, 6, 6> H;
  Eigen::Matrix<float, 6, 1> b;
  float weighted = 0.0f;
  accumulateRobust<6>(points, c2, H, b, inlierCount, weighted);

  if (iteration == 0) {
    run.lambda = std::fabs(H.trace() / 6.0f) * kInitialLambdaShare;
  } else if (meanError < run.prevReprojErr) {
    run.lambda = run.lambda * kLambdaDown;
  } else if (run.lambda * kLambdaUp < kMaxLambda) {
    run.lambda = run.lambda * kLambdaUp;
  }
  for (int i = 0; i < 6; ++i) H(i, i) += run.lambda;

  const Eigen::Matrix<float, 6, 1> dx = H.ldlt().solve(b);
  run.prevReprojErr = meanError;
  return poseIncrement(dx);
}

SE3 Optimizer::solveCameraPoseByGaussOptimization(PoseRunState& run, int& inlierCount,
                                                  float& meanError, std::vector<Mappoint*>& points,
                                                  int iteration, float threshold) {
  std::vector<float> errors;
  collectValid<6>(points, errors);
  if (errors.empty()) return SE3();

  if (iteration == 0) run.sigmaSq = calculateSigmaSquared(WEIGHT_PLAIN, errors);
  if (threshold != 0.0f) run.sigmaSq = std::min(run.sigmaSq, threshold);

  Eigen::Matrix<float, 6, 6> H;
  Eigen::Matrix<float, 6, 1> b;
  float weighted = 0.0f;
  accumulateRobust<6>(points, run.sigmaSq, H, b, inlierCount, weighted);
  meanError = weighted / static_cast<float>(inlierCount);
  return poseIncrement(solveOrZero(H, b));
}

SE3 Optimizer::solveCameraPoseByGaussOptimization(float& meanError, std::vector<Mappoint*>& points) {
  Eigen::Matrix<double, 6, 6> H;
  Eigen::Matrix<double, 6, 1> b;
  float sum = 0.0f;
  const int count = accumulateWeighted<6>(points, H, b, sum);
  meanError = sum / static_cast<float>(count);
  if (count == 0) return SE3();
  const Eigen::Matrix<float, 6, 1> dx = solveOrZero(H, b).cast<float>();
  return poseIncrement(dx);
}

SE3 Optimizer::solveCameraIntrinsicAndPoseByGaussOptimization(float& meanError,
                                                              float* intrinsicIncrement,
                                                              std::vector<Mappoint*>& points) {
  Eigen::Matrix<double, 10, 10> H;
  Eigen::Matrix<double, 10, 1> b;
  float sum = 0.0f;
  const int count = accumulateWeighted<10>(points, H, b, sum);
  meanError = sum / static_cast<float>(count);
  Eigen::Matrix<float, 10, 1> dx = Eigen::Matrix<float, 10, 1>::Zero();
  if (count > 0) dx = solveOrZero(H, b).cast<float>();
  if (!dx.allFinite()) dx.setZero();
  for (int i = 0; i < 4; ++i) intrinsicIncrement[i] = dx(6 + i);
  if (count == 0) return SE3();
  return poseIncrement(dx.head<6>());
}

Eigen::Matrix3f Optimizer::solveHomography(int& inlierCount, float& meanError,
                                           std::vector<Mappoint*>& points, int /*iteration*/,
                                           float threshold) {
  std::vector<float> errors;
  meanError = collectValid<8>(points, errors);
  meanError = meanError / static_cast<float>(errors.size());
  if (errors.empty()) return Eigen::Matrix3f::Identity();

  const float c2 = threshold != 0.0f ? threshold : calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, errors);
  Eigen::Matrix<float, 8, 8> H;
  Eigen::Matrix<float, 8, 1> b;
  float weighted = 0.0f;
  accumulateRobust<8>(points, c2, H, b, inlierCount, weighted);
  for (int i = 0; i < 8; ++i) H(i, i) += kHomographyDamping;
  return homographyIncrement(H.ldlt().solve(b));
}

Eigen::Matrix3f Optimizer::solveHomographyByGaussOptimization(HomographyRunState& run,
                                                              int& inlierCount, float& meanError,
                                                              std::vector<Mappoint*>& points,
                                                              int iteration, float threshold) {
  std::vector<float> errors;
  collectValid<8>(points, errors);
  if (errors.empty()) return Eigen::Matrix3f::Identity();

  if (threshold != 0.0f) {
    run.sigmaSq = threshold;
  } else if (iteration == 0) {
    run.sigmaSq = calculateSigmaSquared(WEIGHT_PLAIN, errors);
  }
  Eigen::Matrix<float, 8, 8> H;
  Eigen::Matrix<float, 8, 1> b;
  float weighted = 0.0f;
  accumulateRobust<8>(points, run.sigmaSq, H, b, inlierCount, weighted);
  meanError = weighted / static_cast<float>(errors.size());
  return homographyIncrement(solveOrZero(H, b));
}

void Optimizer::accumulate(Eigen::MatrixXf& H, Eigen::VectorXf& b, const Eigen::VectorXf& J, float w,
                           float e) {
  const Eigen::VectorXf wJ = w * J;
  const Eigen::Index n = std::min<Eigen::Index>(H.cols(), J.size());
  const Eigen::Index rows = std::min<Eigen::Index>(H.rows(), J.size());
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) H(i, j) += wJ(i) * J(j);
  }
  const Eigen::Index m = std::min<Eigen::Index>(b.size(), J.size());
  b.head(m) += e * wJ.head(m);
}

}  // namespace orvexAR
