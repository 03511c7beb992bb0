/*
 * Checks a plane a*x + b*y + c*z + d = 0 whose point distance is scaled by a cached inverse normal
 * length. The coefficients are set first and setDenom then refreshes that cache, so distance and
 * isOnPlane give metric answers only after both steps.
 */
#include "foundation/geometry/Plane.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/Configuration.h"
#include "foundation/geometry/MathUtil.h"

namespace orvexAR {
namespace {

TEST(Plane, NewPlane) {
  Plane plane;
  EXPECT_EQ(plane.planeId, -1);
  EXPECT_EQ(plane.invNorm, 0.0f);
  EXPECT_TRUE(plane.memberPoints.empty());
  EXPECT_EQ(plane.planeFrame.getMatrix(), Eigen::Matrix4f::Identity());
  EXPECT_FALSE(plane.confirmed);
  // Before setDenom every point lies on it for a positive tolerance.
  plane.c = 1.0f;
  // The plane is z = 1 and the point lies 99 away, yet the zero invNorm turns the distance into 0.
  plane.d = -1.0f;
  EXPECT_EQ(plane.distance(3.0f, 4.0f, 100.0f), 0.0f);
  EXPECT_TRUE(plane.isOnPlane(3.0f, 4.0f, 100.0f, 1e-3f));
  EXPECT_FALSE(plane.isOnPlane(3.0f, 4.0f, 100.0f, 0.0f));
}

TEST(Plane, DistanceAndStrictTolerance) {
  Plane plane;
  plane.a = 0.0f;
  plane.b = 0.0f;
  plane.c = 2.0f;
  plane.d = -2.0f;
  plane.setDenom();
  EXPECT_EQ(plane.invNorm, 0.5f);
  EXPECT_EQ(plane.distance(5, 5, 3), 2.0f);
  EXPECT_EQ(plane.distance(5, 5, -1), 2.0f);
  // At z = 1.5 the distance is |2 * 1.5 - 2| * 0.5 = 0.5, equal to the tolerance and therefore off
  // the plane; z = 1.4 gives 0.4.
  EXPECT_FALSE(plane.isOnPlane(5, 5, 1.5f, 0.5f));
  EXPECT_TRUE(plane.isOnPlane(5, 5, 1.4f, 0.5f));
}

TEST(Plane, FittedPlaneSeparatesPoints) {
  // Fit to noisy points of the plane x + y + z = 3, then classify.
  const Eigen::Vector3f n = Eigen::Vector3f(1, 1, 1).normalized();
  const Eigen::Vector3f u = n.unitOrthogonal();
  const Eigen::Vector3f v = n.cross(u);
  std::mt19937 engine(Configuration::Global::RANDOM_SEED);
  std::uniform_real_distribution<float> spread(-3.0f, 3.0f);
  std::normal_distribution<float> noise(0.0f, 0.005f);
  Eigen::MatrixXf P(60, 4);
  for (int i = 0; i < P.rows(); ++i) {
    // sqrt(3) * n is the point (1, 1, 1), which satisfies x + y + z = 3.
    const Eigen::Vector3f x = std::sqrt(3.0f) * n + spread(engine) * u + spread(engine) * v + noise(engine) * n;
    P.row(i) << x.transpose(), 1.0f;
  }
  const Eigen::Vector4f fit = MathUtil::plane(P);
  Plane plane;
  plane.a = fit(0);
  plane.b = fit(1);
  plane.c = fit(2);
  plane.d = fit(3);
  plane.setDenom();
  EXPECT_TRUE(plane.isOnPlane(1.0f, 1.0f, 1.0f, 0.01f));
  EXPECT_TRUE(plane.isOnPlane(3.0f, 0.0f, 0.0f, 0.05f));
  EXPECT_NEAR(plane.distance(2.0f, 2.0f, 2.0f), std::sqrt(3.0f), 0.01f);
  // The point is 0.3 / sqrt(3), about 0.17, from the plane.
  EXPECT_FALSE(plane.isOnPlane(1.1f, 1.1f, 1.1f, 0.1f));
}

}  // namespace
}  // namespace orvexAR
