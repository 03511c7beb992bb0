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

/// Normal equations of at most 10 parameters, without heap storage.
using SmallMatrixf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, 0, 10, 10>;
using SmallVectorf = Eigen::Matrix<float, Eigen::Dynamic, 1, 0, 10, 1>;
using SmallMatrixd = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 10, 10>;
using SmallVectord = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 10, 1>;

/// Residual foundPosition - projection and squared error (times `weight`)
/// written to the point; true when both and the first `columns` Jacobian
/// entries of both rows are finite.
bool measure(Mappoint* p, float weight, int columns) {
  p->residual = p->foundPosition - p->projection;
  p->squaredError = weight * (p->residual.x() * p->residual.x() + p->residual.y() * p->residual.y());
  if (!std::isfinite(p->squaredError) || !std::isfinite(p->residual.x()) || !std::isfinite(p->residual.y())) {
    return false;
  }
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (!std::isfinite(p->jacobian(r, c))) return false;
    }
  }
  return true;
}

/// Robust step members: residuals of the valid points with finite values;
/// non-finite ones lose their inlier flag. Fills `errors` with the squared
/// errors, marks the points taken in `taken` and returns the sum.
float collectValid(std::vector<Mappoint*>& points, int columns, std::vector<float>& errors,
                   std::vector<char>& taken) {
  errors.clear();
  errors.reserve(points.size());
  taken.assign(points.size(), 0);
  float sum = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    Mappoint* p = points[i];
    if (!searchedAndFound(p)) continue;
    if (!measure(p, p->searchWeight, columns)) {
      p->inlier = false;
      continue;
    }
    taken[i] = 1;
    errors.push_back(p->squaredError);
    sum += p->squaredError;
  }
  return sum;
}

/// Tukey-weighted normal equations of the taken points under the squared
/// cut-off c2; sets inlier flags, counts inliers and sums w * e2 over them.
void accumulateRobust(std::vector<Mappoint*>& points, const std::vector<char>& taken, int columns, float c2,
                      SmallMatrixf& H, SmallVectorf& b, int& inliers, float& weightedError) {
  H.setZero(columns, columns);
  b.setZero(columns);
  inliers = 0;
  weightedError = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!taken[i]) continue;
    Mappoint* p = points[i];
    // A zero residual keeps weight 1 also under a zero cut-off (an exact
    // fit, where 1 - 0/0 is undefined); an undefined weight rejects.
    float w = p->squaredError == 0.0f ? 1.0f : Optimizer::weight(WEIGHT_SMALL_SAMPLE, p->squaredError, c2);
    if (!std::isfinite(w)) w = 0.0f;
    if (w == 0.0f) {
      p->inlier = false;
      continue;
    }
    ++inliers;
    p->inlier = true;
    weightedError += w * p->squaredError;
    for (int row = 0; row < 2; ++row) {
      const float* J = &p->jacobian(row, 0);
      const float wr = w * p->residual(row);
      for (int a = 0; a < columns; ++a) {
        const float wJa = w * J[a];
        for (int c = 0; c < columns; ++c) H(a, c) += wJa * J[c];
        b(a) += wr * J[a];
      }
    }
  }
}

/// Weighted least squares in double precision over every point with finite
/// values (flags not tested): H += w J J^T, b += (w r) J with w the
/// searchWeight. Returns the point count; `sum` gets sum of r^2.
int accumulateWeighted(std::vector<Mappoint*>& points, int columns, SmallMatrixd& H, SmallVectord& b,
                       float& sum) {
  H.setZero(columns, columns);
  b.setZero(columns);
  sum = 0.0f;
  int count = 0;
  for (Mappoint* p : points) {
    if (!measure(p, 1.0f, columns) || !std::isfinite(p->searchWeight)) continue;
    ++count;
    sum += p->squaredError;
    const double w = static_cast<double>(p->searchWeight);
    for (int row = 0; row < 2; ++row) {
      const float* J = &p->jacobian(row, 0);
      const double wr = static_cast<double>(p->searchWeight * p->residual(row));
      for (int a = 0; a < columns; ++a) {
        const double Ja = static_cast<double>(J[a]);
        for (int c = 0; c < columns; ++c) H(a, c) += w * Ja * static_cast<double>(J[c]);
        b(a) += wr * Ja;
      }
    }
  }
  return count;
}

/// LDLT solution (zero where a pivot vanishes), or zero when not finite.
SmallVectorf solveFloat(const SmallMatrixf& H, const SmallVectorf& b) {
  SmallVectorf x = H.ldlt().solve(b);
  if (!x.allFinite()) x.setZero(b.size());
  return x;
}

SmallVectorf solveDouble(const SmallMatrixd& H, const SmallVectord& b) {
  const SmallVectord x = H.ldlt().solve(b);
  SmallVectorf out = x.cast<float>();
  if (!out.allFinite()) out.setZero(b.size());
  return out;
}

/// The pose increment of the first six entries; identity when not finite.
SE3 poseIncrement(const SmallVectorf& dx) {
  if (!dx.allFinite()) return SE3();
  return SE3::exp(Eigen::VectorXf(dx.head(6)));
}

/// The homography increment of eight entries; identity when not finite.
Eigen::Matrix3f homographyIncrement(const SmallVectorf& dx) {
  if (!dx.allFinite()) return Eigen::Matrix3f::Identity();
  const Eigen::Matrix<float, 8, 1> p = dx.head(8);
  const Eigen::Matrix3f M = Homography::exp(p);
  return M.allFinite() ? M : Eigen::Matrix3f::Identity();
}

}  // namespace

SE3 Optimizer::solveCameraPose(PoseRunState& run, int& inlierCount, float& meanError,
                               std::vector<Mappoint*>& points, int iteration, float threshold) {
  std::vector<float> errors;
  std::vector<char> taken;
  meanError = collectValid(points, 6, errors, taken);
  meanError = meanError / static_cast<float>(errors.size());
  if (errors.empty()) return SE3();

  float d = calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, errors);
  if (d == 0.0f) d = kExactFitSigmaSq;
  const float c2 = threshold == 0.0f ? d : std::min(d, threshold);

  SmallMatrixf H;
  SmallVectorf b;
  float weighted = 0.0f;
  accumulateRobust(points, taken, 6, c2, H, b, inlierCount, weighted);

  if (iteration == 0) {
    run.lambda = std::fabs(H.trace() / 6.0f) * kInitialLambdaShare;
  } else if (meanError < run.prevReprojErr) {
    run.lambda = run.lambda * kLambdaDown;
  } else if (run.lambda * kLambdaUp < kMaxLambda) {
    run.lambda = run.lambda * kLambdaUp;
  }
  for (int i = 0; i < 6; ++i) H(i, i) += run.lambda;

  const SmallVectorf dx = H.ldlt().solve(b);
  run.prevReprojErr = meanError;
  return poseIncrement(dx);
}

SE3 Optimizer::solveCameraPoseByGaussOptimization(PoseRunState& run, int& inlierCount,
                                                  float& meanError, std::vector<Mappoint*>& points,
                                                  int iteration, float threshold) {
  std::vector<float> errors;
  std::vector<char> taken;
  collectValid(points, 6, errors, taken);
  if (errors.empty()) return SE3();

  if (iteration == 0) run.sigmaSq = calculateSigmaSquared(WEIGHT_PLAIN, errors);
  if (threshold != 0.0f) run.sigmaSq = std::min(run.sigmaSq, threshold);

  SmallMatrixf H;
  SmallVectorf b;
  float weighted = 0.0f;
  accumulateRobust(points, taken, 6, run.sigmaSq, H, b, inlierCount, weighted);
  meanError = weighted / static_cast<float>(inlierCount);
  return poseIncrement(solveFloat(H, b));
}

SE3 Optimizer::solveCameraPoseByGaussOptimization(float& meanError, std::vector<Mappoint*>& points) {
  SmallMatrixd H;
  SmallVectord b;
  float sum = 0.0f;
  const int count = accumulateWeighted(points, 6, H, b, sum);
  meanError = sum / static_cast<float>(count);
  if (count == 0) return SE3();
  return poseIncrement(solveDouble(H, b));
}

SE3 Optimizer::solveCameraIntrinsicAndPoseByGaussOptimization(float& meanError,
                                                              float* intrinsicIncrement,
                                                              std::vector<Mappoint*>& points) {
  SmallMatrixd H;
  SmallVectord b;
  float sum = 0.0f;
  const int count = accumulateWeighted(points, 10, H, b, sum);
  meanError = sum / static_cast<float>(count);
  SmallVectorf dx = SmallVectorf::Zero(10);
  if (count > 0) dx = solveDouble(H, b);
  for (int i = 0; i < 4; ++i) intrinsicIncrement[i] = dx(6 + i);
  if (count == 0) return SE3();
  return poseIncrement(dx);
}

Eigen::Matrix3f Optimizer::solveHomography(int& inlierCount, float& meanError,
                                           std::vector<Mappoint*>& points, int /*iteration*/,
                                           float threshold) {
  std::vector<float> errors;
  std::vector<char> taken;
  meanError = collectValid(points, 8, errors, taken);
  meanError = meanError / static_cast<float>(errors.size());
  if (errors.empty()) return Eigen::Matrix3f::Identity();

  const float c2 = threshold != 0.0f ? threshold : calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, errors);
  SmallMatrixf H;
  SmallVectorf b;
  float weighted = 0.0f;
  accumulateRobust(points, taken, 8, c2, H, b, inlierCount, weighted);
  for (int i = 0; i < 8; ++i) H(i, i) += kHomographyDamping;
  return homographyIncrement(H.ldlt().solve(b));
}

Eigen::Matrix3f Optimizer::solveHomographyByGaussOptimization(HomographyRunState& run,
                                                              int& inlierCount, float& meanError,
                                                              std::vector<Mappoint*>& points,
                                                              int iteration, float threshold) {
  std::vector<float> errors;
  std::vector<char> taken;
  collectValid(points, 8, errors, taken);
  if (errors.empty()) return Eigen::Matrix3f::Identity();

  if (threshold != 0.0f) {
    run.sigmaSq = threshold;
  } else if (iteration == 0) {
    run.sigmaSq = calculateSigmaSquared(WEIGHT_PLAIN, errors);
  }
  SmallMatrixf H;
  SmallVectorf b;
  float weighted = 0.0f;
  accumulateRobust(points, taken, 8, run.sigmaSq, H, b, inlierCount, weighted);
  meanError = weighted / static_cast<float>(errors.size());
  return homographyIncrement(solveFloat(H, b));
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
