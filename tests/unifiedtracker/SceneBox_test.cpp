#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/SceneBox.h"

#include <Eigen/Geometry>

#include <cmath>
#include <limits>
#include <vector>

namespace orvexAR {
namespace {

/// Eight points (i, i, 2 i): z median 8, spread 6; the four with the
/// largest y (4 to 7) give x median 6 and spread 2.
std::vector<Eigen::Vector3f> staircase() {
  std::vector<Eigen::Vector3f> points;
  for (int i = 0; i < 8; ++i) points.emplace_back(float(i), float(i), float(2 * i));
  return points;
}

TEST(SceneBox, FitsHandMadePointSets) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Eigen::Vector3f> points;
    Eigen::Vector3f size;
    Eigen::Vector3f centre;   ///< with the lift
    float unliftedY;
  };
  std::vector<Eigen::Vector3f> withNan = staircase();
  withNan.insert(withNan.begin() + 3, Eigen::Vector3f(nan, 1.0f, 1.0f));
  withNan.emplace_back(2.0f, std::numeric_limits<float>::infinity(), 0.0f);
  const std::vector<Case> cases = {
      {"staircase", staircase(), {8, 8, 15}, {6, 6 + 0.3f * 8, 8}, 6},
      {"one point", {{1, 2, 3}}, {0, 0, 0}, {1, 2, 3}, 2},
      // Every distance to the top is 0: no point lies below the median.
      {"same y", {{0, 5, 0}, {1, 5, 1}, {2, 5, 2}, {3, 5, 3}}, {8, 8, 5}, {2, 5 + 0.3f * 8, 2}, 5},
      {"a NaN and an infinite point", withNan, {8, 8, 15}, {6, 6 + 0.3f * 8, 8}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool lifted : {true, false}) {
      SceneBox box;
      ASSERT_TRUE(fitSceneBox(c.points, lifted, box));
      EXPECT_TRUE(box.size.isApprox(c.size, 1e-6f) || (c.size.isZero() && box.size.isZero())) << box.size.transpose();
      const Eigen::Vector3f centre(c.centre.x(), lifted ? c.centre.y() : c.unliftedY, c.centre.z());
      EXPECT_TRUE(box.centre.isApprox(centre, 1e-6f)) << box.centre.transpose();
    }
  }
}

TEST(SceneBox, NoFinitePointLeavesTheBox) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const std::vector<Eigen::Vector3f>& points :
       {std::vector<Eigen::Vector3f>{}, std::vector<Eigen::Vector3f>{{nan, 0, 0}, {0, nan, 0}}}) {
    SceneBox box;
    EXPECT_FALSE(fitSceneBox(points, true, box));
    EXPECT_EQ(box.centre, Eigen::Vector3f::Zero());
    EXPECT_EQ(box.size, Eigen::Vector3f::Ones());
  }
}

/// The nine floats, column by column, of A.
std::vector<float> columns(const Eigen::Matrix3f& A) {
  std::vector<float> out;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) out.push_back(A(i, j));
  }
  return out;
}

/// The attitude whose device rotation P1 A P2 is Q (P1 and P2 are their
/// own inverses).
Eigen::Matrix3f attitudeFor(const Eigen::Matrix3f& Q) {
  Eigen::Matrix3f P1;
  P1 << 0, -1, 0, -1, 0, 0, 0, 0, -1;
  Eigen::Matrix3f P2;
  P2 << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  return P1 * Q * P2;
}

// The box frame keeps the device's vertical and turns its y axis into the
// horizontal plane (G(1, 1) = 0); a device axis along the vertical needs no
// turn and gives no NaN.
TEST(SceneBox, GravityFrameTurnsAboutTheVertical) {
  struct Case {
    const char* name;
    Eigen::Matrix3f Q;
    bool turned;
  };
  Eigen::Matrix3f vertical;  // device y axis along the vertical: Q(1, 0) = Q(1, 1) = 0
  vertical << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  const std::vector<Case> cases = {
      {"level", Eigen::Matrix3f::Identity(), true},
      {"tilted", Eigen::AngleAxisf(0.4f, Eigen::Vector3f(0.3f, 0.8f, 0.5f).normalized()).toRotationMatrix(), true},
      {"device axis vertical", vertical, false},
      {"device axis vertical, upside down", vertical.transpose(), false},
      {"nearly vertical", Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitX()).toRotationMatrix(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> attitude = columns(attitudeFor(c.Q));
    Eigen::Matrix3f Q;
    ASSERT_TRUE(deviceRotation(attitude.data(), Q));
    EXPECT_TRUE(Q.isApprox(c.Q, 1e-5f));
    SE3 Tg;
    ASSERT_TRUE(gravityBoxFrame(attitude.data(), 2.0f, Tg));
    const Eigen::Matrix3f& G = Tg.getRotation().getMatrix();
    ASSERT_TRUE(G.allFinite());
    EXPECT_NEAR(G(1, 1), 0.0f, 1e-5f);
    EXPECT_TRUE((G * G.transpose()).isIdentity(1e-5f));
    // A turn about z keeps the third column.
    EXPECT_TRUE(G.col(2).isApprox(Q.col(2), 1e-5f));
    if (!c.turned) {
      EXPECT_EQ(G, Q);
    }
    EXPECT_TRUE(Tg.getTranslation().isApprox(Eigen::Vector3f(0.0f, 0.0f, 1.6f)));
  }
}

TEST(SceneBox, NonFiniteSampleGivesNoFrame) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> attitude = columns(Eigen::Matrix3f::Identity());
  SE3 Tg;
  Tg.setTranslation(Eigen::Vector3f(1, 2, 3));
  EXPECT_FALSE(gravityBoxFrame(attitude.data(), nan, Tg));
  attitude[4] = nan;
  EXPECT_FALSE(gravityBoxFrame(attitude.data(), 2.0f, Tg));
  EXPECT_FALSE(gravityBoxFrame(nullptr, 2.0f, Tg));
  EXPECT_EQ(Tg.getTranslation(), Eigen::Vector3f(1, 2, 3));
}

}  // namespace
}  // namespace orvexAR
