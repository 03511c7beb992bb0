/*
 * Checks rotation matrices and their exp and log maps against double-precision references built
 * with Eigen. Rotation vectors go through exp to a matrix and back through log, with extra cases
 * where the formulas become delicate: tiny angles, half turns and long chains of products.
 * Orthonormality is measured separately from accuracy, because a matrix can be a perfect rotation
 * and still be the wrong one. Further tests cover the quaternion, the skew matrix, the inverse
 * right Jacobian and the text output.
 */
#include "foundation/geometry/SO3.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "foundation/Configuration.h"

namespace orvexAR {
namespace {

constexpr double kPiD = 3.14159265358979323846;

Eigen::Matrix3d referenceRotation(const Eigen::Vector3d& w) {
  const double angle = w.norm();
  // A zero vector has no axis, and dividing by its length would give NaN.
  if (angle == 0.0) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
}

// Largest absolute entry of R^T R - I, computed in double so that the rounding of the check itself
// does not hide the error of R. A reflection would also score zero, which is why some tests check
// the determinant too.
double orthonormalityError(const Eigen::Matrix3f& R) {
  const Eigen::Matrix3d Rd = R.cast<double>();
  return (Rd.transpose() * Rd - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
}

TEST(SO3, IdentityHasZeroLog) {
  SO3 a;
  EXPECT_EQ(a.log(), Eigen::Vector3f::Zero());
  SO3 b(Eigen::Matrix3f::Identity());
  EXPECT_EQ(b.log(), Eigen::Vector3f::Zero());
  // Starting from a real rotation shows that setIdentity also resets what log returns.
  SO3 c = SO3::exp(Eigen::Vector3f(0.4f, -0.2f, 0.1f));
  c.setIdentity();
  EXPECT_EQ(c.log(), Eigen::Vector3f::Zero());
}

TEST(SO3, QuarterTurnAboutZ) {
  const float half = 3.1415927f / 2.0f;
  const SO3 r = SO3::exp(Eigen::Vector3f(0.0f, 0.0f, half));
  Eigen::Matrix3f expected;
  expected << 0, -1, 0,
              1, 0, 0,
              0, 0, 1;
  EXPECT_LT((r.getMatrix() - expected).cwiseAbs().maxCoeff(), 1e-6f);
  const Eigen::Quaternionf q = r.toQuaternion();
  EXPECT_NEAR(q.x(), 0.0f, 1e-7f);
  EXPECT_NEAR(q.y(), 0.0f, 1e-7f);
  // The quaternion holds half the angle: z = sin(45 degrees) and w = cos(45 degrees), both about
  // 0.7071.
  EXPECT_NEAR(q.z(), 0.70710677f, 1e-6f);
  EXPECT_NEAR(q.w(), 0.70710677f, 1e-6f);
}

// exp against an independent double-precision reference and log(exp(w)) = w,
// over angles that reach every branch of both (series, arcsine, arccosine,
// near pi) and axes along each coordinate and off them.
TEST(SO3, ExpLogRoundTripTable) {
  // The two square roots give squared angles of 5e-9 and 5e-7. The list ends 1e-3 short of pi,
  // because at pi both w and -w describe the same rotation and comparing vectors would be
  // ambiguous.
  const std::vector<double> angles = {0.0,  1e-5, std::sqrt(5e-9), std::sqrt(5e-7), 1e-2, 0.3,
                                      0.78, 1.5,  kPiD / 2.0,      2.4,             3.0,  kPiD - 1e-2,
                                      kPiD - 1e-3};
  std::vector<Eigen::Vector3d> axes = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1}, {-1, 0, 0},
                                       {0, -1, 0}, {0, 0, -1}, {1, 1, 0}, {1, 2, 3},
                                       {-0.3, 0.5, -0.8}};
  for (auto& axis : axes) axis.normalize();
  for (double angle : angles) {
    for (const auto& axis : axes) {
      const Eigen::Vector3d wd = angle * axis;
      const Eigen::Vector3f w = wd.cast<float>();
      SO3 r = SO3::exp(w);
      SCOPED_TRACE(testing::Message() << "angle " << angle << " axis " << axis.transpose());
      EXPECT_LT((r.getMatrix().cast<double>() - referenceRotation(wd)).cwiseAbs().maxCoeff(), 1e-6);
      EXPECT_LT(orthonormalityError(r.getMatrix()), 1e-6);
      const Eigen::Vector3f back = r.log();
      // The bound is 2e-6 up to an angle of 0.3 and then grows in proportion, reaching 2e-5 at
      // 3.0.
      EXPECT_LT((back - w).norm(), 2e-6f * std::max(1.0, angle / 0.3));
    }
  }
}

TEST(SO3, LogAtPiMatchesRotation) {
  // At the single-precision pi, which lies just above pi, log may return the
  // opposite axis: the rotation is what must agree.
  for (const Eigen::Vector3f& axis : {Eigen::Vector3f(1, 0, 0), Eigen::Vector3f(0, 1, 0),
                                     Eigen::Vector3f(0, 0, 1), Eigen::Vector3f(1, 2, 3).normalized(),
                                     Eigen::Vector3f(-1, 1, 0.5f).normalized()}) {
    SO3 r = SO3::exp(3.1415927f * axis);
    const Eigen::Vector3f w = r.log();
    EXPECT_NEAR(w.norm(), 3.1415927f, 1e-5f);
    EXPECT_LT((SO3::exp(w).getMatrix() - r.getMatrix()).cwiseAbs().maxCoeff(), 1e-5f)
        << "axis " << axis.transpose();
  }
}

TEST(SO3, LogOfHalfTurnMatrices) {
  // The matrix of a half turn is symmetric, so the difference of opposite entries, which normally
  // gives the axis, is zero. The axis must come from R + I = 2 a a^T instead; here that leaves
  // only the first diagonal term, hence x.
  Eigen::Matrix3f aboutX = Eigen::Vector3f(1, -1, -1).asDiagonal();
  SO3 rx(aboutX);
  EXPECT_EQ(rx.log(), Eigen::Vector3f(3.1415927f, 0, 0));

  // About (1, 1, 0)/sqrt 2: the first two diagonal terms tie and the second
  // column gives the axis.
  Eigen::Matrix3f aboutXY;
  aboutXY << 0, 1, 0,
             1, 0, 0,
             0, 0, -1;
  SO3 rxy(aboutXY);
  const Eigen::Vector3f expected = 3.1415927f * Eigen::Vector3f(1, 1, 0).normalized();
  EXPECT_LT((rxy.log() - expected).norm(), 1e-6f);
}

TEST(SO3, ConstructionOrthonormalises) {
  Eigen::Matrix3f m = SO3::exp(Eigen::Vector3f(0.3f, -0.5f, 0.9f)).getMatrix();
  // Taken before the matrix is scaled and sheared. Orthonormalising must keep the direction of the
  // first column and adjust the others to it, so this vector has to come back.
  const Eigen::Vector3f firstDirection = m.col(0);
  m *= 2.0f;
  m.col(1) += 0.05f * m.col(0);
  m.col(2) += 0.03f * m.col(1) - 0.02f * m.col(0);
  SO3 r(m);
  EXPECT_LT(orthonormalityError(r.getMatrix()), 1e-6);
  EXPECT_NEAR(r.getMatrix().determinant(), 1.0f, 1e-6f);
  EXPECT_LT((r.getMatrix().col(0) - firstDirection).norm(), 1e-6f);

  SO3 assigned;
  assigned = m;
  EXPECT_EQ(assigned.getMatrix(), r.getMatrix());
}

TEST(SO3, StaysOrthonormalOverManyCompositions) {
  std::mt19937 engine(Configuration::Global::RANDOM_SEED);
  std::normal_distribution<float> step(0.0f, 0.2f);
  SO3 r;
  Eigen::Matrix3d reference = Eigen::Matrix3d::Identity();
  for (int i = 0; i < 20000; ++i) {
    const Eigen::Vector3f w(step(engine), step(engine), step(engine));
    // Both products put the new step on the left; a different order in either would make them
    // diverge at once.
    r = SO3::exp(w) * r;
    reference = referenceRotation(w.cast<double>()) * reference;
    // Inverting twice leaves the rotation as it was, but sends the running value through inverse
    // on every second step, so errors building up there would show as well.
    if (i % 2 == 1) r = r.inverse().inverse();
  }
  EXPECT_LT(orthonormalityError(r.getMatrix()), 1e-6);
  EXPECT_NEAR(r.getMatrix().determinant(), 1.0f, 1e-6f);
  // Drift against the double-precision product stays small.
  EXPECT_LT((r.getMatrix().cast<double>() - reference).cwiseAbs().maxCoeff(), 1e-3);
}

TEST(SO3, ProductsAndInverse) {
  const SO3 a = SO3::exp(Eigen::Vector3f(0.2f, 0.4f, -0.1f));
  const SO3 b = SO3::exp(Eigen::Vector3f(-1.2f, 0.3f, 0.7f));
  const Eigen::Matrix3f ab = a.getMatrix() * b.getMatrix();
  EXPECT_LT(((a * b).getMatrix() - ab).cwiseAbs().maxCoeff(), 1e-6f);
  const Eigen::Vector3f v(1.0f, -2.0f, 0.5f);
  EXPECT_LT(((a * v) - a.getMatrix() * v).norm(), 1e-6f);
  EXPECT_LT(((a * a.inverse()).getMatrix() - Eigen::Matrix3f::Identity()).cwiseAbs().maxCoeff(), 1e-6f);
  SO3 inv = a.inverse();
  // The inverse of exp(w) is exp(-w), so its log and w add up to zero.
  EXPECT_LT((inv.log() + Eigen::Vector3f(0.2f, 0.4f, -0.1f)).norm(), 1e-6f);
}

TEST(SO3, LogFollowsWritesThroughGetMatrix) {
  SO3 r = SO3::exp(Eigen::Vector3f(0.1f, 0.0f, 0.0f));
  // Calling log before the write matters: a result kept from this call would be out of date once
  // the matrix is changed through the reference below.
  EXPECT_NEAR(r.log()(0), 0.1f, 1e-6f);
  r.getMatrix() = SO3::exp(Eigen::Vector3f(0.0f, 0.5f, 0.0f)).getMatrix();
  EXPECT_LT((r.log() - Eigen::Vector3f(0.0f, 0.5f, 0.0f)).norm(), 1e-6f);
  const SO3& constRef = r;
  EXPECT_EQ(constRef.log(), r.log());
}

TEST(SO3, SeriesBranchesAreOrthonormal) {
  for (float theta2 : {5e-9f, 5e-7f}) {
    const Eigen::Vector3f w = std::sqrt(theta2) * Eigen::Vector3f(1, -2, 2).normalized();
    const SO3 r = SO3::exp(w);
    // For such small angles the bounds are tighter than in the round-trip table, so a series cut
    // off too early would be noticed.
    EXPECT_LT(orthonormalityError(r.getMatrix()), 3e-7);
    EXPECT_LT((r.getMatrix().cast<double>() - referenceRotation(w.cast<double>())).cwiseAbs().maxCoeff(), 2e-7);
  }
}

TEST(SO3, QuaternionMatchesEigen) {
  for (const Eigen::Vector3f& w : {Eigen::Vector3f(0.3f, 0.1f, -0.2f), Eigen::Vector3f(0.0f, 2.5f, 0.0f),
                                  Eigen::Vector3f(-1.0f, 1.0f, 1.5f), Eigen::Vector3f(1e-8f, 0.0f, 0.0f)}) {
    const SO3 r = SO3::exp(w);
    const Eigen::Quaternionf q = r.toQuaternion();
    Eigen::Quaternionf ref(r.getMatrix());
    // q and -q are the same rotation. toQuaternion is expected to return w >= 0, but Eigen's
    // conversion does not promise a sign when the trace is negative, as for the 2.5 rad turn,
    // where 1 + 2 cos(2.5) is about -0.60.
    if (ref.w() < 0) ref.coeffs() = -ref.coeffs();
    EXPECT_LT((q.coeffs() - ref.coeffs()).norm(), 1e-6f) << w.transpose();
  }
  const Eigen::Quaternionf identity = SO3().toQuaternion();
  // Eigen keeps coefficients in the order x, y, z, w, so the identity has its 1 last.
  EXPECT_EQ(identity.coeffs(), Eigen::Vector4f(0, 0, 0, 1));
}

TEST(SO3, SkewSymmetricMatrix) {
  const Eigen::Vector3f w(1.0f, 2.0f, 3.0f);
  const Eigen::Vector3f v(-0.5f, 0.25f, 4.0f);
  EXPECT_LT((SO3::getSkewSymmetricMatrix(w) * v - w.cross(v)).norm(), 1e-6f);
}

TEST(SO3, InverseOfRightJacobian) {
  // Against the closed-form right Jacobian: Jr^-1 Jr = I.
  for (double len : {0.0, 1e-4, 1e-2, 0.09, 0.11, 0.5, 2.0, 3.0}) {
    const Eigen::Vector3d wd = len * Eigen::Vector3d(2, -1, 2).normalized();
    const Eigen::Matrix3d S = Eigen::Matrix3d(SO3::getSkewSymmetricMatrix(wd.cast<float>()).cast<double>());
    // Stands for length 0, where the closed form below would divide by zero; S is then zero and
    // this gives the identity.
    Eigen::Matrix3d Jr = Eigen::Matrix3d::Identity() - 0.5 * S + S * S / 6.0;
    if (len > 0.0) {
      // Evaluated in double because at length 1e-4 the term 1 - cos is 5e-9, which would vanish in
      // single precision.
      Jr = Eigen::Matrix3d::Identity() - (1 - std::cos(len)) / (len * len) * S +
           (len - std::sin(len)) / (len * len * len) * S * S;
    }
    const Eigen::Matrix3f inv = SO3::inverseOfRightJacobian(wd.cast<float>());
    EXPECT_LT((inv.cast<double>() * Jr - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 2e-5)
        << "length " << len;
  }
  const Eigen::Vector3f w = 1e-2f * Eigen::Vector3f(0.6f, 0.8f, 0.0f);
  const Eigen::Matrix3f firstOrder = Eigen::Matrix3f::Identity() + 0.5f * SO3::getSkewSymmetricMatrix(w);
  // At length 0.01 the next term is about 1e-4 / 12, well within the bound. A wrong sign on the
  // skew term would miss by up to 8e-3, so this also tells the right Jacobian from the left one.
  EXPECT_LT((SO3::inverseOfRightJacobian(w) - firstOrder).cwiseAbs().maxCoeff(), 1e-4f);
  const SO3 r = SO3::exp(w);
  EXPECT_LT((r.inverseOfRightJacobian() - SO3::inverseOfRightJacobian(w)).cwiseAbs().maxCoeff(), 1e-6f);
}

TEST(SO3, StreamsMatrixThenLineBreak) {
  std::ostringstream os;
  os << SO3();
  EXPECT_EQ(os.str(), "1 0 0\n0 1 0\n0 0 1\n");
}

}  // namespace
}  // namespace orvexAR
