/*
 * Compares the numeric helpers with values worked out by hand, with closed forms such as rotation
 * matrices, or with Eigen's own double-precision results. Geometry helpers are run backwards: a
 * known depth or plane produces the input, and the helper has to recover it. Random inputs come
 * from engines seeded with a fixed constant, so a failing case can be repeated. Empty, parallel
 * and other degenerate inputs are checked for the exact fallback value or for bounds.
 */
#include "foundation/geometry/MathUtil.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <unsupported/Eigen/MatrixFunctions>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "foundation/Configuration.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {
namespace {

// The round column is x + 0.5 cut toward zero, which differs from the nearest integer below zero:
// -1.9 + 0.5 = -1.4 gives -1, and -2.6 + 0.5 = -2.1 gives -2. The roundOff column cuts x itself.
// Values beyond the int range stop at its ends.
TEST(MathUtil, RoundingTruncatesTowardZero) {
  struct Case {
    float x;
    int round;
    int roundOff;
  };
  const Case cases[] = {{2.5f, 3, 2},   {-0.7f, 0, 0},    {-1.5f, -1, -1}, {-1.9f, -1, -1},
                        {0.49f, 0, 0},  {7.0f, 7, 7},     {-2.6f, -2, -2}, {1e10f, INT_MAX, INT_MAX},
                        {-1e10f, INT_MIN, INT_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(MathUtil::round(c.x), c.round) << c.x;
    EXPECT_EQ(MathUtil::roundOff(c.x), c.roundOff) << c.x;
  }
  // A plain C++ cast of NaN or infinity to int is undefined, so these results are part of the
  // contract: 0 for NaN, the end of the range for infinity.
  EXPECT_EQ(MathUtil::round(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(MathUtil::roundOff(std::numeric_limits<float>::infinity()), INT_MAX);
}

TEST(MathUtil, AngleConversion) {
  EXPECT_EQ(MathUtil::deg2rad(180.0f), 3.1415927f);
  EXPECT_EQ(MathUtil::rad2deg(3.1415927f), 180.0f);
  EXPECT_NEAR(MathUtil::deg2rad(90.0f), 1.5707964f, 1e-7f);
}

TEST(MathUtil, NormInf) {
  Eigen::Matrix3f m;
  m << 1, -2, 3,
       -4, 5, -6,
       0, 0, 1;
  // This is the largest row sum of absolute values. The rows give 6, 15 and 1, while the columns
  // would give at most 10, so the two cannot be confused here.
  EXPECT_EQ(MathUtil::normInf(m), 15.0f);
}

TEST(MathUtil, MatrixExponentialSeries) {
  EXPECT_EQ(MathUtil::exp(Eigen::Matrix3f::Zero()), Eigen::Matrix3f::Identity());
  // A skew matrix with theta in these two places generates the rotation by theta about z, which
  // gives an exact reference.
  for (float theta : {0.1f, 1.0f, 2.5f}) {
    Eigen::Matrix3f A = Eigen::Matrix3f::Zero();
    A(0, 1) = -theta;
    A(1, 0) = theta;
    const Eigen::Matrix3f expected = Eigen::AngleAxisf(theta, Eigen::Vector3f::UnitZ()).toRotationMatrix();
    EXPECT_LT((MathUtil::exp(A) - expected).cwiseAbs().maxCoeff(), 1e-6f) << theta;
  }
  // A general (non-normal) matrix against Eigen's double-precision exponential.
  Eigen::Matrix3f G;
  G << 0.1f, 0.3f, -0.2f,
       0.05f, -0.4f, 0.2f,
       0.3f, 0.1f, 0.2f;
  const Eigen::Matrix3d ref = G.cast<double>().exp();
  EXPECT_LT((MathUtil::exp(G).cast<double>() - ref).cwiseAbs().maxCoeff(), 1e-6);
  // A series that overflows still ends.
  const Eigen::Matrix3f huge = Eigen::Matrix3f::Constant(1e30f);
  (void)MathUtil::exp(huge);
}

TEST(MathUtil, MatrixExponentialScalingAndSquaring) {
  EXPECT_EQ(MathUtil::exp2(Eigen::Matrix3f::Zero()), Eigen::Matrix3f::Identity());
  // normInf 10: scaled by 16, squared four times.
  Eigen::Matrix3f A = Eigen::Matrix3f::Zero();
  A(0, 1) = -10.0f;
  A(1, 0) = 10.0f;
  ASSERT_EQ(MathUtil::normInf(A), 10.0f);
  const Eigen::Matrix3f expected = Eigen::AngleAxisf(10.0f, Eigen::Vector3f::UnitZ()).toRotationMatrix();
  EXPECT_LT((MathUtil::exp2(A) - expected).cwiseAbs().maxCoeff(), 2e-5f);
  // exp(A) equals exp(A / 16) to the 16th power, and four squarings raise to that power. The
  // scaled norm is 10 / 16 = 0.625. The comparison is exact, so a change of scale or of the order
  // of multiplication in exp2 can fail here.
  Eigen::Matrix3f scaled = MathUtil::exp(A / 16.0f);
  for (int i = 0; i < 4; ++i) scaled = (scaled * scaled).eval();
  EXPECT_EQ(MathUtil::exp2(A), scaled);

  Eigen::Matrix3f G;
  G << 1.0f, 3.0f, -2.0f,
       0.5f, -4.0f, 2.0f,
       3.0f, 1.0f, 2.0f;
  const Eigen::Matrix3d ref = G.cast<double>().exp();
  // The error is taken relative to the largest entry, because the exponential of this matrix has
  // large entries and float precision is relative.
  const double scale = ref.cwiseAbs().maxCoeff();
  EXPECT_LT((MathUtil::exp2(G).cast<double>() - ref).cwiseAbs().maxCoeff() / scale, 1e-5);
  // A small norm takes no squaring at all.
  const Eigen::Matrix3f small = 0.1f * G / MathUtil::normInf(G);
  // G has norm 6.5, from its middle row, so small has a norm of about 0.1.
  EXPECT_EQ(MathUtil::exp2(small), MathUtil::exp(small));
}

TEST(MathUtil, PolygonArea) {
  // Vertices must follow the outline. The reversed order gives the same positive area, so
  // orientation does not matter.
  std::vector<Eigen::Vector3f> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  EXPECT_FLOAT_EQ(MathUtil::calculatePolygonArea(square), 1.0f);
  std::vector<Eigen::Vector3f> reversed(square.rbegin(), square.rend());
  EXPECT_FLOAT_EQ(MathUtil::calculatePolygonArea(reversed), 1.0f);
  // z is ignored.
  std::vector<Eigen::Vector3f> triangle = {{0, 0, 5}, {4, 0, -1}, {0, 3, 2}};
  EXPECT_FLOAT_EQ(MathUtil::calculatePolygonArea(triangle), 6.0f);
  // Fewer than three points enclose nothing and give 0.
  EXPECT_EQ(MathUtil::calculatePolygonArea({{0, 0, 0}, {1, 1, 0}}), 0.0f);
  EXPECT_EQ(MathUtil::calculatePolygonArea({}), 0.0f);
}

TEST(MathUtil, DepthFromTriangulation) {
  // Reference camera at the origin, current camera one unit along +x of
  // it: X_cur = X_ref - (1, 0, 0). The point (0, 0, 5) of the reference.
  const SE3 curFromRef(SO3(), Eigen::Vector3f(-1, 0, 0));
  const Eigen::Vector3f point(0, 0, 5);
  const Eigen::Vector3f fRef = point.normalized();
  const Eigen::Vector3f fCur = (curFromRef * point).normalized();
  float depth = -1.0f;
  // The transform maps reference to current coordinates, and each ray is given in its own camera's
  // frame. The depth is measured along the unit ray of the reference.
  ASSERT_TRUE(MathUtil::calculateDepthFromTriangulation(curFromRef, fRef, fCur, depth));
  EXPECT_NEAR(depth, 5.0f, 1e-5f);

  // Parallel rays: no depth, the output is untouched.
  depth = -1.0f;
  // The frames are not rotated against each other, so one direction used twice means parallel
  // rays. A caller has to look at the return value, since depth keeps its old content.
  EXPECT_FALSE(MathUtil::calculateDepthFromTriangulation(curFromRef, fRef, fRef, depth));
  EXPECT_EQ(depth, -1.0f);

  // Rotated current frames, points at various depths.
  std::mt19937 engine(Configuration::Global::RANDOM_SEED);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < 100; ++i) {
    const SE3 T(SO3::exp(Eigen::Vector3f(0.2f * unit(engine), 0.2f * unit(engine), 0.2f * unit(engine))),
                Eigen::Vector3f(unit(engine), 0.3f * unit(engine), 0.1f * unit(engine)));
    const Eigen::Vector3f f = Eigen::Vector3f(0.3f * unit(engine), 0.3f * unit(engine), 1.0f).normalized();
    // unit lies in [-1, 1), so z runs from 2 up to 10.
    const float z = 2.0f + 4.0f * (unit(engine) + 1.0f);
    // f has unit length, so z is the distance along the ray and not the z coordinate of the point.
    const Eigen::Vector3f pRef = f * z;
    ASSERT_TRUE(MathUtil::calculateDepthFromTriangulation(T, f, (T * pRef).normalized(), depth));
    EXPECT_NEAR(depth, z, 1e-3f * z);
  }
}

TEST(MathUtil, TriangularUncertainty) {
  // The other camera one unit along x, the point 5 units along z: turning
  // the ray at the other camera by e moves the point to tan(atan(5) + e).
  const SE3 T(SO3(), Eigen::Vector3f(1, 0, 0));
  const float e = 0.002f;
  // The slope of tan at atan(5) is 1 + 25 = 26, so the expected shift is about 26 * 0.002 = 0.052.
  const float tau = MathUtil::calculateTriangularUncertainty(T, Eigen::Vector3f(0, 0, 1), 5.0f, e);
  EXPECT_NEAR(tau, std::tan(std::atan(5.0) + e) - 5.0, 2e-4);

  // Bounded to [0, 100] and never NaN, including degenerate setups.
  std::mt19937 engine(Configuration::Global::RANDOM_SEED);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < 2000; ++i) {
    // Every seventh setup has a zero baseline, where no triangle exists. The rays below are not
    // normalised either.
    const SE3 Ti(SO3(), Eigen::Vector3f(unit(engine), unit(engine), unit(engine)) * (i % 7 == 0 ? 0.0f : 1.0f));
    const Eigen::Vector3f f(unit(engine), unit(engine), unit(engine));
    const float z = 50.0f * (unit(engine) + 1.0f);
    const float u = MathUtil::calculateTriangularUncertainty(Ti, f, z, 0.01f * (unit(engine) + 1.0f));
    // A comparison with NaN is false, so these two checks also reject NaN.
    EXPECT_GE(u, 0.0f);
    EXPECT_LE(u, 100.0f);
  }
  // The point on the baseline itself.
  const float onBaseline = MathUtil::calculateTriangularUncertainty(T, Eigen::Vector3f(1, 0, 0), 2.0f, e);
  EXPECT_GE(onBaseline, 0.0f);
  EXPECT_LE(onBaseline, 100.0f);
}

TEST(MathUtil, NormalDistributionPdf) {
  EXPECT_FLOAT_EQ(MathUtil::calculateNormalDistributionPdf(0, 0, 1), 1.0f / 2.5066283f);
  // One standard deviation from the mean: exp(-0.5) / (2 * 2.5066) = 0.12099. The arguments are
  // value, mean and deviation, in that order.
  EXPECT_NEAR(MathUtil::calculateNormalDistributionPdf(3.0f, 1.0f, 2.0f), 0.12098536f, 1e-7f);
  EXPECT_EQ(MathUtil::calculateNormalDistributionPdf(-1.0f, 2.0f, 0.5f),
            MathUtil::calculateNormalDistributionPdf(5.0f, 2.0f, 0.5f));
}

TEST(MathUtil, PlaneThroughThreePoints) {
  const Eigen::Vector4f p = MathUtil::plane(Eigen::Vector4f(1, 0, 0, 1), Eigen::Vector4f(0, 1, 0, 1),
                                            Eigen::Vector4f(0, 0, 1, 1));
  // A plane is defined up to scale, so it is divided by its first coefficient before the
  // comparison with x + y + z - 1 = 0.
  ASSERT_NE(p(0), 0.0f);
  EXPECT_LT((p / p(0) - Eigen::Vector4f(1, 1, 1, -1)).norm(), 1e-6f);

  const Eigen::Vector4f q1(0.3f, -2.0f, 4.0f, 1.0f), q2(1.5f, 0.2f, 3.0f, 1.0f), q3(-1.0f, 1.0f, 6.0f, 1.0f);
  const Eigen::Vector4f q = MathUtil::plane(q1, q2, q3);
  // Dividing by the length of the normal turns the product into a distance from the plane.
  for (const Eigen::Vector4f& point : {q1, q2, q3}) EXPECT_NEAR(q.dot(point) / q.head<3>().norm(), 0.0f, 1e-5f);
}

TEST(MathUtil, PlaneFitToNoisyPoints) {
  // Points of the plane n . x = 2 (n unit) with Gaussian noise along n.
  const Eigen::Vector3f n = Eigen::Vector3f(1.0f, -2.0f, 3.0f).normalized();
  const Eigen::Vector3f u = n.unitOrthogonal();
  const Eigen::Vector3f v = n.cross(u);
  std::mt19937 engine(Configuration::Global::RANDOM_SEED);
  std::uniform_real_distribution<float> spread(-5.0f, 5.0f);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  const int count = 200;
  Eigen::MatrixXf P(count, 4);
  for (int i = 0; i < count; ++i) {
    const Eigen::Vector3f x = 2.0f * n + spread(engine) * u + spread(engine) * v + noise(engine) * n;
    // Each row is a homogeneous point, and the trailing 1 carries the offset of the plane.
    P.row(i) << x.transpose(), 1.0f;
  }
  Eigen::Vector4f plane = MathUtil::plane(P);
  // The fit returns a vector whose four coefficients together have unit length. To read the offset
  // as a distance, it must be rescaled by the normal alone; the sign is free and is matched to n.
  // The plane n . x = 2 then has -2 as its last coefficient.
  EXPECT_NEAR(plane.norm(), 1.0f, 1e-5f);
  plane /= plane.head<3>().norm();
  if (plane.head<3>().dot(n) < 0) plane = -plane;
  EXPECT_LT((plane.head<3>() - n).norm(), 5e-3f);
  EXPECT_NEAR(plane(3), -2.0f, 5e-3f);

  // Exactly four coplanar points.
  Eigen::MatrixXf four(4, 4);
  four << 0, 0, 1, 1,
          1, 0, 1, 1,
          0, 1, 1, 1,
          1, 1, 1, 1;
  const Eigen::Vector4f z1 = MathUtil::plane(four);
  EXPECT_LT((z1 / z1(2) - Eigen::Vector4f(0, 0, 1, -1)).norm(), 1e-5f);
}

TEST(MathUtil, Conversions) {
  Eigen::Matrix3f mf;
  mf << 1.5f, 2, 3, 4, 5, 6, 7, 8, 9.25f;
  Eigen::Matrix3d md;
  // The destination comes first in these converters. Float to double is exact, and so is the way
  // back for values that came from float.
  MathUtil::convertMatrix3fToMatrix3d(md, mf);
  EXPECT_EQ(md, mf.cast<double>());
  Eigen::Matrix3f mf2;
  MathUtil::convertMatrix3dToMatrix3f(mf2, md);
  EXPECT_EQ(mf2, mf);

  Eigen::Vector3d vd;
  MathUtil::convertVector3fToVector3d(vd, Eigen::Vector3f(1, -2, 0.5f));
  EXPECT_EQ(vd, Eigen::Vector3d(1, -2, 0.5));
  Eigen::Vector3f vf;
  MathUtil::convertVector3dToVector3f(vf, vd);
  EXPECT_EQ(vf, Eigen::Vector3f(1, -2, 0.5f));

  const Eigen::Quaternionf qf(0.5f, -0.5f, 0.5f, 0.5f);  // w, x, y, z
  Eigen::Quaterniond qd;
  MathUtil::convertQuaternion3fToQuaternion3d(qd, qf);
  // coeffs() holds x, y, z, w, whereas the constructor takes w first.
  EXPECT_EQ(qd.coeffs(), Eigen::Vector4d(-0.5, 0.5, 0.5, 0.5));
  Eigen::Quaternionf qf2;
  MathUtil::convertQuaternion3dToQuaternion3f(qf2, qd);
  EXPECT_EQ(qf2.coeffs(), qf.coeffs());

  // Dynamic vectors: as many as the destination has, no resize.
  Eigen::VectorXf src(5);
  src << 1, 2, 3, 4, 5;
  Eigen::VectorXd dst = Eigen::VectorXd::Constant(3, -1.0);
  MathUtil::convertVectorXfToVectorXd(dst, src);
  EXPECT_EQ(dst, Eigen::Vector3d(1, 2, 3));
  Eigen::VectorXf back = Eigen::VectorXf::Zero(2);
  MathUtil::convertVectorXdToVectorXf(back, dst);
  EXPECT_EQ(back, Eigen::Vector2f(1, 2));
  // A short source fills only what it has.
  Eigen::VectorXd longer = Eigen::VectorXd::Constant(4, 7.0);
  MathUtil::convertVectorXfToVectorXd(longer, Eigen::VectorXf::Ones(2));
  EXPECT_EQ(longer, Eigen::Vector4d(1, 1, 7, 7));
}

TEST(MathUtil, MaxNorm) {
  EXPECT_EQ(MathUtil::maxNorm(Eigen::Vector2f(-3, 2)), 3.0f);
  // An empty vector gives -1, which no real norm can be.
  EXPECT_EQ(MathUtil::maxNorm(Eigen::VectorXf()), -1.0f);
  EXPECT_EQ(MathUtil::maxNormd(Eigen::Vector3d(0.5, -0.25, 0.75)), 0.75);
  EXPECT_EQ(MathUtil::maxNormd(Eigen::VectorXd()), -1.0);
}

TEST(MathUtil, MedianIsUpperMiddleElement) {
  std::vector<float> odd = {3, 1, 2};
  EXPECT_EQ(MathUtil::getMedian(odd), 2.0f);
  std::vector<float> even = {4, 1, 3, 2};
  // Sorted, this is 1, 2, 3, 4, and index 4 / 2 = 2 holds 3. The two middle values are not
  // averaged to 2.5.
  EXPECT_EQ(MathUtil::getMedian(even), 3.0f);
  std::vector<float> empty;
  // Empty input gives 0, which a caller cannot tell from a true median of 0.
  EXPECT_EQ(MathUtil::getMedian(empty), 0.0f);
  std::vector<double> evenD = {10, -1, 7, 3, 5, 2};
  EXPECT_EQ(MathUtil::getMediand(evenD), 5.0);
  std::vector<double> emptyD;
  EXPECT_EQ(MathUtil::getMediand(emptyD), 0.0);
  std::vector<double> one = {4.5};
  EXPECT_EQ(MathUtil::getMediand(one), 4.5);
}

}  // namespace
}  // namespace orvexAR
