// The bundle solver of Optimizer: Levenberg-Marquardt over free cameras and
// points with the points eliminated by the Schur complement.

#include "foundation/optim/Optimizer.h"
#include "slam/records/Bundle.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvexAR {

namespace {

/// Damping and its growth factor at the start of a run.
constexpr float kInitialLambda = 1e-4f;
constexpr float kInitialLambdaFactor = 2.0f;
/// Damping share kept after an accepted step.
constexpr float kAcceptedLambdaShare = 0.3f;
/// updateNorm before a step has been computed.
constexpr float kNoUpdate = 1e6f;

using Matrix6f = Eigen::Matrix<float, 6, 6>;
using Vector6f = Eigen::Matrix<float, 6, 1>;
using Matrix63f = Eigen::Matrix<float, 6, 3>;

/// Pixel of a camera-frame point.
Eigen::Vector2f pixelOf(const Bundle& problem, const Eigen::Vector3f& Xc) {
  // Divides by the depth unchecked, so both callers first reject points at or behind the camera
  // plane. With fx = 500, cx = 320, X = 0.2 and Z = 2 the column is 500 * 0.2 / 2 + 320 = 370.
  return Eigen::Vector2f(problem.fx * Xc.x() / Xc.z() + problem.cx,
                         problem.fy * Xc.y() / Xc.z() + problem.cy);
}

/// Inverse of a 3 x 3 matrix by cofactors over the determinant.
Eigen::Matrix3f cofactorInverse(const Eigen::Matrix3f& m) {
  // c is the adjugate, the cofactors already transposed, so its first column times the first row
  // of m gives the determinant. A zero determinant is not caught here: the result is then
  // non-finite, and the solver's finiteness test rejects the trial.
  Eigen::Matrix3f c;
  c(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
  c(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
  c(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
  c(1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
  c(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
  c(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
  c(2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
  c(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
  c(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  const float det = m(0, 0) * c(0, 0) + m(0, 1) * c(1, 0) + m(0, 2) * c(2, 0);
  return c / det;
}

/// Linearises one measurement under the squared cut-off c2 and adds it to
/// the blocks; returns its share of the cost.
float linearise(Bundle& problem, BundleMea& mea, float c2) {
  // An outlier costs 1, the maximum of the robust cost, and adds nothing to the blocks.
  // calculateNewError also counts every measurement, so the costs before and after a step can be
  // compared.
  if (mea.outlier) return 1.0f;
  const float e2 = mea.squaredError;
  // u is the root of the Tukey weight. Residual and Jacobians are both scaled by u, so their
  // products carry the full weight u^2. With e2 = 1 and c2 = 4, u = 0.75, the weight is 0.5625 and
  // the returned cost is 1 - 0.75^3 = 0.578.
  const float u = Optimizer::weightRootSquared(WEIGHT_SMALL_SAMPLE, e2, c2);
  if (e2 > c2 || u == 0.0f || !std::isfinite(e2) || !std::isfinite(u)) {
    mea.outlier = true;
    return 1.0f;
  }
  BundleCamera& camera = problem.cameras[static_cast<size_t>(mea.cameraIndex)];
  BundlePoint& point = problem.points[static_cast<size_t>(mea.pointIndex)];
  const Eigen::Vector2f r = u * mea.residual;

  const float X = mea.cameraPoint.x();
  const float Y = mea.cameraPoint.y();
  const float s = 1.0f / mea.cameraPoint.z();
  const float s2 = s * s;
  const float fx = problem.fx;
  const float fy = problem.fy;
  Eigen::Matrix<float, 2, 6> Jc = Eigen::Matrix<float, 2, 6>::Zero();
  if (!camera.fixed) {
    // Derivative of the projection for a left increment of the pose, rotation vector first and
    // translation last. The order must match SE3::exp, which receives the solved six-vector
    // unchanged.
    Jc << -fx * X * Y * s2, fx + fx * X * X * s2, -fx * Y * s, fx * s, 0.0f, -fx * X * s2,  //
        -fy - fy * Y * Y * s2, fy * X * Y * s2, fy * X * s, 0.0f, fy * s, -fy * Y * s2;
    Jc *= u;
  }
  Eigen::Matrix<float, 2, 3> A;
  A << fx * s, 0.0f, -fx * X * s2, 0.0f, fy * s, -fy * Y * s2;
  // A is the derivative by the camera-frame point; the camera rotation carries it over to the
  // point's own coordinates.
  const Eigen::Matrix<float, 2, 3> Jp = u * (A * camera.pose.getRotation().getMatrix());
  // Tested before anything is added, because one non-finite entry would spoil the shared camera
  // and point blocks for all other measurements.
  if (!Jc.allFinite() || !Jp.allFinite() || !r.allFinite()) {
    mea.outlier = true;
    return 1.0f;
  }
  mea.residual = r;
  mea.cameraJacobian = Jc;
  mea.pointJacobian = Jp;
  if (!camera.fixed) {
    camera.cameraBlock.noalias() += Jc.transpose() * Jc;
    camera.cameraRhs.noalias() += Jc.transpose() * r;
  }
  point.pointBlock.noalias() += Jp.transpose() * Jp;
  point.pointRhs.noalias() += Jp.transpose() * r;
  // A fixed camera still constrains the point through pointBlock and pointRhs, but has no unknowns
  // to couple it with.
  if (camera.fixed) {
    mea.crossBlock.setZero();
  } else {
    mea.crossBlock.noalias() = Jc.transpose() * Jp;
  }
  return 1.0f - u * u * u;
}

/// A non-outlier measurement of a free camera, for the Schur sums.
bool couplesFreeCamera(const Bundle& problem, const BundleMea* mea) {
  return mea != nullptr && !mea->outlier && !problem.cameras[static_cast<size_t>(mea->cameraIndex)].fixed;
}

}  // namespace

void Optimizer::projectAndCalculateError(Bundle* problem) {
  for (BundleMea& mea : problem->measurements) {
    const BundleCamera& camera = problem->cameras[static_cast<size_t>(mea.cameraIndex)];
    const BundlePoint& point = problem->points[static_cast<size_t>(mea.pointIndex)];
    const Eigen::Vector3f Xc = camera.pose * point.position;
    mea.cameraPoint = Xc;
    // The flag is set afresh on each call, so a measurement rejected by an earlier linearisation
    // gets another chance. When it is set, projection, residual and squaredError keep their old
    // values and must not be read.
    mea.outlier = Xc.z() <= 0.0f;
    if (mea.outlier) continue;
    mea.projection = pixelOf(*problem, Xc);
    mea.residual = mea.observation - mea.projection;
    mea.squaredError = mea.residual.squaredNorm();
  }
}

float Optimizer::calculateNewError(Bundle* problem, float c2) {
  float cost = 0.0f;
  for (const BundleMea& mea : problem->measurements) {
    const BundleCamera& camera = problem->cameras[static_cast<size_t>(mea.cameraIndex)];
    const BundlePoint& point = problem->points[static_cast<size_t>(mea.pointIndex)];
    const Eigen::Vector3f Xc = camera.trialPose * point.trialPosition;
    // Written as a negation so that a NaN depth also costs 1.
    if (!(Xc.z() > 0.0f)) {
      cost += 1.0f;
      continue;
    }
    const float e2 = (mea.observation - pixelOf(*problem, Xc)).squaredNorm();
    cost += std::isfinite(e2) ? score(WEIGHT_SMALL_SAMPLE, e2, c2) : 1.0f;
  }
  return cost;
}

bool Optimizer::solveCameraPoseWithPoints(BundleRunState& run, float& updateNorm, int& iteration,
                                          Bundle* problem) {
  // The measurements are linearised once per call at the current estimate. The trials below reuse
  // those Jacobians and weights, and poses and positions change only at the end, so a rejected
  // trial needs no undo.
  projectAndCalculateError(problem);
  std::vector<float> errors;
  errors.reserve(problem->measurements.size());
  for (const BundleMea& mea : problem->measurements) {
    if (!mea.outlier) errors.push_back(mea.squaredError);
  }
  if (errors.empty()) return false;

  // The same cut-off serves the linearisation and every trial cost; a new one per trial would make
  // the costs incomparable.
  const float c2 = std::min(calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, errors), problem->maxSigmaSq);
  // Later calls of a run carry on with the damping left by the previous one, so a new run has to
  // start at iteration 0 with its record.
  if (iteration == 0) {
    run.lambda = kInitialLambda;
    run.lambdaFactor = kInitialLambdaFactor;
  }

  // linearise only adds to these sums, so they must start from zero.
  for (BundlePoint& point : problem->points) {
    point.pointBlock.setZero();
    point.pointRhs.setZero();
  }
  for (BundleCamera& camera : problem->cameras) {
    camera.cameraBlock.setZero();
    camera.cameraRhs.setZero();
  }
  float cost = 0.0f;
  for (BundleMea& mea : problem->measurements) cost += linearise(*problem, mea, c2);

  const int F = problem->freeCameraCount;
  // Six unknowns per free camera. systemIndex is used directly as a row offset into this system,
  // so the ranges of free cameras must not overlap and must end within n.
  const Eigen::Index n = 6 * static_cast<Eigen::Index>(F);
  Eigen::MatrixXf S(n, n);
  Eigen::VectorXf e(n);
  Eigen::VectorXf dc(n);
  std::vector<Eigen::Vector3f> dp(problem->points.size(), Eigen::Vector3f::Zero());
  std::vector<const BundleMea*> coupled;
  coupled.reserve(problem->cameras.size());
  updateNorm = kNoUpdate;

  // Every measurement fits exactly, so no step can improve the cost. The zero updateNorm signals
  // convergence, while `iteration` and `accepted` stay as they were.
  if (cost == 0.0f) {
    updateNorm = 0.0f;
    return true;
  }

  bool trialMade = false;
  float newCost = cost;
  while (iteration < problem->maxIteration && updateNorm > problem->minUpdate) {
    trialMade = true;
    const float damping = 1.0f + run.lambda;

    // Damped point blocks, closed-form inverses.
    for (BundlePoint& point : problem->points) {
      const Eigen::Matrix3f& V = point.pointBlock;
      // A point without a usable measurement has a zero block. Its inverse is set to zero, which
      // gives it a zero step and leaves it in place.
      if (V(0, 0) * V(1, 1) * V(2, 2) != 0.0f) {
        Eigen::Matrix3f Vd = V;
        // Scaling the diagonal also makes a point seen only once solvable: a single measurement
        // gives a block of rank 2 at most, which has no inverse undamped. The copy keeps
        // pointBlock intact for the next trial.
        for (int i = 0; i < 3; ++i) Vd(i, i) *= damping;
        point.pointBlockInverse = cofactorInverse(Vd);
      } else {
        point.pointBlockInverse.setZero();
      }
    }
    for (BundleMea& mea : problem->measurements) {
      if (mea.outlier) continue;
      // W V^-1 is kept per measurement because the matrix and right-hand side of the reduced
      // system both use it.
      mea.crossBlockScaled.noalias() =
          mea.crossBlock * problem->points[static_cast<size_t>(mea.pointIndex)].pointBlockInverse;
    }

    // Reduced camera system S dc = e.
    S.setZero();
    e.setZero();
    for (BundleCamera& camera : problem->cameras) {
      if (camera.fixed) continue;
      for (int i = 0; i < 6; ++i) camera.cameraBlock(i, i) *= damping;
      S.block<6, 6>(camera.systemIndex, camera.systemIndex) = camera.cameraBlock;
      e.segment<6>(camera.systemIndex) = camera.cameraRhs;
    }
    for (size_t j = 0; j < problem->points.size(); ++j) {
      coupled.clear();
      for (const BundleMea* mea : problem->measurementTable[j]) {
        // Fixed cameras have no rows in S, so their measurements must be dropped before
        // systemIndex is used.
        if (couplesFreeCamera(*problem, mea)) coupled.push_back(mea);
      }
      const Eigen::Vector3f& rhs = problem->points[j].pointRhs;
      for (size_t a = 0; a < coupled.size(); ++a) {
        const BundleMea& ml = *coupled[a];
        const int l = problem->cameras[static_cast<size_t>(ml.cameraIndex)].systemIndex;
        // Eliminating point j subtracts W V^-1 W^T from the camera blocks and W V^-1 times the
        // point's right-hand side from e.
        S.block<6, 6>(l, l).noalias() -= ml.crossBlockScaled * ml.crossBlock.transpose();
        e.segment<6>(l).noalias() -= ml.crossBlockScaled * rhs;
        // Two cameras that see the same point become coupled. Each pair is visited once and
        // written to both halves, which keeps S symmetric.
        for (size_t b = a + 1; b < coupled.size(); ++b) {
          const BundleMea& mm = *coupled[b];
          const int m = problem->cameras[static_cast<size_t>(mm.cameraIndex)].systemIndex;
          const Matrix6f block = ml.crossBlockScaled * mm.crossBlock.transpose();
          S.block<6, 6>(l, m).noalias() -= block;
          S.block<6, 6>(m, l).noalias() -= block.transpose();
        }
      }
    }
    // With all cameras fixed the system is empty and only the points move.
    if (n > 0) {
      dc = S.ldlt().solve(e);
    }

    // Back-substitution for the points.
    bool finite = dc.allFinite();
    for (size_t j = 0; finite && j < problem->points.size(); ++j) {
      Eigen::Vector3f rhs = problem->points[j].pointRhs;
      for (const BundleMea* mea : problem->measurementTable[j]) {
        if (!couplesFreeCamera(*problem, mea)) continue;
        const int i = problem->cameras[static_cast<size_t>(mea->cameraIndex)].systemIndex;
        // With the camera step known, each point step is V^-1 (rhs - sum of W^T dc), using the
        // same damped inverse as the elimination.
        rhs.noalias() -= mea->crossBlock.transpose() * dc.segment<6>(i);
      }
      dp[j] = problem->points[j].pointBlockInverse * rhs;
      finite = std::isfinite(dp[j].squaredNorm());
    }

    if (!finite) {
      // The large updateNorm keeps the loop going and the infinite cost forces a rejection, so the
      // next trial runs with more damping. The trial poses are not written in this case.
      updateNorm = kNoUpdate;
      newCost = std::numeric_limits<float>::infinity();
    } else {
      updateNorm = dc.squaredNorm();
      for (const Eigen::Vector3f& step : dp) updateNorm += step.squaredNorm();
      for (BundleCamera& camera : problem->cameras) {
        // A left increment, as the camera Jacobian assumes. Fixed cameras copy their pose so that
        // the trial cost and the final copy can treat all cameras alike.
        camera.trialPose = camera.fixed ? camera.pose : SE3::exp(dc.segment<6>(camera.systemIndex)) * camera.pose;
      }
      for (size_t j = 0; j < problem->points.size(); ++j) {
        problem->points[j].trialPosition = problem->points[j].position + dp[j];
      }
      newCost = calculateNewError(problem, c2);
      // A NaN would fail the comparison below and end the loop without raising the damping;
      // infinity counts as a plain rejection.
      if (!std::isfinite(newCost)) newCost = std::numeric_limits<float>::infinity();
    }
    if (newCost > cost) {
      // The growth speeds up with each rejection in a row: from 1e-4 with factor 2, lambda goes to
      // 2e-4, 8e-4 and 6.4e-3.
      run.lambda = run.lambda * run.lambdaFactor;
      run.lambdaFactor = 2.0f * run.lambdaFactor;
    }
    iteration += 1;
    // Only a rejected trial with iterations left goes round again, so a call accepts one step at
    // most.
    if (!(newCost > cost && iteration < problem->maxIteration)) break;
  }

  // Without trialMade, a call that enters with `iteration` already at the limit would pass the
  // cost test, since newCost starts equal to cost, and would copy trial values it never computed.
  if (trialMade && newCost <= cost) {
    run.lambdaFactor = 2.0f;
    run.lambda = run.lambda * kAcceptedLambdaShare;
    for (BundleCamera& camera : problem->cameras) camera.pose = camera.trialPose;
    for (BundlePoint& point : problem->points) point.position = point.trialPosition;
    problem->accepted = true;
  }
  // True means that there was something to solve, not that a step was taken; `accepted` tells
  // that.
  return true;
}

}  // namespace orvexAR
