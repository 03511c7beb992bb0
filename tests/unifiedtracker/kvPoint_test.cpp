#include <gtest/gtest.h>

#include <ceres/ceres.h>
#include <Eigen/SVD>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/frame/Frame.h"
#include "tests/support/UnitPlaneResidual.h"

namespace orvexAR {
namespace {

// Cameras that see one point, each with a frame and one observation of the
// point (the measurements live here, not in the frames).
struct PointProblem {
  Eigen::Vector3d truth;
  std::vector<std::unique_ptr<kvFrame>> frames;
  std::vector<kvMea> observations;

  // Squared unit-plane error sum at X, as the refinement measures it.
  double error(const Eigen::Vector3d& X) const {
    double sum = 0.0;
    for (const kvMea& m : observations) {
      SE3d pose;
      if (!m.frame->getPose(pose)) continue;
      const Eigen::Vector3d p = pose.rotationMatrix() * X + pose.translation();
      sum += (DistortedCamera::project2d(m.f()) - DistortedCamera::project2d(p)).squaredNorm();
    }
    return sum;
  }
};

// `cameras` cameras with centres spread over about 2 units, slightly turned,
// looking at a point about 5 units away; bearings with Gaussian unit-plane
// noise of `noise`.
PointProblem makeProblem(int cameras, double noise, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> spread(-1.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  PointProblem problem;
  problem.truth = Eigen::Vector3d(0.4 * spread(rng), 0.4 * spread(rng), 5.0 + spread(rng));
  problem.observations.resize(size_t(cameras));
  for (int i = 0; i < cameras; ++i) {
    const Eigen::Vector3d centre(spread(rng), 0.5 * spread(rng), 0.3 * spread(rng));
    const SO3d R = SO3d::exp(0.1 * Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng)));
    auto frame = std::make_unique<kvFrame>();
    frame->setPose(SE3d(R, -(R * centre)));
    const Eigen::Vector3d p = R * problem.truth - R * centre;
    const Eigen::Vector2d m = DistortedCamera::project2d(p) + noise * Eigen::Vector2d(gauss(rng), gauss(rng));
    kvMea& mea = problem.observations[size_t(i)];
    mea = kvMea();
    mea.frame = frame.get();
    mea.f() = DistortedCamera::unproject2d(m).normalized();
    problem.frames.push_back(std::move(frame));
  }
  return problem;
}

void observeAll(PointProblem& problem, kvPoint& point) {
  for (kvMea& m : problem.observations) {
    m.point = &point;
    point.addFrameRef(&m);
  }
}

using test::UnitPlaneResidual;

// Ceres's converged solution of the same point-only problem.
Eigen::Vector3d solveWithCeres(const PointProblem& problem, const Eigen::Vector3d& start) {
  double X[3] = {start.x(), start.y(), start.z()};
  ceres::Problem solver;
  for (const kvMea& m : problem.observations) {
    SE3d pose;
    m.frame->getPose(pose);
    auto* cost = new ceres::AutoDiffCostFunction<UnitPlaneResidual, 2, 3>(
        new UnitPlaneResidual{pose.rotationMatrix(), pose.translation(), DistortedCamera::project2d(m.f())});
    solver.AddResidualBlock(cost, nullptr, X);
  }
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = 200;
  options.function_tolerance = 1e-16;
  options.gradient_tolerance = 1e-16;
  options.parameter_tolerance = 1e-16;
  options.num_threads = 1;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &solver, &summary);
  return Eigen::Vector3d(X[0], X[1], X[2]);
}

// Linear (DLT) triangulation: the null vector of the stacked projection
// constraints, by Eigen's SVD.
Eigen::Vector3d triangulateDlt(const PointProblem& problem) {
  Eigen::MatrixXd A(2 * problem.observations.size(), 4);
  for (size_t i = 0; i < problem.observations.size(); ++i) {
    const kvMea& m = problem.observations[i];
    SE3d pose;
    m.frame->getPose(pose);
    Eigen::Matrix<double, 3, 4> P;
    P << pose.rotationMatrix(), pose.translation();
    const Eigen::Vector2d uv = DistortedCamera::project2d(m.f());
    A.row(Eigen::Index(2 * i)) = uv.x() * P.row(2) - P.row(0);
    A.row(Eigen::Index(2 * i + 1)) = uv.y() * P.row(2) - P.row(1);
  }
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
  const Eigen::Vector4d h = svd.matrixV().col(3);
  return h.head<3>() / h[3];
}

Eigen::Vector3d perturbed(const Eigen::Vector3d& X, double share, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const Eigen::Vector3d direction = Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng)).normalized();
  return X + share * X.norm() * direction;
}

TEST(kvPoint, Construction) {
  const kvPoint a;
  EXPECT_EQ(a.state, kvPoint::NEW);
  EXPECT_EQ(a.lastProjectedFrameId, -1);
  EXPECT_EQ(a.failedReprojectionCount, 0);
  EXPECT_EQ(a.successfulReprojectionCount, 0);
  EXPECT_EQ(a.lastCollectedFrameId, 0);
  EXPECT_EQ(a.observationCount, 0);
  EXPECT_EQ(a.baVertex, -1);
  EXPECT_TRUE(a.observations.empty());
  kvMea m{};
  const kvPoint b(Eigen::Vector3d(1, 2, 3), &m);
  EXPECT_EQ(b.id, a.id + 1);
  EXPECT_EQ(b.position, Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(b.observations.size(), 1u);
  EXPECT_EQ(b.observations.front(), &m);
  EXPECT_EQ(b.observationCount, 1);
}

TEST(kvPoint, DeleteFrameRefOfAFrameSeenTwice) {
  kvFrame a;
  kvFrame b;
  kvMea first{};
  kvMea middle{};
  kvMea last{};
  first.frame = &a;
  middle.frame = &b;
  last.frame = &a;
  kvPoint point;
  point.addFrameRef(&first);
  point.addFrameRef(&middle);
  point.addFrameRef(&last);
  EXPECT_EQ(point.findFrameRef(&a), &last);  // newest first
  EXPECT_TRUE(point.deleteFrameRef(&a));
  EXPECT_EQ(std::vector<kvMea*>(point.observations.begin(), point.observations.end()),
            (std::vector<kvMea*>{&middle, &first}));
  EXPECT_EQ(point.observationCount, 3);  // counts every observation ever added
  EXPECT_EQ(point.findFrameRef(&a), &first);
  kvFrame c;
  EXPECT_FALSE(point.deleteFrameRef(&c));
  EXPECT_EQ(point.findFrameRef(&c), nullptr);
}

TEST(kvPoint, OptimizeMatchesCeresOnNoisyObservations) {
  for (int cameras = 2; cameras <= 8; ++cameras) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      PointProblem problem = makeProblem(cameras, 1e-3, 100 * uint32_t(cameras) + seed);
      kvPoint point(perturbed(problem.truth, 0.05, seed));
      const Eigen::Vector3d start = point.position;
      observeAll(problem, point);
      point.optimize(5);
      const Eigen::Vector3d reference = solveWithCeres(problem, start);
      EXPECT_LT((point.position - reference).norm(), 1e-6 * reference.norm())
          << cameras << " cameras, seed " << seed << ": " << point.position.transpose() << " vs "
          << reference.transpose();
    }
  }
}

TEST(kvPoint, OptimizeMatchesLinearTriangulationWithoutNoise) {
  for (int cameras = 2; cameras <= 8; cameras += 3) {
    PointProblem problem = makeProblem(cameras, 0.0, 7 + uint32_t(cameras));
    kvPoint point(perturbed(problem.truth, 0.1, 3));
    observeAll(problem, point);
    point.optimize(5);
    const Eigen::Vector3d dlt = triangulateDlt(problem);
    EXPECT_LT((dlt - problem.truth).norm(), 1e-9 * problem.truth.norm());
    EXPECT_LT((point.position - dlt).norm(), 1e-6 * dlt.norm()) << cameras << " cameras";
  }
}

TEST(kvPoint, OptimizeWithoutObservationsOrIterationsKeepsThePosition) {
  kvPoint lonely(Eigen::Vector3d(0.1, -0.2, 3.0));
  lonely.optimize(5);  // zero normal equations: a zero step
  EXPECT_EQ(lonely.position, Eigen::Vector3d(0.1, -0.2, 3.0));

  PointProblem problem = makeProblem(3, 0.0, 5);
  kvPoint point(perturbed(problem.truth, 0.2, 1));
  const Eigen::Vector3d start = point.position;
  observeAll(problem, point);
  point.optimize(0);
  EXPECT_EQ(point.position, start);
}

// A point on a camera's image plane (z = 0) makes the step not a number:
// the position stays where it was.
TEST(kvPoint, OptimizeUndoesANaNStep) {
  kvFrame frame;
  frame.setPose(SE3d());
  kvFrame other;
  other.setPose(SE3d(SO3d(), Eigen::Vector3d(0.5, 0, 0)));
  kvMea a{};
  kvMea b{};
  a.frame = &frame;
  b.frame = &other;
  a.f() = Eigen::Vector3d(0, 0, 1);
  b.f() = Eigen::Vector3d(0, 0, 1);
  kvPoint point(Eigen::Vector3d(1.0, 0.5, 0.0));
  point.addFrameRef(&a);
  point.addFrameRef(&b);
  point.optimize(5);
  EXPECT_EQ(point.position, Eigen::Vector3d(1.0, 0.5, 0.0));
}

// The error of iteration i is measured where iteration i - 1 left the
// point; a rise undoes that step. Problems with far-off starts are searched
// for both cases: a rise after the first step (back to the start) and a
// rise after the second (back to the first step's result). A rise in the
// first iteration itself cannot stop the refinement.
TEST(kvPoint, OptimizeUndoesTheStepThatRaisedTheError) {
  bool riseAfterFirst = false;
  bool riseAfterSecond = false;
  for (uint32_t seed = 1; seed < 400 && !(riseAfterFirst && riseAfterSecond); ++seed) {
    PointProblem problem = makeProblem(2 + int(seed % 3), 2e-3, seed);
    const Eigen::Vector3d start = perturbed(problem.truth, 0.3 + 0.01 * double(seed % 150), seed);
    const auto run = [&](unsigned long n) {
      kvPoint point(start);
      observeAll(problem, point);
      point.optimize(n);
      return point.position;
    };
    const Eigen::Vector3d x1 = run(1);
    const Eigen::Vector3d x2 = run(2);
    const double e0 = problem.error(start);
    const double e1 = problem.error(x1);
    const double e2 = problem.error(x2);
    if (!std::isfinite(e0) || !std::isfinite(e1)) continue;
    EXPECT_NE(x1, start);  // the first iteration always steps
    if (e1 > e0 * (1.0 + 1e-6)) {
      riseAfterFirst = true;
      EXPECT_EQ(x2, start) << "seed " << seed;
      EXPECT_EQ(run(5), start) << "seed " << seed;
    } else if (e1 < e0 * (1.0 - 1e-6) && std::isfinite(e2) && e2 > e1 * (1.0 + 1e-6)) {
      riseAfterSecond = true;
      EXPECT_EQ(run(3), x1) << "seed " << seed;
      EXPECT_EQ(run(5), x1) << "seed " << seed;
    }
  }
  EXPECT_TRUE(riseAfterFirst);
  EXPECT_TRUE(riseAfterSecond);
}

// An observation whose frame pose is broken does not take part.
TEST(kvPoint, OptimizePassesOverBrokenPoses) {
  PointProblem problem = makeProblem(4, 1e-3, 21);
  const Eigen::Vector3d start = perturbed(problem.truth, 0.05, 2);
  kvPoint reference(start);
  for (size_t i = 0; i < 3; ++i) reference.addFrameRef(&problem.observations[i]);
  reference.optimize(5);
  problem.frames[3]->quaternion = Eigen::Quaterniond(0, 0, 0, 0);
  kvPoint point(start);
  observeAll(problem, point);
  point.optimize(5);
  EXPECT_TRUE(point.position.allFinite());
  EXPECT_LT((point.position - reference.position).norm(), 1e-12);
}

// Frames at camera centres, for the view queries; the measurements observe
// a point at the origin.
struct Views {
  std::vector<std::unique_ptr<Frame>> pyramids;
  std::vector<std::unique_ptr<kvFrame>> frames;
  std::vector<kvMea> measurements;
  kvPoint point{Eigen::Vector3d::Zero()};

  Views(const std::vector<Eigen::Vector3d>& centres, const std::vector<int>& frameIds) : measurements(centres.size()) {
    for (size_t i = 0; i < centres.size(); ++i) {
      pyramids.push_back(std::make_unique<Frame>());
      pyramids.back()->setFrameId(frameIds[i]);
      frames.push_back(std::make_unique<kvFrame>());
      frames.back()->pyramid = pyramids.back().get();
      frames.back()->setPose(SE3d(SO3d(), -centres[i]));
      measurements[i] = kvMea();
      measurements[i].frame = frames.back().get();
    }
    // addFrameRef puts each at the front: the list order is the reverse.
    for (auto it = measurements.rbegin(); it != measurements.rend(); ++it) point.addFrameRef(&*it);
  }
  ~Views() {
    for (auto& f : frames) f->pyramid = nullptr;
  }
};

// A camera centre whose viewing direction agrees with (1, 0, 0) in exactly
// 0.5, as the point computes it.
Eigen::Vector3d centreAtExactlyHalf() {
  for (int s = 1; s < 1000; ++s) {
    const Eigen::Vector3d c = double(s) * Eigen::Vector3d(1.0, std::sqrt(3.0), 0.0);
    if (c.normalized().dot(Eigen::Vector3d(1, 0, 0)) == 0.5) return c;
    const Eigen::Vector3d d = double(s) * Eigen::Vector3d(0.5, 0.0, std::sqrt(0.75));
    if (d.normalized().dot(Eigen::Vector3d(1, 0, 0)) == 0.5) return d;
  }
  return Eigen::Vector3d::Zero();
}

TEST(kvPoint, CloseViewFailsOnlyBelowHalf) {
  const Eigen::Vector3d half = centreAtExactlyHalf();
  ASSERT_NE(half, Eigen::Vector3d::Zero());
  {
    Views views({Eigen::Vector3d(3, 0, 0)}, {1});
    kvMea* obs = nullptr;
    EXPECT_TRUE(views.point.getCloseViewObs(half, obs));  // exactly 0.5 passes
    EXPECT_EQ(obs, &views.measurements[0]);
    // Slightly beyond 60 degrees: the best view is still given, with false.
    const Eigen::Vector3d beyond = half + Eigen::Vector3d(-1e-6, 0, 0);
    EXPECT_FALSE(views.point.getCloseViewObs(beyond, obs));
    EXPECT_EQ(obs, &views.measurements[0]);
    // The far side of every observation.
    EXPECT_FALSE(views.point.getCloseViewObs(Eigen::Vector3d(-2, 0.1, 0), obs));
  }
  {
    // The closest direction wins wherever it is in the list; on equal
    // agreement the earlier one in the list stays.
    Views views({Eigen::Vector3d(0, 0, 3), Eigen::Vector3d(2, 0, 2), Eigen::Vector3d(0, 0, 5)}, {1, 2, 3});
    kvMea* obs = nullptr;
    EXPECT_TRUE(views.point.getCloseViewObs(Eigen::Vector3d(1, 0, 1), obs));
    EXPECT_EQ(obs, &views.measurements[1]);
    EXPECT_TRUE(views.point.getCloseViewObs(Eigen::Vector3d(0, 0, 1), obs));
    EXPECT_EQ(obs, &views.measurements[0]);  // first of the list among equals
  }
  kvPoint bare;
  kvMea dummy{};
  kvMea* obs = &dummy;
  EXPECT_FALSE(bare.getCloseViewObs(Eigen::Vector3d(0, 0, 1), obs));
  EXPECT_EQ(obs, nullptr);
}

TEST(kvPoint, OldestViewNeedsMoreThanHalf) {
  const Eigen::Vector3d half = centreAtExactlyHalf();
  ASSERT_NE(half, Eigen::Vector3d::Zero());
  {
    // Frame ids 9 (exactly 0.5 away), 7 and 4 (both close), 2 (far side).
    Views views({Eigen::Vector3d(3, 0, 0), Eigen::Vector3d(1, 1.5, 0), Eigen::Vector3d(2, 3, 0.1),
                 Eigen::Vector3d(-1, 0, 0)},
                {9, 7, 4, 2});
    // The query direction is `half`: the observation at (3, 0, 0) agrees in
    // exactly 0.5 and is passed over although its frame id is not the
    // smallest; (-1, 0, 0) is behind.
    kvMea* obs = nullptr;
    EXPECT_TRUE(views.point.getOldestViewObs(half, obs));
    EXPECT_EQ(obs, &views.measurements[2]);
  }
  {
    Views views({Eigen::Vector3d(3, 0, 0), Eigen::Vector3d(-1, 0, 0)}, {1, 2});
    kvMea untouched{};
    kvMea* obs = &untouched;
    EXPECT_FALSE(views.point.getOldestViewObs(half, obs));
    EXPECT_EQ(obs, &untouched);
  }
  {
    // Equal frame ids keep the earlier one in the list.
    Views views({Eigen::Vector3d(0, 0, 3), Eigen::Vector3d(0, 0.1, 3)}, {5, 5});
    kvMea* obs = nullptr;
    EXPECT_TRUE(views.point.getOldestViewObs(Eigen::Vector3d(0, 0, 1), obs));
    EXPECT_EQ(obs, &views.measurements[0]);
  }
}

// A frame with a broken pose has no viewing direction and is never chosen.
TEST(kvPoint, ViewQueriesPassOverBrokenPoses) {
  Views views({Eigen::Vector3d(0, 0, 3), Eigen::Vector3d(0, 1, 3)}, {1, 2});
  views.frames[0]->quaternion = Eigen::Quaterniond(0, 0, 0, 0);
  kvMea* obs = nullptr;
  EXPECT_TRUE(views.point.getCloseViewObs(Eigen::Vector3d(0, 0, 1), obs));
  EXPECT_EQ(obs, &views.measurements[1]);
  EXPECT_TRUE(views.point.getOldestViewObs(Eigen::Vector3d(0, 0, 1), obs));
  EXPECT_EQ(obs, &views.measurements[1]);
  views.frames[1]->quaternion = Eigen::Quaterniond(0, 0, 0, 0);
  EXPECT_FALSE(views.point.getCloseViewObs(Eigen::Vector3d(0, 0, 1), obs));
  EXPECT_EQ(obs, nullptr);
}

}  // namespace
}  // namespace orvexAR
