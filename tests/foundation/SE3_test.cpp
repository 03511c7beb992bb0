/*
 * Checks rigid transforms, a rotation with a translation, against plain 4x4 matrix arithmetic.
 * Six-vectors hold the rotation vector in entries 0 to 2 and the translation in entries 3 to 5,
 * and exp and log convert between them and a pose. Random poses come from a seeded engine, so a
 * failure repeats on the next run. Tolerances allow for single-precision rounding, while values
 * that are merely stored or copied are compared exactly.
 */
#include "foundation/geometry/SE3.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "foundation/Configuration.h"

namespace orvexAR {
namespace {

// Maps a draw from [-1, 1) to an angle from 0 up to maxAngle, about a normalised axis. Callers
// pass limits below pi, where a rotation has a single shortest rotation vector. Translation
// components stay within 5 units.
SE3 randomTransform(std::mt19937& engine, float maxAngle) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  Eigen::Vector3f axis(unit(engine), unit(engine), unit(engine));
  axis.normalize();
  const float angle = maxAngle * 0.5f * (unit(engine) + 1.0f);
  const Eigen::Vector3f t(5 * unit(engine), 5 * unit(engine), 5 * unit(engine));
  return SE3(SO3::exp(angle * axis), t);
}

TEST(SE3, SixVectorRoundTrip) {
  std::mt19937 engine(Configuration::Global::RANDOM_SEED);
  for (int i = 0; i < 200; ++i) {
    SE3 pose = randomTransform(engine, 3.1f);
    const Eigen::VectorXf v = pose.log();
    ASSERT_EQ(v.size(), 6);
    // The translation is stored as it is, not coupled to the rotation.
    EXPECT_EQ(v.tail<3>(), pose.getTranslation());
    const SE3 back = SE3::exp(v);
    EXPECT_LT((back.getMatrix() - pose.getMatrix()).cwiseAbs().maxCoeff(), 2e-6f);
  }
  // Fixed-size six-vectors and longer vectors are accepted too.
  Eigen::Matrix<float, 6, 1> six;
  six << 0.1f, -0.2f, 0.3f, 1.0f, 2.0f, 3.0f;
  SE3 a = SE3::exp(six);
  EXPECT_LT((a.log() - Eigen::VectorXf(six)).norm(), 1e-6f);
  Eigen::VectorXf eight(8);
  eight << six, 9.0f, 9.0f;
  // Entries after the sixth are ignored, so the two trailing nines leave the matrix unchanged.
  EXPECT_EQ(SE3::exp(eight).getMatrix(), a.getMatrix());
}

TEST(SE3, ConstLogMatchesCachedLog) {
  SE3 pose(SO3::exp(Eigen::Vector3f(0.5f, 0.1f, -0.4f)), Eigen::Vector3f(1, 2, 3));
  // The const reference selects the const overload of log, which must agree exactly with the
  // non-const one.
  const SE3& constPose = pose;
  EXPECT_EQ(constPose.log(), pose.log());
}

TEST(SE3, CompositionInverseAndPoints) {
  std::mt19937 engine(Configuration::Global::RANDOM_SEED + 1);
  for (int i = 0; i < 50; ++i) {
    const SE3 a = randomTransform(engine, 3.0f);
    const SE3 b = randomTransform(engine, 3.0f);
    const Eigen::Matrix4f ab = a.getMatrix() * b.getMatrix();
    EXPECT_LT(((a * b).getMatrix() - ab).cwiseAbs().maxCoeff(), 1e-5f);
    EXPECT_LT(((a * a.inverse()).getMatrix() - Eigen::Matrix4f::Identity()).cwiseAbs().maxCoeff(), 1e-5f);
    EXPECT_LT(((a.inverse() * a).getMatrix() - Eigen::Matrix4f::Identity()).cwiseAbs().maxCoeff(), 1e-5f);
    const Eigen::Vector3f p(0.3f, -1.0f, 4.0f);
    const Eigen::Vector4f ph = a.getMatrix() * p.homogeneous();
    EXPECT_LT((a * p - ph.head<3>()).norm(), 1e-5f);
    // b applied first.
    EXPECT_LT(((a * b) * p - a * (b * p)).norm(), 1e-5f);
  }
}

TEST(SE3, LeftIncrement) {
  SE3 pose(SO3::exp(Eigen::Vector3f(0.2f, 0.0f, 0.1f)), Eigen::Vector3f(0.0f, 0.5f, 2.0f));
  Eigen::VectorXf dx(6);
  dx << 0.01f, -0.02f, 0.0f, 0.1f, 0.0f, -0.1f;
  // The increment multiplies from the left, so it also rotates the old translation: t becomes dR *
  // t + dt. Swapping the factors would give a different pose.
  const SE3 updated = SE3::exp(dx) * pose;
  const Eigen::Matrix4f expected = SE3::exp(dx).getMatrix() * pose.getMatrix();
  EXPECT_LT((updated.getMatrix() - expected).cwiseAbs().maxCoeff(), 1e-6f);
  // A pure translation increment moves t and leaves R.
  Eigen::VectorXf dt = Eigen::VectorXf::Zero(6);
  dt(3) = 1.0f;
  const SE3 moved = SE3::exp(dt) * pose;
  EXPECT_LT((moved.getRotation().getMatrix() - pose.getRotation().getMatrix()).cwiseAbs().maxCoeff(), 1e-6f);
  EXPECT_LT((moved.getTranslation() - Eigen::Vector3f(1.0f, 0.5f, 2.0f)).norm(), 1e-6f);
}

TEST(SE3, MatrixLayoutAndAccessors) {
  SE3 pose;
  EXPECT_EQ(pose.getMatrix(), Eigen::Matrix4f::Identity());
  pose.setTranslation(Eigen::Vector3f(1, 2, 3));
  const Eigen::Matrix4f m = pose.getMatrix();
  // Eigen stores matrices by column, so elements 12 to 14 are the translation in the fourth column
  // and element 3 is the bottom-left zero. Code that hands over the raw array depends on this
  // layout.
  EXPECT_EQ(m.data()[12], 1.0f);
  EXPECT_EQ(m.data()[13], 2.0f);
  EXPECT_EQ(m.data()[14], 3.0f);
  EXPECT_EQ(m.data()[15], 1.0f);
  EXPECT_EQ(m.data()[3], 0.0f);

  const SO3 r = SO3::exp(Eigen::Vector3f(0, 0.3f, 0));
  pose.setRotation(r);
  EXPECT_EQ(pose.getRotation().getMatrix(), r.getMatrix());
  pose.set(SO3(), Eigen::Vector3f(4, 5, 6));
  EXPECT_EQ(pose.getRotation().getMatrix(), Eigen::Matrix3f::Identity());
  EXPECT_EQ(pose.getTranslation(), Eigen::Vector3f(4, 5, 6));
  pose.clear();
  EXPECT_EQ(pose.getMatrix(), Eigen::Matrix4f::Identity());
}

TEST(SE3, Generators) {
  // Generators 0 to 2 belong to rotations and 5 to translation along z, the same order as the
  // six-vector. Index 1 turns about y, which puts +1 at (0, 2) and -1 at (2, 0).
  Eigen::Matrix4f g1 = Eigen::Matrix4f::Zero();
  g1(0, 2) = 1.0f;
  g1(2, 0) = -1.0f;
  EXPECT_EQ(SE3::getGenerator(1), g1);
  Eigen::Matrix4f g5 = Eigen::Matrix4f::Zero();
  g5(2, 3) = 1.0f;
  EXPECT_EQ(SE3::getGenerator(5), g5);
  // Each rotation generator is the skew matrix of its axis.
  for (int i = 0; i < 3; ++i) {
    const Eigen::Vector3f axis = Eigen::Vector3f::Unit(i);
    EXPECT_EQ(Eigen::Matrix3f(SE3::getGenerator(i).topLeftCorner<3, 3>()), SO3::getSkewSymmetricMatrix(axis));
  }
}

TEST(SE3, StreamsRotationThenTranslation) {
  std::ostringstream os;
  os << SE3(SO3(), Eigen::Vector3f(1, 2, 3));
  EXPECT_EQ(os.str(), "1 0 0\n0 1 0\n0 0 1\n1\n2\n3\n");
}

}  // namespace
}  // namespace orvexAR
