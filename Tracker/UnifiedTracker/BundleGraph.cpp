/*
 * Stores poses, points and edges in flat arrays and refines them in place with Ceres. Each edge
 * compares a measured unit-plane position with the projection of its point, and the same residual
 * code serves the solver and the error queries, so both agree on what an error is. The Ceres
 * problem is built on the first run and keeps raw pointers into the arrays, so everything has to
 * be added before that run. Results are read back by the index that was returned on adding.
 */
#include "Tracker/UnifiedTracker/BundleGraph.h"

#include <ceres/ceres.h>

#include <cmath>
#include <limits>

namespace orvexAR {

namespace {

/// Pose block layout: translation at 0, quaternion (x, y, z, w) at 3.
SE3d poseOf(const double* block) {
  SE3d pose;
  // Eigen's constructor takes w first, while the block stores it last. If the quaternion is
  // refused, the rotation falls back to identity and the translation is kept.
  const Eigen::Quaterniond q(block[6], block[3], block[4], block[5]);
  if (!SE3d::fromQuaternion(q, Eigen::Vector3d(block[0], block[1], block[2]), pose)) {
    pose = SE3d(SO3d(), Eigen::Vector3d(block[0], block[1], block[2]));
  }
  return pose;
}

void storePose(const SE3d& pose, double* block) {
  const Eigen::Quaterniond& q = pose.unitQuaternion();
  block[0] = pose.translation().x();
  block[1] = pose.translation().y();
  block[2] = pose.translation().z();
  block[3] = q.x();
  block[4] = q.y();
  block[5] = q.z();
  block[6] = q.w();
}

/// SE(3) with left increments. The pose Jacobian of the residual is written
/// with respect to the increment directly (its last ambient column is
/// zero), so the plus Jacobian is the 7 x 6 selection [I; 0].
class LeftSE3Manifold final : public ceres::Manifold {
 public:
  int AmbientSize() const override { return 7; }
  int TangentSize() const override { return 6; }
  bool Plus(const double* x, const double* delta, double* x_plus_delta) const override {
    Vector6d d;
    for (int i = 0; i < 6; ++i) d[i] = delta[i];
    storePose(poseOf(x).leftUpdate(d), x_plus_delta);
    return true;
  }
  // Ceres multiplies the 2 x 7 pose Jacobian by this matrix, which simply passes the first six
  // columns on. Any cost on a pose block must therefore write derivatives over the increment, not
  // over the quaternion entries.
  bool PlusJacobian(const double*, double* jacobian) const override {
    Eigen::Map<Eigen::Matrix<double, 7, 6, Eigen::RowMajor>> J(jacobian);
    J.setZero();
    J.topRows<6>().setIdentity();
    return true;
  }
  bool Minus(const double* y, const double* x, double* y_minus_x) const override {
    // Inverse of Plus for a left increment: the step that leads from x to y is log(y x^-1).
    const Vector6d d = (poseOf(y) * poseOf(x).inverse()).log();
    for (int i = 0; i < 6; ++i) y_minus_x[i] = d[i];
    return true;
  }
  bool MinusJacobian(const double*, double* jacobian) const override {
    Eigen::Map<Eigen::Matrix<double, 6, 7, Eigen::RowMajor>> J(jacobian);
    J.setZero();
    J.leftCols<6>().setIdentity();
    return true;
  }
};

/// Weighted unit-plane residual with analytic Jacobians (pose: 2 x 7, the
/// first six columns over the left increment (v, w); point: 2 x 3).
class UnitPlaneEdge final : public ceres::SizedCostFunction<2, 7, 3> {
 public:
  UnitPlaneEdge(const Eigen::Vector2d& measurement, double weight)
      : measurement_(measurement), sqrtWeight_(std::sqrt(weight)) {}

  /// The weighted residual of the measurement; false when it is not finite.
  static bool residual(const double* pose, const double* X, const Eigen::Vector2d& measurement, double sqrtWeight,
                       Eigen::Vector2d& e, Eigen::Vector3d* Xc, Eigen::Matrix3d* R) {
    const Eigen::Quaterniond q(pose[6], pose[3], pose[4], pose[5]);
    const Eigen::Matrix3d rotation = q.toRotationMatrix();
    const Eigen::Vector3d p = rotation * Eigen::Vector3d(X[0], X[1], X[2]) + Eigen::Vector3d(pose[0], pose[1], pose[2]);
    // The square root of the weight scales the residual, so its squared norm carries the full
    // weight. A depth of zero gives infinity or NaN and makes the function return false.
    e = sqrtWeight * (measurement - Eigen::Vector2d(p.x() / p.z(), p.y() / p.z()));
    if (Xc != nullptr) *Xc = p;
    if (R != nullptr) *R = rotation;
    return std::isfinite(e.x()) && std::isfinite(e.y());
  }

  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
    Eigen::Vector2d e;
    Eigen::Vector3d p;
    Eigen::Matrix3d R;
    if (!residual(parameters[0], parameters[1], measurement_, sqrtWeight_, e, &p, &R)) return false;
    residuals[0] = e.x();
    residuals[1] = e.y();
    if (jacobians == nullptr) return true;
    const double iz = 1.0 / p.z();
    Eigen::Matrix<double, 2, 3> dproj;
    // Derivative of (x/z, y/z). For p = (1, 2, 2) the rows are (0.5, 0, -0.25) and (0, 0.5, -0.5);
    // the sign flips below because the residual is measurement minus projection.
    dproj << iz, 0.0, -p.x() * iz * iz, 0.0, iz, -p.y() * iz * iz;
    dproj *= -sqrtWeight_;
    // Ceres passes null for a block whose derivative it does not need, such as a constant pose.
    if (jacobians[0] != nullptr) {
      Eigen::Map<Eigen::Matrix<double, 2, 7, Eigen::RowMajor>> J(jacobians[0]);
      J.leftCols<3>() = dproj;
      // d(exp(d) p)/dw at d = 0 is -[p]x.
      J.block<2, 3>(0, 3) = -dproj * SO3d::hat(p);
      J.col(6).setZero();
    }
    if (jacobians[1] != nullptr) {
      Eigen::Map<Eigen::Matrix<double, 2, 3, Eigen::RowMajor>> J(jacobians[1]);
      J = dproj * R;
    }
    return true;
  }

 private:
  Eigen::Vector2d measurement_;
  double sqrtWeight_;
};

/// g2o-style Huber cost of a chi2 value for width delta (none when <= 0).
double robustCost(double chi2, double delta) {
  // Both branches meet at chi2 = delta^2, so the cost has no jump. With delta = 1, a chi2 of 4
  // costs 2 x 1 x 2 - 1 = 3.
  if (delta <= 0.0 || chi2 <= delta * delta) return chi2;
  return 2.0 * delta * std::sqrt(chi2) - delta * delta;
}

}  // namespace

BundleGraph::BundleGraph() : manifold_(std::make_unique<LeftSE3Manifold>()) {}

BundleGraph::~BundleGraph() = default;

int BundleGraph::addPose(const SE3d& camFromWorld, bool fixed) {
  const size_t at = poses_.size();
  // Growing the array may move it, which would leave a problem that is already built with dangling
  // block pointers.
  poses_.resize(at + POSE_SIZE);
  storePose(camFromWorld, poses_.data() + at);
  fixed_.push_back(fixed);
  return poseCount() - 1;
}

int BundleGraph::addPoint(const Eigen::Vector3d& position) {
  points_.push_back(position.x());
  points_.push_back(position.y());
  points_.push_back(position.z());
  return pointCount() - 1;
}

// Indices are stored unchecked and must come from addPose and addPoint. A width of zero or less
// means no robust loss.
int BundleGraph::addEdge(int pose, int point, const Eigen::Vector2d& measurement, double huberWidth, double weight) {
  edges_.push_back(Edge{pose, point, measurement, huberWidth, weight});
  return edgeCount() - 1;
}

void BundleGraph::build() {
  ceres::Problem::Options options;
  // One manifold serves all pose blocks and belongs to the graph, so Ceres must not delete it. The
  // cost and loss objects created below are owned and freed by the problem.
  options.manifold_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  problem_ = std::make_unique<ceres::Problem>(options);
  for (int i = 0; i < poseCount(); ++i) {
    double* block = poses_.data() + size_t(i) * POSE_SIZE;
    problem_->AddParameterBlock(block, POSE_SIZE, manifold_.get());
    if (fixed_[size_t(i)]) problem_->SetParameterBlockConstant(block);
  }
  for (int i = 0; i < pointCount(); ++i) problem_->AddParameterBlock(points_.data() + size_t(i) * 3, 3);
  for (const Edge& edge : edges_) {
    ceres::LossFunction* loss = edge.huberWidth > 0.0 ? new ceres::HuberLoss(edge.huberWidth) : nullptr;
    problem_->AddResidualBlock(new UnitPlaneEdge(edge.measurement, edge.weight), loss,
                               poses_.data() + size_t(edge.pose) * POSE_SIZE,
                               points_.data() + size_t(edge.point) * 3);
  }
}

void BundleGraph::run(int iterations, double& initialError, double& finalError, bool untilConverged) {
  initialError = totalError();
  // Gives finalError a value for the early return, where nothing is solved.
  finalError = initialError;
  if (edges_.empty() || iterations <= 0) return;
  if (!problem_) build();
  ceres::Solver::Options options;
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.linear_solver_type = ceres::SPARSE_SCHUR;
  auto* ordering = new ceres::ParameterBlockOrdering;
  // Group 0 is eliminated first. Each edge touches exactly one point, so no two points share a
  // residual, which the Schur elimination requires of that group.
  for (int i = 0; i < pointCount(); ++i) ordering->AddElementToGroup(points_.data() + size_t(i) * 3, 0);
  for (int i = 0; i < poseCount(); ++i) ordering->AddElementToGroup(poses_.data() + size_t(i) * POSE_SIZE, 1);
  // Takes ownership of the ordering.
  options.linear_solver_ordering.reset(ordering);
  options.max_num_iterations = iterations;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  options.minimizer_progress_to_stdout = false;
  if (untilConverged) {
    // Such small tolerances make an early stop unlikely, but the iteration limit still applies.
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-16;
  }
  ceres::Solver::Summary summary;
  // Solve updates the pose and point arrays themselves, so the total taken afterwards measures the
  // result. The summary is not consulted; a caller sees only the two errors.
  ceres::Solve(options, problem_.get(), &summary);
  finalError = totalError();
}

double BundleGraph::chi2(int edge) const {
  const Edge& e = edges_[size_t(edge)];
  Eigen::Vector2d r;
  if (!UnitPlaneEdge::residual(poses_.data() + size_t(e.pose) * POSE_SIZE, points_.data() + size_t(e.point) * 3,
                               e.measurement, std::sqrt(e.weight), r, nullptr, nullptr)) {
    // Infinity exceeds any finite limit, so callers treat the edge as an outlier. One such edge
    // also makes the total error infinite.
    return std::numeric_limits<double>::infinity();
  }
  return r.squaredNorm();
}

double BundleGraph::totalError() const {
  double total = 0.0;
  // Adds the Huber cost per edge without the factor 1/2 that Ceres puts in its own cost.
  for (int i = 0; i < edgeCount(); ++i) total += robustCost(chi2(i), edges_[size_t(i)].huberWidth);
  return total;
}

// Returns a copy of the current block: the value as added before a run, the refined one after it.
SE3d BundleGraph::pose(int i) const { return poseOf(poses_.data() + size_t(i) * POSE_SIZE); }

Eigen::Vector3d BundleGraph::point(int i) const {
  const double* p = points_.data() + size_t(i) * 3;
  return Eigen::Vector3d(p[0], p[1], p[2]);
}

}  // namespace orvexAR
