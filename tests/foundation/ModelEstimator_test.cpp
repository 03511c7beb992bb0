// Homography from point correspondences: the exact four-point model, the
// plausibility test, minimum counts, PROSAC pools, the refit, the pose of a
// plane homography, and the sampling loop beside cv::findHomography.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/estimation/ModelEstimator.h"

namespace orvexAR {
namespace {

// The last row adds mild perspective. Over a 640 x 480 image the divisor 1 + 2e-4 x - 1e-4 y stays
// between 0.952 and 1.128, so no test point comes near infinity.
Eigen::Matrix3f knownHomography() {
  Eigen::Matrix3f H;
  H << 1.2f, 0.1f, 30.0f, -0.05f, 0.9f, -12.0f, 2e-4f, -1e-4f, 1.0f;
  return H;
}

// A point (x1, y1) of the first image and its match (x2, y2) in the second.
struct Pair {
  float x1, y1, x2, y2;
};

// n correspondences of H over a 640 x 480 image, in general position.
std::vector<Pair> exactPairs(const Eigen::Matrix3f& H, int n, std::mt19937& rng) {
  std::uniform_real_distribution<float> ux(0, 640), uy(0, 480);
  std::vector<Pair> pairs;
  for (int i = 0; i < n; ++i) {
    Pair p{ux(rng), uy(rng), 0, 0};
    ModelEstimator::transform_point(H, p.x1, p.y1, p.x2, p.y2);
    pairs.push_back(p);
  }
  return pairs;
}

// Largest distance in pixels between the two mappings over a 9 x 9 grid of the image. Comparing
// mapped points makes the result independent of the scale of either matrix.
double maxTransferError(const Eigen::Matrix3f& A, const Eigen::Matrix3f& B) {
  double worst = 0;
  for (float y = 0; y <= 480; y += 60)
    for (float x = 0; x <= 640; x += 80) {
      float ua, va, ub, vb;
      ModelEstimator::transform_point(A, x, y, ua, va);
      ModelEstimator::transform_point(B, x, y, ub, vb);
      worst = std::max(worst, double(std::hypot(ua - ub, va - vb)));
    }
  return worst;
}

TEST(ModelEstimator, MinimumCorrespondenceCount) {
  std::mt19937 rng(1);
  const auto pairs = exactPairs(knownHomography(), 10, rng);
  ModelEstimator est;
  est.reset_correspondences(10);
  for (int i = 0; i < 9; ++i) est.add_correspondence(pairs[i].x1, pairs[i].y1, pairs[i].x2, pairs[i].y2);
  // Nine correspondences are one too few: the result is 0 and the model stays the identity. The
  // tenth, added below, is enough, and the return value is then the number of inliers.
  EXPECT_EQ(est.ransac(1.0f, 100, 0.99f, false), 0);
  EXPECT_EQ(est.getModel(), Eigen::Matrix3f::Identity());

  est.add_correspondence(pairs[9].x1, pairs[9].y1, pairs[9].x2, pairs[9].y2);
  EXPECT_EQ(est.ransac(1.0f, 100, 0.99f, false), 10);
  const Eigen::Matrix3f H = est.getModel();
  EXPECT_LT(maxTransferError(H, knownHomography()), 0.05);
  // Entries are compared directly, so the model has to come back scaled like the known matrix,
  // with 1 in the last place. The tolerance grows with the entry: about 0.062 for the 30.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(H(r, c), knownHomography()(r, c), 2e-3f * (1 + std::abs(H(r, c))));
}

TEST(ModelEstimator, FourPointHomographiesAreExact) {
  const float p[2] = {10, 20}, q[2] = {12, 80}, r[2] = {95, 70}, s[2] = {90, 15};
  // The result maps the unit square to the four points, taken around the square in the order (0,
  // 0), (0, 1), (1, 1), (1, 0).
  const Eigen::Matrix3f G = ModelEstimator::homography_from_4pt(p, q, r, s);
  const float* corners[4] = {p, q, r, s};
  const float unit[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (int i = 0; i < 4; ++i) {
    float u, v;
    ModelEstimator::transform_point(G, unit[i][0], unit[i][1], u, v);
    EXPECT_NEAR(u, corners[i][0], 1e-3f);
    EXPECT_NEAR(v, corners[i][1], 1e-3f);
  }
  EXPECT_EQ(G(2, 2), 1.0f);

  const float A2[2] = {-3, 4}, B2[2] = {1, 9}, C2[2] = {8, 7}, D2[2] = {6, -1};
  Eigen::Matrix3f H;
  // Four source points come first, then their four targets in the same order, then the output.
  ModelEstimator::homography_from_4corresp(p, q, r, s, A2, B2, C2, D2, H);
  const float* to[4] = {A2, B2, C2, D2};
  for (int i = 0; i < 4; ++i) {
    float u, v;
    ModelEstimator::transform_point(H, corners[i][0], corners[i][1], u, v);
    EXPECT_NEAR(u, to[i][0], 1e-3f);
    EXPECT_NEAR(v, to[i][1], 1e-3f);
  }
}

TEST(ModelEstimator, DegenerateSamplesAreNeverKept) {
  // Three collinear first points, or a duplicate: no finite model.
  const float a[2] = {0, 0}, b[2] = {1, 1}, c[2] = {2, 2}, d[2] = {0, 3};
  const float A[2] = {5, 1}, B[2] = {6, 3}, C[2] = {9, 2}, D[2] = {4, 7};
  Eigen::Matrix3f H;
  ModelEstimator::homography_from_4corresp(a, b, c, d, A, B, C, D, H);
  // A degenerate sample shows up as infinite or NaN entries, so a model has to be tested before
  // use.
  EXPECT_FALSE(H.allFinite());
  ModelEstimator::homography_from_4corresp(a, a, c, d, A, B, C, D, H);
  EXPECT_FALSE(H.allFinite());

  // Correspondences all on one line give no acceptable model.
  ModelEstimator est;
  est.reset_correspondences(30);
  // The first points lie on y = 2x, the second on y = 2x - 7. Thirty pairs are well above the
  // minimum count, so the 0 below comes from the lack of a usable model.
  for (int i = 0; i < 30; ++i) est.add_correspondence(float(i), float(2 * i), float(i + 3), float(2 * i - 1));
  EXPECT_EQ(est.ransac(2.0f, 200, 0.99f, false), 0);
}

TEST(ModelEstimator, PlausibilityTest) {
  struct Case {
    float scale;
    bool nice;
  };
  ModelEstimator est;
  for (const Case c : {Case{1.0f, true}, Case{4.0f, true}, Case{4.01f, false}, Case{5.0f, false},
                       Case{0.1f, true}, Case{0.099f, false}}) {
    // getModel gives write access, which lets the test plant a model. The accepted scales run from
    // 0.1 to 4, with both ends included.
    est.getModel() = Eigen::Vector3f(c.scale, c.scale, 1).asDiagonal();
    EXPECT_EQ(est.nice_homography(), c.nice) << c.scale;
  }
  est.getModel() << 1, 0, 0, 0, 5, 0, 0, 0, 1;  // one column out of range
  EXPECT_FALSE(est.nice_homography());
}

TEST(ModelEstimator, ProsacPoolsGrowFromTheTenBest) {
  ModelEstimator est(3);
  const int n = 25;
  est.reset_correspondences(n);
  // The last argument is a score where lower is better: index 24 has 76, index 15 has 85.
  for (int i = 0; i < n; ++i) est.add_correspondence(0, 0, 0, 0, float(100 - i));  // best: 15..24
  // Sorting has to come before drawing, because a pool of size k is the last k places of the
  // sorted order. For k = 10 that means indices 15 to 24, for k = 25 all of them.
  est.sort_correspondences();
  for (int k = 10; k <= n; ++k) {
    for (int draw = 0; draw < 20; ++draw) {
      int i[4];
      est.get_4_prosac_indices(k, i[0], i[1], i[2], i[3]);
      for (int a = 0; a < 4; ++a) {
        EXPECT_GE(i[a], n - k);
        // Four different correspondences are needed, since a repeated one leaves the homography
        // undetermined.
        for (int b = a + 1; b < 4; ++b) EXPECT_NE(i[a], i[b]);
      }
    }
  }
}

TEST(ModelEstimator, RefitNeedsFiveInliers) {
  std::mt19937 rng(4);
  const auto pairs = exactPairs(knownHomography(), 12, rng);
  ModelEstimator est;
  est.reset_correspondences(12);
  for (const Pair& p : pairs) est.add_correspondence(p.x1, p.y1, p.x2, p.y2);
  est.normalize();
  // The flags are set by hand here in place of a ransac run, with one flag per correspondence.
  est.getInliers().assign(12, false);
  for (int i = 0; i < 4; ++i) est.getInliers()[i] = true;
  EXPECT_FALSE(est.estimate_from_inliers());
  // A refused refit leaves the model as it was.
  EXPECT_EQ(est.getModel(), Eigen::Matrix3f::Identity());
  est.getInliers()[4] = true;
  EXPECT_TRUE(est.estimate_from_inliers());
  // The error is measured in pixels, so the refit has to undo the normalisation in the model it
  // stores.
  EXPECT_LT(maxTransferError(est.getModel(), knownHomography()), 0.05);
}

TEST(ModelEstimator, PoseOfPlaneHomography) {
  ModelEstimator est;
  est.getModel().setIdentity();
  est.estimatePose();
  EXPECT_TRUE(est.getPose().getRotation().getMatrix().isApprox(Eigen::Matrix3f::Identity()));
  // For the identity, r3 + t = (0, 0, 1) and r3 is already (0, 0, 1), which leaves t = 0.
  EXPECT_LT(est.getPose().getTranslation().norm(), 1e-6f);

  // (x, y, 1) maps to x r1 + y r2 + r3 + t, up to scale.
  const Eigen::Matrix3f R = Eigen::AngleAxisf(0.3f, Eigen::Vector3f(0.2f, -0.5f, 0.8f).normalized()).toRotationMatrix();
  const Eigen::Vector3f t(0.1f, -0.2f, 0.5f);
  Eigen::Matrix3f H;
  H.col(0) = R.col(0);
  H.col(1) = R.col(1);
  H.col(2) = R.col(2) + t;
  // The factor 2.5 must drop out again; the unit length of the first two rotation columns is what
  // fixes the scale.
  est.getModel() = 2.5f * H;
  est.estimatePose();
  EXPECT_TRUE(est.getPose().getRotation().getMatrix().isApprox(R, 1e-5f));
  EXPECT_LT((est.getPose().getTranslation() - t).norm(), 1e-5f);
}

// One setting of the comparison: the share of wrong matches, and whether samples are drawn by
// score.
struct OutlierCase {
  double outlierRatio;
  bool prosac;
};

class HomographyRansacOutliers : public ::testing::TestWithParam<OutlierCase> {};

TEST_P(HomographyRansacOutliers, MatchesFindHomography) {
  const OutlierCase oc = GetParam();
  std::mt19937 rng(17);
  const int n = 200;
  std::uniform_real_distribution<float> ux(0, 640), uy(0, 480), u01(0, 1);
  std::normal_distribution<float> noise(0, 0.5f);
  for (int trial = 0; trial < 3; ++trial) {
    auto pairs = exactPairs(knownHomography(), n, rng);
    std::vector<bool> outlier(n);
    ModelEstimator est(50 + trial);
    est.reset_correspondences(n);
    std::vector<cv::Point2f> src, dst;
    for (int i = 0; i < n; ++i) {
      outlier[i] = u01(rng) < oc.outlierRatio;
      Pair& p = pairs[i];
      if (outlier[i]) {
        // A random target can land close to the true one by chance, one reason why the checks
        // below allow some misjudged pairs.
        p.x2 = ux(rng);
        p.y2 = uy(rng);
      } else {
        p.x2 += noise(rng);
        p.y2 += noise(rng);
      }
      // Good pairs score 10 to 50 and outliers 30 to 70. The ranges overlap, so the best-ranked
      // pool favours good pairs without giving the answer away.
      est.add_correspondence(p.x1, p.y1, p.x2, p.y2, (outlier[i] ? 30.0f : 10.0f) + 40.0f * u01(rng));
      src.emplace_back(p.x1, p.y1);
      dst.emplace_back(p.x2, p.y2);
    }
    const double w = 1.0 - oc.outlierRatio;
    // A sample of four is free of outliers with probability w^4. The quotient is the number of
    // draws that leaves a 0.001 chance of missing such a sample, and it is doubled as a margin.
    // For w = 0.5 this is 108 * 2 = 216, for w = 0.7 it is 26 * 2 = 52.
    const int budget = int(std::ceil(std::log(0.001) / std::log(1 - std::pow(w, 4)))) * 2;
    const int found = est.ransac(3.0f, budget, 0.999f, oc.prosac);
    cv::Mat mask;
    const cv::Mat Hcv = cv::findHomography(src, dst, cv::RANSAC, 3.0, mask, 2000, 0.999);
    ASSERT_FALSE(Hcv.empty());
    Eigen::Matrix3f Hc;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) Hc(r, c) = float(Hcv.at<double>(r, c) / Hcv.at<double>(2, 2));

    int trueInliers = 0, wrong = 0;
    for (int i = 0; i < n; ++i) {
      trueInliers += outlier[i] ? 0 : 1;
      // A pair counts as wrong when its inlier flag equals its outlier flag. The flags therefore
      // have to follow the order of adding, also in the PROSAC run that ranks by score.
      wrong += est.getInliers()[size_t(i)] == outlier[i] ? 1 : 0;
    }
    EXPECT_GE(found, trueInliers * 95 / 100) << "trial " << trial;
    EXPECT_LE(wrong, n / 25);
    EXPECT_LT(maxTransferError(est.getModel(), knownHomography()), 1.5);
    EXPECT_LT(maxTransferError(est.getModel(), Hc), 1.5);
    // With 200 pairs, the two inlier counts may differ by 200 / 25 = 8.
    EXPECT_NEAR(found, cv::countNonZero(mask), n / 25);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, HomographyRansacOutliers,
                         ::testing::Values(OutlierCase{0.3, false}, OutlierCase{0.5, false}, OutlierCase{0.5, true}));

}  // namespace
}  // namespace orvexAR
