/*
 * Checks the pose arithmetic of SE3d by building the same result with Eigen's 4x4 matrix algebra
 * and comparing the largest entry difference with a small bound. Twists come from seeded
 * generators, so a run repeats with the same standard library; they feed exp, and the resulting
 * poses go through log, products, inverses and updates. The last two tests turn to the quaternion
 * behind the pose: it has to stay at unit length, and input that cannot be normalised has to be
 * refused without touching the output.
 */
#include <gtest/gtest.h>

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/SO3d.h"

namespace orvexAR {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A twist (translation, rotation) whose rotation angle is exactly `angle`.
Vector6d twistWithAngle(std::mt19937& rng, double angle) {
  std::normal_distribution<double> g(0.0, 1.0);
  Vector6d v;
  // C++ leaves the evaluation order of these three draws open, so compilers may assign them to
  // different components. Expectations therefore must not depend on particular values.
  Eigen::Vector3d axis(g(rng), g(rng), g(rng));
  axis.normalize();
  v.head<3>() = Eigen::Vector3d(g(rng), g(rng), g(rng));
  v.tail<3>() = angle * axis;
  return v;
}

// Random twists: angles spread over (0, pi), tiny angles (below 1e-8 and
// around the series switches) and angles just below pi.
std::vector<Vector6d> sampleTwists() {
  std::mt19937 rng(44);
  std::uniform_real_distribution<double> angle(0.0, kPi);
  std::vector<Vector6d> out;
  for (int i = 0; i < 40; ++i) out.push_back(twistWithAngle(rng, angle(rng)));
  // Zero covers the case with no rotation axis. The pairs 9.9e-5 / 1.01e-4 and 9.99e-3 / 1.001e-2
  // lie on either side of 1e-4 and 1e-2.
  for (double a : {0.0, 1e-12, 1e-9, 5e-9, 1e-6, 9.9e-5, 1.01e-4, 1e-3, 9.99e-3, 1.001e-2, 0.1}) {
    out.push_back(twistWithAngle(rng, a));
  }
  for (double gap : {1e-3, 1e-5, 1e-7}) out.push_back(twistWithAngle(rng, kPi - gap));
  return out;
}

SE3d randomPose(std::mt19937& rng) {
  std::uniform_real_distribution<double> angle(0.0, 3.0);
  return SE3d::exp(twistWithAngle(rng, angle(rng)));
}

TEST(SE3d, ExpEqualsMatrixExponentialOfTheTwist) {
  for (const Vector6d& v : sampleTwists()) {
    const Eigen::Matrix4d reference = SE3d::hat(v).exp();
    const Eigen::Matrix4d ours = SE3d::exp(v).matrix();
    // The bound grows with the twist because rounding error in the translation entries grows with
    // their size.
    EXPECT_LT((ours - reference).cwiseAbs().maxCoeff(), 1e-12 * (1.0 + v.norm())) << v.transpose();
    EXPECT_NEAR(SE3d::exp(v).unitQuaternion().norm(), 1.0, 1e-15);
  }
}

TEST(SE3d, LogInvertsExp) {
  for (const Vector6d& v : sampleTwists()) {
    const Vector6d back = SE3d::exp(v).log();
    EXPECT_LT((back - v).cwiseAbs().maxCoeff(), 1e-10 * (1.0 + v.norm())) << v.transpose();
  }
  // Beyond pi the logarithm returns the equivalent rotation of angle below pi.
  std::mt19937 rng(5);
  // A turn of 1.5 pi equals one of 2 pi - 1.5 pi = 0.5 pi about the opposite axis. The twist
  // itself does not come back, so the test compares the angle and then the two poses.
  const Vector6d far = twistWithAngle(rng, 1.5 * kPi);
  const Vector6d back = SE3d::exp(far).log();
  EXPECT_NEAR(back.tail<3>().norm(), 0.5 * kPi, 1e-12);
  EXPECT_LT((SE3d::exp(back).matrix() - SE3d::exp(far).matrix()).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(SE3d, CompositionInverseAndActionMatchMatrices) {
  std::mt19937 rng(7);
  std::normal_distribution<double> g(0.0, 2.0);
  for (int i = 0; i < 20; ++i) {
    const SE3d a = randomPose(rng);
    const SE3d b = randomPose(rng);
    const Eigen::Vector3d p(g(rng), g(rng), g(rng));
    EXPECT_LT(((a * b).matrix() - a.matrix() * b.matrix()).cwiseAbs().maxCoeff(), 1e-13);
    EXPECT_LT((a.inverse().matrix() - a.matrix().inverse()).cwiseAbs().maxCoeff(), 1e-12);
    const Eigen::Vector4d ph = a.matrix() * p.homogeneous();
    EXPECT_LT((a * p - ph.head<3>()).cwiseAbs().maxCoeff(), 1e-13);
    // The camera centre of a world-to-camera pose maps to the origin.
    EXPECT_LT((a * a.cameraCentre()).norm(), 1e-13);
    EXPECT_LT((a.cameraCentre() - a.inverse().translation()).norm(), 1e-13);
  }
}

TEST(SE3d, UpdatesFromLeftAndRight) {
  std::mt19937 rng(9);
  for (int i = 0; i < 10; ++i) {
    const SE3d T = randomPose(rng);
    const Vector6d d = 0.3 * twistWithAngle(rng, 0.4);
    const Eigen::Matrix4d left = SE3d::hat(d).exp() * T.matrix();
    // The right update multiplies by exp(-d), not exp(d); the left update takes d with its own
    // sign. The rotation in d is 0.3 * 0.4 = 0.12 rad.
    const Eigen::Matrix4d right = T.matrix() * SE3d::hat(-d).exp();
    EXPECT_LT((T.leftUpdate(d).matrix() - left).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LT((T.rightUpdate(d).matrix() - right).cwiseAbs().maxCoeff(), 1e-12);
  }
}

TEST(SE3d, ProductsStayUnitLength) {
  std::mt19937 rng(11);
  SE3d T;
  for (int i = 0; i < 10000; ++i) T = T.leftUpdate(twistWithAngle(rng, 0.7));
  EXPECT_NEAR(T.unitQuaternion().norm(), 1.0, 1e-15);
  // Renormalisation takes drift out of a quaternion scaled from outside.
  SE3d scaled;
  // Eigen's constructor takes w first. The norm is sqrt(8), so w becomes 2 / sqrt(8) = sqrt(0.5).
  ASSERT_TRUE(SE3d::fromQuaternion(Eigen::Quaterniond(2.0, 0.0, 0.0, 2.0), Eigen::Vector3d(1, 2, 3), scaled));
  EXPECT_NEAR(scaled.unitQuaternion().norm(), 1.0, 1e-15);
  EXPECT_NEAR(scaled.unitQuaternion().w(), std::sqrt(0.5), 1e-15);
}

TEST(SE3d, BrokenQuaternionIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Eigen::Quaterniond q;
    bool usable;
  };
  // The limit applies to the squared norm: 0.999 * edge gives about 9.98e-11 and is refused, 1.001
  // * edge gives about 1.002e-10 and passes.
  const double edge = std::sqrt(1e-10);
  const Case cases[] = {
      {Eigen::Quaterniond(0, 0, 0, 0), false},
      {Eigen::Quaterniond(1e-6, 0, 0, 0), false},          // squared norm 1e-12
      {Eigen::Quaterniond(0, 0, edge * 0.999, 0), false},  // just below the limit
      {Eigen::Quaterniond(0, 0, edge * 1.001, 0), true},   // just above it
      {Eigen::Quaterniond(nan, 0, 0, 1), false},
      {Eigen::Quaterniond(inf, 0, 0, 0), false},
      {Eigen::Quaterniond(0, 0, 0, 1), true},
  };
  for (const Case& c : cases) {
    // Starting from a pose other than identity makes an accidental reset visible as well as a
    // partial write.
    const SE3d before = SE3d::exp((Vector6d() << 1, 2, 3, 0.1, 0.2, 0.3).finished());
    SE3d out = before;
    EXPECT_EQ(SE3d::fromQuaternion(c.q, Eigen::Vector3d(4, 5, 6), out), c.usable) << c.q.coeffs().transpose();
    EXPECT_EQ(SO3d::isUsable(c.q), c.usable);
    if (c.usable) {
      EXPECT_NEAR(out.unitQuaternion().norm(), 1.0, 1e-15);
      EXPECT_EQ(out.translation(), Eigen::Vector3d(4, 5, 6));
    } else {
      EXPECT_EQ(out.matrix(), before.matrix());  // untouched
      SO3d r;
      EXPECT_FALSE(SO3d::fromQuaternion(c.q, r));
      EXPECT_EQ(r.unitQuaternion().coeffs(), Eigen::Quaterniond::Identity().coeffs());
    }
  }
}

}  // namespace
}  // namespace orvexAR
