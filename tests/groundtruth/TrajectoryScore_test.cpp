/*
 * Checks the scoring of an estimated camera trajectory against the true one, using estimates whose
 * errors are known by construction. The scorer first fits a similarity from the estimate's world
 * to the truth's, then measures what remains, so a mere change of world frame and scale must cost
 * nothing while a scale that changes along the way must show. The fit is tested by itself first,
 * against Eigen's own solution. The "orbit" path supplies the true poses, and an empty optional
 * stands for a frame without tracking.
 */
#include "tests/support/TrajectoryScore.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <random>

#include "tests/support/CameraPath.h"

namespace orvexAR::test {
namespace {

// Four independent normal values, normalised, give a quaternion spread evenly over all rotations,
// so no direction is favoured.
Eigen::Matrix3d randomRotation(std::mt19937& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  return Eigen::Quaterniond(g(rng), g(rng), g(rng), g(rng)).normalized().toRotationMatrix();
}

std::vector<ScenePose> orbitTruth() {
  const CameraPath orbit = *CameraPath::named("orbit");
  std::vector<ScenePose> truth;
  for (int i = 0; i < orbit.frameCount(); ++i) truth.push_back(orbit.frame(i).pose);
  return truth;
}

/// The truth seen in another world at another scale: X_est = s Q X + p,
/// camera coordinates scaled by s as well.
std::optional<ScenePose> inOtherWorld(const ScenePose& pose, double s, const Eigen::Matrix3d& Q,
                                      const Eigen::Vector3d& p) {
  // Putting X_est into the new pose gives R Q^T (s Q X + p) + s t - R Q^T p = s (R X + t): the
  // same camera coordinates times s, hence the same image.
  ScenePose e;
  e.R = pose.R * Q.transpose();
  e.t = s * pose.t - e.R * p;
  return e;
}

TEST(TrajectoryScore, SimilarityFitMatchesUmeyama) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (int trial = 0; trial < 20; ++trial) {
    // Scales run from exp(-1.5) = 0.22 to exp(1.5) = 4.5, so shrinking and growing are both tried.
    const double scale = std::exp(1.5 * unit(rng));
    const Eigen::Matrix3d R = randomRotation(rng);
    const Eigen::Vector3d t(3 * unit(rng), 3 * unit(rng), 3 * unit(rng));
    const int n = 5 + trial * 7;
    std::vector<Eigen::Vector3d> from, to;
    Eigen::Matrix3Xd src(3, n), dst(3, n);
    for (int i = 0; i < n; ++i) {
      const Eigen::Vector3d x(unit(rng), 2 * unit(rng), 0.5 * unit(rng));
      // With noise no similarity fits exactly, so agreement shows that both solve the same
      // least-squares problem.
      const Eigen::Vector3d y = scale * R * x + t + Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
      from.push_back(x);
      to.push_back(y);
      src.col(i) = x;
      dst.col(i) = y;
    }
    Similarity fit;
    ASSERT_TRUE(fitSimilarity(from, to, &fit));
    const Eigen::Matrix4d reference = Eigen::umeyama(src, dst, true);
    EXPECT_LT((fit.matrix() - reference).cwiseAbs().maxCoeff(), 1e-9) << "trial " << trial;
  }
  // Too few or collinear points fit nothing.
  Similarity fit;
  EXPECT_FALSE(fitSimilarity({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, &fit));
  // Points on one line leave the rotation about that line open, so three of them are still not
  // enough.
  EXPECT_FALSE(fitSimilarity({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, &fit));
}

TEST(TrajectoryScore, ExactCopyInAnotherFrameScoresZero) {
  const std::vector<ScenePose> truth = orbitTruth();
  std::mt19937 rng(3);
  const Eigen::Matrix3d Q = randomRotation(rng);
  const Eigen::Vector3d p(0.4, -2.0, 7.0);
  std::vector<std::optional<ScenePose>> estimate;
  // Indices ending in 3 are lost: 45 of 450, leaving 405 tracked, or 0.9.
  for (size_t i = 0; i < truth.size(); ++i) {
    // Every tenth frame lost.
    estimate.push_back(i % 10 == 3 ? std::nullopt : inOtherWorld(truth[i], 0.37, Q, p));
  }
  const TrajectoryScores s = scoreTrajectory(estimate, truth);
  ASSERT_TRUE(s.fitted);
  EXPECT_EQ(s.frames, 450);
  EXPECT_EQ(s.tracked, 405);
  EXPECT_NEAR(s.trackedFraction, 0.9, 1e-12);
  // The fit leads from the estimate back to the truth, so its scale is the inverse of 0.37, about
  // 2.70.
  EXPECT_NEAR(s.fit.scale, 1 / 0.37, 1e-9);
  EXPECT_LT(s.ate, 1e-9);
  EXPECT_LT(s.rpeTranslation, 1e-9);
  EXPECT_LT(s.rpeRotation, 1e-7);
  EXPECT_NEAR(s.scaleDrift, 0.0, 1e-9);

  // The table top's plane, seen in the estimate's frame, has no error; tilted
  // and moved it has the tilt and the move (in the truth's metres).
  const ScenePlane table{{0, 0, 1}, 0.75};
  const Eigen::Vector3d n = Q * table.normal;
  // A plane is n . X = offset. For X_est = 0.37 Q X + p the normal becomes Q n and the offset 0.37
  // * offset + (Q n) . p.
  const ScenePlane seen{n, 0.37 * table.offset + n.dot(p)};
  PlaneError e = planeError(seen, table, s.fit);
  EXPECT_LT(e.normalAngle, 1e-7);
  EXPECT_LT(e.offset, 1e-9);
  const Eigen::Vector3d tilted = Q * Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()) * table.normal;
  // Negating both normal and offset describes the same plane, so the error must not depend on the
  // sign. The shift is 0.37 * 0.02 in the estimate's units, which is 0.02 m in the truth's.
  e = planeError({-tilted, -(seen.offset + 0.37 * 0.02)}, table, s.fit);
  EXPECT_NEAR(e.normalAngle, 0.1, 1e-9);
  EXPECT_NEAR(planeError({-n, -(seen.offset + 0.37 * 0.02)}, table, s.fit).offset, 0.02, 1e-9);
}

TEST(TrajectoryScore, GrowingScaleIsScaleDrift) {
  const std::vector<ScenePose> truth = orbitTruth();
  const size_t third = truth.size() / 3;
  std::vector<std::optional<ScenePose>> estimate;
  for (size_t i = 0; i < truth.size(); ++i) {
    // With third = 150 the scale is 1.0 up to frame 149, rises evenly, and is 1.2 from frame 300
    // on; frame 225 gets 1.1.
    const double k = i < third ? 1.0 : i >= 2 * third ? 1.2 : 1.0 + 0.2 * (i - third) / third;
    ScenePose e;
    e.R = truth[i].R;
    // Only the camera centre is scaled, about the world origin; t = -R c then keeps the rotation
    // untouched.
    e.t = -e.R * (k * truth[i].centre());
    estimate.push_back(e);
  }
  const TrajectoryScores s = scoreTrajectory(estimate, truth);
  // 1.2 / 1.0 - 1 = 0.2: the drift is positive when the estimate grows. One similarity cannot undo
  // a changing scale, so a position error stays as well.
  EXPECT_NEAR(s.scaleDrift, 0.2, 1e-6);
  EXPECT_GT(s.ate, 0.01);

  // Nothing tracked: no fit, all zero.
  const TrajectoryScores none = scoreTrajectory(std::vector<std::optional<ScenePose>>(truth.size()), truth);
  EXPECT_FALSE(none.fitted);
  EXPECT_EQ(none.trackedFraction, 0.0);
}

}  // namespace
}  // namespace orvexAR::test
