// Marker pose by orthogonal iteration: the pose pass, both estimates, the
// kernel step and the mirrored planar solution.

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "markers/Marker.h"
#include "markers/pose/MarkerPoser.h"
#include "runtime/Statistics.h"

namespace orvexAR {

static_assert(Statistics::RECOGNITION_ESTIMATE_POSE == 35, "the pose pass is timed as period 35");

namespace {

using Eigen::Matrix3f;
using Eigen::Vector3f;

/// What one estimate shares among its kernel steps: the model points, the
/// rays at depth 1, the line-of-sight projectors and the translation factor,
/// and the kernel step from a pose written as linear maps of the pose.
///
/// A step from (R, t) projects Q_i = R P_i + t; the model points have z = 0,
/// so only R's first two columns r0, r1 and t enter, and with the centred
/// model points summing to zero, column j (0, 1) of M^T is
/// fromX[j] r0 + fromY[j] r1 + fromT[j] t, and the new centred translation
/// is centredX r0' + centredY r1' of the new rotation's columns.
template <class Points>
struct Problem {
  Points model;
  Points rays;
  std::vector<Matrix3f> projectors;
  Matrix3f translationFactor;
  Matrix3f fromX[2], fromY[2], fromT[2];
  Matrix3f centredX, centredY;
  Eigen::Vector2f centroid;
};

/// One solution under refinement: the rotation and translation of the
/// model, the camera-frame points they give and their residual.
template <class Points>
struct Candidate {
  Matrix3f R;
  Vector3f t;
  Points points;
  float residual = 0.0f;
};

/// Correspondences of `marker` in their fixed order: the four corners, then
/// (unless `cornersOnly`) every located cell in record order.
template <class Points>
void prepare(const Marker& marker, const Matrix3f& intrinsicInverse, bool cornersOnly, Problem<Points>& problem) {
  const float h = marker.getDefaultWidth() / 2.0f;
  int n = 4;
  if (!cornersOnly) n += static_cast<int>(std::count(marker.cellFound.begin(), marker.cellFound.end(), true));
  problem.model.resize(3, n);
  problem.rays.resize(3, n);
  const float corners[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
  int i = 0;
  auto add = [&](float x, float y, const Point2f& image) {
    problem.model.col(i) = Vector3f(x, y, 0.0f);
    problem.rays.col(i) = intrinsicInverse * Vector3f(image.x, image.y, 1.0f);
    ++i;
  };
  for (int k = 0; k < 4; ++k) add(corners[k][0], corners[k][1], marker.getVertexAt(k));
  if (!cornersOnly) {
    for (int j = 0; j < 9; ++j) {
      if (!marker.cellFound[static_cast<size_t>(j)]) continue;
      const float c = static_cast<float>(j % 3), r = static_cast<float>(j / 3);
      add(10.0f + 10.0f * c - h, 10.0f + 10.0f * r - h, marker.cellPoints[static_cast<size_t>(j)]);
    }
  }
  problem.projectors.resize(static_cast<size_t>(n));
  Matrix3f sum = Matrix3f::Zero();
  for (int k = 0; k < n; ++k) {
    const Vector3f v = problem.rays.col(k);
    problem.projectors[static_cast<size_t>(k)] = v * v.transpose() / v.squaredNorm();
    sum += problem.projectors[static_cast<size_t>(k)];
  }
  const float inverseN = 1.0f / static_cast<float>(n);
  problem.translationFactor = (Matrix3f::Identity() - sum * inverseN).inverse() * inverseN;

  // The step's linear maps, summed in double.
  const Eigen::Vector2d centroid = problem.model.template topRows<2>().rowwise().mean().template cast<double>();
  Eigen::Matrix3d fromX[2] = {Eigen::Matrix3d::Zero(), Eigen::Matrix3d::Zero()};
  Eigen::Matrix3d fromY[2] = {Eigen::Matrix3d::Zero(), Eigen::Matrix3d::Zero()};
  Eigen::Matrix3d fromT[2] = {Eigen::Matrix3d::Zero(), Eigen::Matrix3d::Zero()};
  Eigen::Matrix3d centredX = Eigen::Matrix3d::Zero(), centredY = Eigen::Matrix3d::Zero();
  for (int k = 0; k < n; ++k) {
    const Eigen::Matrix3d F = problem.projectors[static_cast<size_t>(k)].template cast<double>();
    const double x = problem.model(0, k), y = problem.model(1, k);
    const double centred[2] = {x - centroid.x(), y - centroid.y()};
    for (int j = 0; j < 2; ++j) {
      fromX[j] += F * (x * centred[j]);
      fromY[j] += F * (y * centred[j]);
      fromT[j] += F * centred[j];
    }
    centredX += F * centred[0];
    centredY += F * centred[1];
  }
  const Eigen::Matrix3d G = problem.translationFactor.template cast<double>();
  for (int j = 0; j < 2; ++j) {
    problem.fromX[j] = fromX[j].cast<float>();
    problem.fromY[j] = fromY[j].cast<float>();
    problem.fromT[j] = fromT[j].cast<float>();
  }
  problem.centredX = (G * centredX).cast<float>();
  problem.centredY = (G * centredY).cast<float>();
  problem.centroid = centroid.cast<float>();
}

/// Mean squared distance of `points` from their lines of sight.
template <class Points>
float lineOfSightResidual(const Points& points, const std::vector<Matrix3f>& projectors) {
  float sum = 0.0f;
  for (Eigen::Index i = 0; i < points.cols(); ++i)
    sum += (points.col(i) - projectors[static_cast<size_t>(i)] * points.col(i)).squaredNorm();
  return sum / static_cast<float>(points.cols());
}

/// The kernel step; `Qout` may be `Q` itself.
template <class Points>
void kernelStep(Matrix3f& R, Vector3f& t, Points& Qout, float& err, const Points& P, const Points& Q,
                const std::vector<Matrix3f>& F, const Matrix3f& G) {
  const Eigen::Index n = P.cols();
  Points B(3, n);
  for (Eigen::Index i = 0; i < n; ++i) B.col(i) = F[static_cast<size_t>(i)] * Q.col(i);
  const Vector3f p = P.rowwise().mean();
  const Vector3f q = B.rowwise().mean();
  const Points centredP = P.colwise() - p;
  const Matrix3f M = centredP * (B.colwise() - q).transpose();
  const Eigen::JacobiSVD<Matrix3f> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  R = svd.matrixV() * svd.matrixU().transpose();
  Vector3f sum = Vector3f::Zero();
  for (Eigen::Index i = 0; i < n; ++i) sum += F[static_cast<size_t>(i)] * (R * centredP.col(i));
  t = G * sum - R * p;
  Qout = (R * P).colwise() + t;
  err = lineOfSightResidual(Qout, F);
}

/// The kernel step from the points R P + t of the candidate's pose, through
/// the problem's linear maps: the same step as kernelStep on those points.
template <class Points>
void stepFromPose(Candidate<Points>& c, const Problem<Points>& problem) {
  const Vector3f r0 = c.R.col(0), r1 = c.R.col(1);
  Matrix3f Mt = Matrix3f::Zero();
  for (int j = 0; j < 2; ++j) Mt.col(j) = problem.fromX[j] * r0 + problem.fromY[j] * r1 + problem.fromT[j] * c.t;
  const Eigen::JacobiSVD<Matrix3f> svd(Mt.transpose(), Eigen::ComputeFullU | Eigen::ComputeFullV);
  c.R = svd.matrixV() * svd.matrixU().transpose();
  c.t = problem.centredX * c.R.col(0) + problem.centredY * c.R.col(1) -
        (c.R.col(0) * problem.centroid.x() + c.R.col(1) * problem.centroid.y());
  c.points = (c.R * problem.model).colwise() + c.t;
  c.residual = lineOfSightResidual(c.points, problem.projectors);
}

/// Kernel steps from the candidate's points, the first compared with
/// `previous`, until the residual settles or becomes negligible or the
/// candidate has had MAX_KERNEL_STEPS steps (`steps` already taken).
template <class Points>
void refine(Candidate<Points>& c, const Problem<Points>& problem, float previous, int steps) {
  for (;;) {
    stepFromPose(c, problem);
    ++steps;
    if (!(std::fabs((c.residual - previous) / previous) > MarkerPoser::CONVERGED_CHANGE &&
          c.residual > MarkerPoser::NEGLIGIBLE_RESIDUAL && steps < MarkerPoser::MAX_KERNEL_STEPS))
      return;
    previous = c.residual;
  }
}

/// Puts the model in front of the camera and makes R a proper rotation: with
/// a negative depth the first two columns and t are negated; the third
/// column becomes the normalised cross product of the first two.
void repair(Matrix3f& R, Vector3f& t) {
  if (t.z() < 0.0f) {
    R.col(0) = -R.col(0);
    R.col(1) = -R.col(1);
    t = -t;
  }
  R.col(2) = R.col(0).cross(R.col(1)).normalized();
}

void rodrigues(Matrix3f& R, const RT& rt) {
  const float c = std::cos(rt.angle), s = std::sin(rt.angle), k = 1.0f - c;
  const float x = rt.x, y = rt.y, z = rt.z;
  R << c + x * x * k, x * y * k - s * z, x * z * k + s * y,  //
      x * y * k + s * z, c + y * y * k, y * z * k - s * x,   //
      x * z * k - s * y, y * z * k + s * x, c + z * z * k;
}

/// The mirrored solution of candidate `a`, refined; false when it has no
/// defined mirror axis (seen head-on, or no finite direction to the model).
template <class Points>
bool mirrored(const Candidate<Points>& a, const Problem<Points>& problem, Candidate<Points>& b) {
  const float distance = a.t.norm();
  if (!(distance > 0.0f) || !std::isfinite(distance)) return false;
  const Vector3f towards = a.t / distance;
  const Vector3f normal = a.R.col(2);
  Vector3f axis = towards.cross(normal);
  const float axisLength = axis.norm();
  if (!(axisLength > 0.0f) || !std::isfinite(axisLength)) return false;
  axis /= axisLength;
  const float theta = std::acos(std::clamp(-normal.dot(towards), -1.0f, 1.0f));
  RT rt;
  rt.x = axis.x();
  rt.y = axis.y();
  rt.z = axis.z();
  rt.angle = 2.0f * theta;
  Matrix3f flip;
  rodrigues(flip, rt);
  b.R = flip * a.R;
  b.t = a.t;
  b.points = (b.R * problem.model).colwise() + b.t;
  const float start = lineOfSightResidual(b.points, problem.projectors);
  refine(b, problem, start, 0);
  repair(b.R, b.t);
  return true;
}

/// Writes the chosen pose; a pose with a non-finite element is not written
/// and the marker is withdrawn until it is found and posed afresh.
void writePose(Marker& marker, const Matrix3f& R, const Vector3f& t) {
  if (!R.allFinite() || !t.allFinite()) {
    marker.setVisible(false);
    marker.needsInitialPose = true;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) marker.pose[static_cast<size_t>(4 * c + r)] = R(r, c);
    marker.pose[static_cast<size_t>(4 * c + 3)] = 0.0f;
  }
  for (int r = 0; r < 3; ++r) marker.pose[static_cast<size_t>(12 + r)] = t(r);
  marker.pose[15] = 1.0f;
}

template <class Points>
void initialEstimate(Marker& marker, const Matrix3f& intrinsicInverse, bool cornersOnly) {
  Problem<Points> problem;
  prepare(marker, intrinsicInverse, cornersOnly, problem);
  Candidate<Points> a;
  // Weak-perspective start: the rays at depth 1.
  kernelStep(a.R, a.t, a.points, a.residual, problem.model, problem.rays, problem.projectors,
             problem.translationFactor);
  refine(a, problem, a.residual, 1);
  repair(a.R, a.t);
  Candidate<Points> b;
  if (mirrored(a, problem, b) && b.residual < a.residual) {
    writePose(marker, b.R, b.t);
  } else {
    writePose(marker, a.R, a.t);
  }
}

template <class Points>
void continuousEstimate(Marker& marker, const Matrix3f& intrinsicInverse, bool cornersOnly) {
  Problem<Points> problem;
  prepare(marker, intrinsicInverse, cornersOnly, problem);
  Candidate<Points> a;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) a.R(r, c) = marker.pose[static_cast<size_t>(4 * c + r)];
  a.t = Vector3f(marker.pose[12], marker.pose[13], marker.pose[14]);
  a.points = (a.R * problem.model).colwise() + a.t;
  refine(a, problem, lineOfSightResidual(a.points, problem.projectors), 0);
  repair(a.R, a.t);
  Candidate<Points> b;
  if (a.residual >= MarkerPoser::MIRROR_TRY_RESIDUAL && mirrored(a, problem, b) && b.residual < a.residual &&
      b.residual / a.residual < MarkerPoser::MIRROR_RESIDUAL_RATIO) {
    writePose(marker, b.R, b.t);
  } else {
    writePose(marker, a.R, a.t);
  }
}

}  // namespace

void MarkerPoser::setIntrinsic(float f, float cx, float cy) {
  m_intrinsic << f, 0.0f, cx, 0.0f, f, cy, 0.0f, 0.0f, 1.0f;
  m_intrinsicInverse = m_intrinsic.inverse();
}

void MarkerPoser::poseOne(const std::shared_ptr<Marker>& marker, bool makeMaps) {
  if (!marker || !marker->visible) return;
  std::shared_ptr<Marker> m = marker;
  if (marker->needsInitialPose) {
    calcInitPoseNPoints(m);
    // A withdrawn marker (no finite pose) keeps needing its initial pose.
    if (!marker->visible) return;
    marker->needsInitialPose = false;
    marker->poseRenewed = true;
  } else {
    if (marker->trackingScore < m_scoreThreshold) return;
    calcContinuousPoseNPoints(m);
    if (!marker->visible) return;
  }
  if (makeMaps) generate2DMap(marker);
}

bool MarkerPoser::estimatePose(std::vector<std::shared_ptr<Marker>>& markers, bool makeMaps) {
  Statistics::StartTimer(Statistics::RECOGNITION_ESTIMATE_POSE);
  for (const std::shared_ptr<Marker>& marker : markers) poseOne(marker, makeMaps);
  Statistics::StopTimer(Statistics::RECOGNITION_ESTIMATE_POSE);
  return true;
}

bool MarkerPoser::estimatePose(std::shared_ptr<Marker> marker, bool makeMaps) {
  Statistics::StartTimer(Statistics::RECOGNITION_ESTIMATE_POSE);
  poseOne(marker, makeMaps);
  Statistics::StopTimer(Statistics::RECOGNITION_ESTIMATE_POSE);
  return true;
}

bool MarkerPoser::calcInitPoseNPoints(std::shared_ptr<Marker>& marker) {
  if (marker) initialEstimate<PointSet>(*marker, m_intrinsicInverse, false);
  return true;
}

bool MarkerPoser::calcContinuousPoseNPoints(std::shared_ptr<Marker>& marker) {
  if (marker) continuousEstimate<PointSet>(*marker, m_intrinsicInverse, false);
  return true;
}

bool MarkerPoser::calcInitPose(std::shared_ptr<Marker>& marker) {
  if (marker) initialEstimate<CornerSet>(*marker, m_intrinsicInverse, true);
  return true;
}

bool MarkerPoser::calcContinuousPose(std::shared_ptr<Marker>& marker) {
  if (marker) continuousEstimate<CornerSet>(*marker, m_intrinsicInverse, true);
  return true;
}

void MarkerPoser::ABSKernelNPoints(Matrix3f& R, Vector3f& t, PointSet& Qout, float& err, const PointSet& P,
                                   const PointSet& Q, const std::vector<Matrix3f>& F, const Matrix3f& G) const {
  kernelStep(R, t, Qout, err, P, Q, F, G);
}

void MarkerPoser::ABSKernel(Matrix3f& R, Vector3f& t, CornerSet& Qout, float& err, const CornerSet& P,
                            const CornerSet& Q, const std::vector<Matrix3f>& F, const Matrix3f& G) const {
  kernelStep(R, t, Qout, err, P, Q, F, G);
}

void MarkerPoser::raa2Rm(Matrix3f& R, RT rt) const { rodrigues(R, rt); }

}  // namespace orvexAR
