#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/Seed.h"
#include "Tracker/UnifiedTracker/kvMea.h"

#include <opencv2/calib3d.hpp>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace orvexAR {
namespace {

struct SeedFields {
  float a, b, mu, sigma2, z_range;
};

SeedFields fieldsOf(const Seed& s) { return {s.a, s.b, s.mu, s.sigma2, s.z_range}; }

void expectSameFields(const Seed& s, const SeedFields& f) {
  EXPECT_EQ(s.a, f.a);
  EXPECT_EQ(s.b, f.b);
  EXPECT_EQ(s.mu, f.mu);
  EXPECT_EQ(s.sigma2, f.sigma2);
  EXPECT_EQ(s.z_range, f.z_range);
}

TEST(Seed, StartsFromTheDepthsOfItsKeyframe) {
  const int id = Seed::seed_counter;
  const Seed seed(nullptr, 2.0f, 0.25f);
  EXPECT_EQ(seed.id, id);
  EXPECT_EQ(Seed::seed_counter, id + 1);
  EXPECT_EQ(seed.batchId, Seed::batch_counter);
  EXPECT_EQ(seed.a, 10.0f);
  EXPECT_EQ(seed.b, 10.0f);
  EXPECT_FLOAT_EQ(seed.mu, 0.5f);
  EXPECT_FLOAT_EQ(seed.z_range, 4.0f);
  EXPECT_FLOAT_EQ(seed.sigma2, 16.0f / 36.0f);
  EXPECT_FALSE(seed.overlappedSearch);
}

// Inverse depths from N(1/z, tau^2) with a fifth of uniform outliers over
// the range: the mean settles on 1/z and the inlier ratio near 0.8.
TEST(Seed, UpdatesConvergeOnInliersAmongOutliers) {
  const float z = 1.6f;
  const float tau = 0.004f;
  Seed seed(nullptr, 2.5f, 0.5f);
  std::mt19937 rng(7);
  std::normal_distribution<float> inlier(1.0f / z, tau);
  std::uniform_real_distribution<float> outlier(0.0f, seed.z_range);
  std::bernoulli_distribution isInlier(0.8);
  for (int i = 0; i < 200; ++i) {
    const float x = isInlier(rng) ? inlier(rng) : outlier(rng);
    ASSERT_TRUE(updateSeed(x, tau * tau, seed));
  }
  EXPECT_NEAR(seed.mu, 1.0f / z, 0.01f / z);
  EXPECT_NEAR(seed.a / (seed.a + seed.b), 0.8f, 0.1f);
  EXPECT_LT(std::sqrt(seed.sigma2), seed.z_range / 100.0f);
}

// Without an outlier density worth the name the update is the product of
// the prior and measurement Gaussians.
TEST(Seed, WithAHugeRangeAnInlierUpdateIsTheGaussianProduct) {
  Seed seed(nullptr, 2.0f, 1.0f);
  seed.z_range = 1e30f;
  seed.mu = 0.5f;
  seed.sigma2 = 0.01f;
  const float x = 0.52f;
  const float tau2 = 0.0004f;
  const double s2 = 1.0 / (1.0 / 0.01 + 1.0 / double(tau2));
  const double g = s2 * (0.5 / 0.01 + double(x) / double(tau2));
  ASSERT_TRUE(updateSeed(x, tau2, seed));
  EXPECT_NEAR(seed.mu, g, 4.0 * FLT_EPSILON * g);
  // sigma2 comes out of (s2 + g^2) - g^2 in float.
  EXPECT_NEAR(seed.sigma2, s2, 4.0 * FLT_EPSILON * (s2 + g * g));
}

TEST(Seed, UnusableDeviationsChangeNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float sigma2;
    float tau2;
  };
  const Case cases[] = {
      {"seed variance NaN", nan, 0.01f}, {"tau2 NaN", 0.01f, nan},    {"tau2 zero", 0.01f, 0.0f},
      {"tau2 negative", 0.01f, -0.01f},  {"tau2 infinite", 0.01f, inf}, {"sum negative", -1.0f, 0.01f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seed seed(nullptr, 2.0f, 1.0f);
    seed.sigma2 = c.sigma2;
    const SeedFields before = fieldsOf(seed);
    EXPECT_FALSE(updateSeed(0.5f, c.tau2, seed));
    if (std::isnan(c.sigma2)) {
      EXPECT_TRUE(std::isnan(seed.sigma2));
      EXPECT_EQ(seed.mu, before.mu);
      EXPECT_EQ(seed.a, before.a);
      EXPECT_EQ(seed.b, before.b);
    } else {
      expectSameFields(seed, before);
    }
  }
}

/// Depth along the reference ray of the triangulation of ref pixel pr and
/// cur pixel pc, cur displaced by `centre` (ref coordinates) without turning.
double triangulatedDepth(const cv::Matx33d& K, const cv::Point2d& pr, const cv::Point2d& pc,
                         const Eigen::Vector3d& centre) {
  cv::Matx34d P0(K(0, 0), 0, K(0, 2), 0, 0, K(1, 1), K(1, 2), 0, 0, 0, 1, 0);
  cv::Matx34d P1 = P0;
  for (int r = 0; r < 3; ++r) {
    P1(r, 3) = -(K(r, 0) * centre.x() + K(r, 1) * centre.y() + K(r, 2) * centre.z());
  }
  cv::Mat X;
  cv::triangulatePoints(P0, P1, std::vector<cv::Point2d>{pr}, std::vector<cv::Point2d>{pc}, X);
  X.convertTo(X, CV_64F);
  const Eigen::Vector3d p(X.at<double>(0) / X.at<double>(3), X.at<double>(1) / X.at<double>(3),
                          X.at<double>(2) / X.at<double>(3));
  return p.norm();
}

// The depth error of one pixel equals what a triangulation gives for the
// match moved by a pixel along its epipolar line at the image centre.
TEST(Seed, TauMatchesATriangulationOffByOnePixel) {
  const double f = 640.0;
  const cv::Matx33d K(f, 0, 320, 0, f, 240, 0, 0, 1);
  const double e = 2.0 * std::atan(1.0 / (2.0 * f));
  struct Case {
    Eigen::Vector3d centre;  ///< cur's centre in ref coordinates
    Eigen::Vector3d point;   ///< the point in ref coordinates, at cur's image centre
  };
  const Case cases[] = {
      {{0.3, 0.0, 0.0}, {0.3, 0.0, 2.0}},
      {{0.0, -0.15, 0.0}, {0.0, -0.15, 1.2}},
      {{0.2, 0.1, 0.3}, {0.2, 0.1, 3.3}},
  };
  for (const Case& c : cases) {
    const Eigen::Vector3d fm = c.point.normalized();
    const double z = c.point.norm();
    const SE3d T_ref_cur(SO3d(), c.centre);
    const double tau = computeTau(T_ref_cur, fm, z, e);
    ASSERT_TRUE(std::isfinite(tau) && tau > 0.0);
    const cv::Point2d pr(320 + f * c.point.x() / c.point.z(), 240 + f * c.point.y() / c.point.z());
    // The epipolar line through the centre of cur runs along the image of
    // the baseline; one pixel farther from the epipole means a larger depth.
    const Eigen::Vector2d dir = Eigen::Vector2d(c.centre.x(), c.centre.y()).normalized();
    double best = 0.0;
    for (double sign : {-1.0, 1.0}) {
      const cv::Point2d pc(320 + sign * dir.x(), 240 + sign * dir.y());
      best = std::max(best, triangulatedDepth(K, pr, pc, c.centre) - z);
    }
    EXPECT_NEAR(tau, best, 0.01 * best);
  }
}

// Rays within a pixel of parallel give no usable error: fuseDepth leaves
// the seed as it was (the squared negative or infinite tau would pass as a
// wrong finite variance).
TEST(Seed, NearlyParallelRaysAreNotFused) {
  const double e = 2.0 * std::atan(1.0 / 1280.0);
  kvMea m{};
  struct Case {
    const char* name;
    Eigen::Vector3d bearing;
    Eigen::Vector3d centre;
  };
  const Case cases[] = {
      {"along the baseline", Eigen::Vector3d(0.0, 0.0, 1.0), Eigen::Vector3d(0.0, 0.0, 0.5)},
      {"within a pixel", Eigen::Vector3d(0.0, 0.0, 1.0), Eigen::Vector3d(1e-5, 0.0, 0.5)},
      {"rounded past one", Eigen::Vector3d(0.3, 0.4, 0.5).normalized(),
       Eigen::Vector3d(0.3, 0.4, 0.5).normalized() * 0.7},
      {"no baseline", Eigen::Vector3d(0.0, 0.0, 1.0), Eigen::Vector3d::Zero()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.f() = c.bearing;
    Seed seed(&m, 2.0f, 1.0f);
    const SeedFields before = fieldsOf(seed);
    const SE3d T_ref_cur(SO3d(), c.centre);
    const double tau = computeTau(T_ref_cur, m.f(), 2.0, e);
    EXPECT_FALSE(std::isfinite(tau) && tau > 0.0) << tau;
    EXPECT_FALSE(fuseDepth(seed, T_ref_cur, 2.0, e));
    expectSameFields(seed, before);
  }
  // A good pair still fuses.
  m.f() = Eigen::Vector3d(0.0, 0.0, 1.0);
  Seed seed(&m, 2.0f, 1.0f);
  EXPECT_TRUE(fuseDepth(seed, SE3d(SO3d(), Eigen::Vector3d(0.3, 0.0, 0.0)), 2.0, e));
  EXPECT_LT(seed.sigma2, 1.0f / 36.0f);
}

}  // namespace
}  // namespace orvexAR
