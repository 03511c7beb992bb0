// Pose from three or more 2-D to 3-D correspondences: the minimal solvers
// against OpenCV's P3P on exact data, degenerate samples, the minimum count,
// the inlier rule, PROSAC's pools and the sampling loop under outliers.

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/estimation/P3PModelEstimator.h"

namespace orvexAR {
namespace {

// The pose maps world to camera, cam = R * X + t, the direction makeScene inverts to obtain its
// world points.
struct Pose {
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
};

struct Scene {
  Pose pose;
  std::vector<Eigen::Vector3d> world;
  std::vector<Eigen::Vector2d> image;  // unit plane
};

Pose randomPose(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  const Eigen::Vector3d w(u(rng), u(rng), u(rng));
  Pose p;
  // The vector w lies in a cube of half side 1, so the angle is at most 1.5 * sqrt(3), about 2.6
  // rad, and stays below a half turn.
  p.R = Eigen::AngleAxisd(w.norm() * 1.5, w.normalized()).toRotationMatrix();
  p.t = Eigen::Vector3d(u(rng), u(rng), u(rng)) * 2.0;
  return p;
}

// n points in front of the camera (depth 2..6, inside a 90 degree view).
Scene makeScene(std::mt19937& rng, int n) {
  Scene s;
  s.pose = randomPose(rng);
  std::uniform_real_distribution<double> u(-1, 1), depth(2, 6);
  for (int i = 0; i < n; ++i) {
    const double z = depth(rng);
    // Scaling the random x and y by z keeps x/z and y/z within -1..1 at any depth, so every point
    // has positive depth and a bounded image position.
    const Eigen::Vector3d cam(u(rng) * z, u(rng) * z, z);
    // This inverts cam = R * X + t; the transpose serves as the inverse because R is a rotation.
    s.world.push_back(s.pose.R.transpose() * (cam - s.pose.t));
    s.image.emplace_back(cam.x() / cam.z(), cam.y() / cam.z());
  }
  return s;
}

// Packs one correspondence as {x, y, X, Y, Z}, image point first, the layout the minimal solvers
// read and the order addCorrespondence takes. The cast to float rounds the data, so even
// noise-free scenes are met only to single precision.
std::vector<float> corr(const Scene& s, int i) {
  return {float(s.image[i].x()), float(s.image[i].y()), float(s.world[i].x()), float(s.world[i].y()),
          float(s.world[i].z())};
}

// Compares a row-major float pose with a reference. Rotation entries are held to tol directly,
// while the translation limit grows with its length: for tol 2e-3 and |t0| = 3 each component may
// differ by 8e-3.
bool samePose(const float R[9], const float t[3], const Eigen::Matrix3d& R0, const Eigen::Vector3d& t0, double tol) {
  for (int r = 0; r < 3; ++r) {
    if (std::abs(t[r] - t0(r)) > tol * (1 + t0.norm())) return false;
    for (int c = 0; c < 3; ++c)
      if (std::abs(R[r * 3 + c] - R0(r, c)) > tol) return false;
  }
  return true;
}

// A candidate that reprojects the three sample points and sees them in front.
bool isRealSolution(const float R[9], const float t[3], const Scene& s) {
  for (int i = 0; i < 3; ++i) {
    Eigen::Vector3d p;
    for (int r = 0; r < 3; ++r)
      p(r) = R[r * 3] * s.world[i].x() + R[r * 3 + 1] * s.world[i].y() + R[r * 3 + 2] * s.world[i].z() + t[r];
    // The negated test also turns away a candidate whose depth is NaN, which p.z() <= 0 would let
    // through.
    if (!(p.z() > 0)) return false;
    if ((p.head<2>() / p.z() - s.image[i]).norm() > 1e-3) return false;
  }
  return true;
}

TEST(P3PModelEstimator, MinimalSolversFindEveryOpenCvSolution) {
  std::mt19937 rng(7);
  P3PModelEstimator est;
  int trials = 0, sameCount = 0, gaoFound = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const Scene s = makeScene(rng, 4);
    std::vector<cv::Point3d> obj;
    std::vector<cv::Point2d> img;
    for (int i = 0; i < 4; ++i) {
      obj.emplace_back(s.world[i].x(), s.world[i].y(), s.world[i].z());
      img.emplace_back(s.image[i].x(), s.image[i].y());
    }
    std::vector<cv::Mat> rvecs, tvecs;
    // The image points already lie on the unit plane, so OpenCV gets an identity camera matrix and
    // no distortion.
    const int nCv = cv::solvePnPGeneric(obj, img, cv::Mat::eye(3, 3, CV_64F), cv::Mat(), rvecs, tvecs, false,
                                        cv::SOLVEPNP_P3P);
    const auto c0 = corr(s, 0), c1 = corr(s, 1), c2 = corr(s, 2);
    float Rk[4][9], tk[4][3], Rg[4][9], tg[4][3];
    // Kneip's solver reports four candidates for every usable sample, whether or not each is a
    // real pose, so the count alone says nothing about validity. ASSERT stops the test before the
    // loops below read all four slots.
    ASSERT_EQ(est.estimateByKneip(Rk, tk, c0.data(), c1.data(), c2.data()), 4);
    const int nGao = est.estimateByGao(Rg, tg, c0.data(), c1.data(), c2.data());

    // The true pose is among the candidates (Kneip's in double, Gao's in float).
    bool kneipTrue = false, gaoTrue = false;
    for (int k = 0; k < 4; ++k) kneipTrue |= samePose(Rk[k], tk[k], s.pose.R, s.pose.t, 2e-3);
    for (int k = 0; k < nGao; ++k) gaoTrue |= samePose(Rg[k], tg[k], s.pose.R, s.pose.t, 5e-2);
    EXPECT_TRUE(kneipTrue) << "trial " << trial;
    // A miss by Gao's solver is only counted here and judged over all trials, whereas a miss by
    // Kneip's fails at once.
    gaoFound += gaoTrue ? 1 : 0;

    // Every real solution OpenCV reports is one of ours.
    for (int j = 0; j < nCv; ++j) {
      cv::Matx33d Rcv;
      cv::Rodrigues(rvecs[j], Rcv);
      Eigen::Matrix3d R;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = Rcv(r, c);
      const Eigen::Vector3d t(tvecs[j].at<double>(0), tvecs[j].at<double>(1), tvecs[j].at<double>(2));
      bool found = false;
      // Candidates are matched by value, not by index, because the two solvers need not list their
      // solutions in the same order.
      for (int k = 0; k < 4; ++k) found |= samePose(Rk[k], tk[k], R, t, 5e-3);
      EXPECT_TRUE(found) << "trial " << trial << ": OpenCV solution " << j << " missing";
    }
    int nReal = 0;
    // Of the four candidates only those that reproject the sample with positive depth count, which
    // makes the number comparable with OpenCV's.
    for (int k = 0; k < 4; ++k) nReal += isRealSolution(Rk[k], tk[k], s) ? 1 : 0;
    ++trials;
    // With 200 trials the bounds after the loop come to 190 equal counts and 170 true poses found
    // by Gao's solver.
    sameCount += nReal == nCv ? 1 : 0;
  }
  // Near-double roots may split differently in the two solvers' rounding.
  EXPECT_GE(sameCount, trials * 95 / 100);
  // The second solver works in single precision throughout: near-double
  // roots of its quartic are sometimes lost.
  EXPECT_GE(gaoFound, trials * 85 / 100);
}

TEST(P3PModelEstimator, DegenerateSamplesGiveNoSolution) {
  P3PModelEstimator est;
  float R[4][9], t[4][3];
  // The world points (0,0,5), (1,1,5) and (2,2,5) share a line while the three image points do
  // not, so the solver has to detect the degeneracy from the world side.
  const float a[5] = {0.1f, 0.2f, 0, 0, 5}, b[5] = {0.2f, 0.1f, 1, 1, 5}, c[5] = {-0.1f, 0.3f, 2, 2, 5};
  EXPECT_EQ(est.estimateByKneip(R, t, a, b, c), 0);  // collinear
  EXPECT_EQ(est.estimateByKneip(R, t, a, a, b), 0);  // duplicate
  EXPECT_EQ(est.estimateByGao(R, t, a, a, b), 0);
}

TEST(P3PModelEstimator, FourteenCorrespondencesAreTooFew) {
  std::mt19937 rng(3);
  const Scene s = makeScene(rng, 15);
  P3PModelEstimator est;
  est.setCameraParameter(500, 500, 320, 240);
  // A pose far from identity makes it visible if the refused run resets or overwrites it.
  const SE3 before(SO3::exp(Eigen::Vector3f(0.1f, 0.2f, 0.3f)), Eigen::Vector3f(1, 2, 3));
  est.getPose() = before;
  est.reset(15);
  for (int i = 0; i < 14; ++i) {
    const auto c = corr(s, i);
    est.addCorrespondence(c[0], c[1], c[2], c[3], c[4], float(i));
  }
  // Fifteen were announced to reset but only fourteen added, so the minimum is judged by what was
  // added. A refused run returns 0, leaves the pose bit for bit as it was and reports no inliers.
  EXPECT_EQ(est.ransac(5, 30, 0.97f, true), 0);
  EXPECT_EQ(est.getPose().getTranslation(), before.getTranslation());
  EXPECT_EQ(est.getInlierCount(), 0);

  // No second reset takes place: the refused run must have kept the first fourteen, since adding
  // one more yields 15 inliers.
  const auto c = corr(s, 14);
  est.addCorrespondence(c[0], c[1], c[2], c[3], c[4], 14.0f);
  EXPECT_EQ(est.ransac(5, 30, 0.97f, true), 15);
  EXPECT_LT((est.getPose().getTranslation().cast<double>() - s.pose.t).norm(), 1e-3);
}

TEST(P3PModelEstimator, ExactCorrespondencesGiveThePose) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 10; ++trial) {
    const Scene s = makeScene(rng, 40);
    P3PModelEstimator est(100 + trial);
    est.setCameraParameter(500, 500, 320, 240);
    est.reset(40);
    for (int i = 0; i < 40; ++i) {
      const auto c = corr(s, i);
      // The scores repeat every seven points, so PROSAC's ordering has to cope with many ties.
      est.addCorrespondence(c[0], c[1], c[2], c[3], c[4], float(i % 7));
    }
    ASSERT_EQ(est.ransac(5, 30, 0.97f, true), 40);
    const SE3& pose = est.getPose();
    EXPECT_TRUE(pose.getRotation().getMatrix().cast<double>().isApprox(s.pose.R, 1e-3));
    EXPECT_LT((pose.getTranslation().cast<double>() - s.pose.t).norm(), 1e-3 * (1 + s.pose.t.norm()));
    // An inlier is marked with exactly 255, not merely with a nonzero value.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(est.getInliers()[i], 255);
  }
}

TEST(P3PModelEstimator, InlierRule) {
  P3PModelEstimator est;
  est.setCameraParameter(500, 400, 320, 240);
  est.reset(4);
  const float e = 0.02f;  // 10 px at fx = 500: squared limit 0.0004
  est.addCorrespondence(0.0f + e * 0.999f, 0, 0, 0, 1, 0);   // just inside
  est.addCorrespondence(0.0f + e * 1.001f, 0, 0, 0, 1, 0);   // just outside
  est.addCorrespondence(0.3f, -0.2f, -0.3f, 0.2f, -1, 0);     // behind the camera, projects right
  est.addCorrespondence(0.3f, -0.2f, 0.3f, -0.2f, 1, 0);      // exact
  const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0, 0, 0};
  // The three inliers are the first, third and fourth points: the rule looks at the reprojection
  // error alone, and a depth of -1 does not exclude a point.
  EXPECT_EQ(est.calculateInliers(R, t, 10.0f), 3);
}

TEST(P3PModelEstimator, ProsacPoolsGrowFromTheTenBest) {
  P3PModelEstimator est(5);
  est.setCameraParameter(500, 500, 320, 240);
  const int n = 30;
  est.reset(n);
  // Scores descending with the index: the best ten are indices 20..29.
  for (int i = 0; i < n; ++i) est.addCorrespondence(0, 0, float(i), 0, 1, float(n - i));
  // Pools are taken by rank, so the order must exist before the first draw. Lower scores rank
  // first: index 29 has score 1 and index 0 has score 30.
  est.sortCorrespondences();
  for (int range = 10; range <= n; ++range) {
    for (int draw = 0; draw < 20; ++draw) {
      int i0, i1, i2;
      est.get3RandomIndices(i0, i1, i2, range, true);
      // A repeated index would hand the minimal solver a duplicate point, a sample without a
      // solution.
      EXPECT_TRUE(i0 != i1 && i0 != i2 && i1 != i2);
      // The returned values are indices in order of addition, not ranks. Range 10 allows 20..29,
      // range 11 allows 19..29, and range 30 allows them all.
      for (int i : {i0, i1, i2}) EXPECT_GE(i, n - range) << "range " << range;
    }
  }
}

struct OutlierCase {
  double outlierRatio;
  bool prosac;
};

class P3PRansacOutliers : public ::testing::TestWithParam<OutlierCase> {};

TEST_P(P3PRansacOutliers, FindsThePose) {
  const OutlierCase oc = GetParam();
  std::mt19937 rng(21);
  const int n = 120;
  for (int trial = 0; trial < 5; ++trial) {
    const Scene s = makeScene(rng, n);
    std::uniform_real_distribution<double> u(-1, 1);
    // The noise is applied on the unit plane, hence the division by the focal length: 0.5 px
    // becomes 0.001. The 5 px inlier limit used below is ten times this deviation.
    std::normal_distribution<double> noise(0.0, 0.5 / 500.0);  // 0.5 px at fx = 500
    P3PModelEstimator est(1000 + trial);
    est.setCameraParameter(500, 500, 320, 240);
    est.reset(n);
    std::vector<bool> outlier(n);
    for (int i = 0; i < n; ++i) {
      // Outliers occupy the lowest indices: the first 36, 54 or 72 of 120 at ratios 0.3, 0.45 and
      // 0.6.
      outlier[i] = i < int(oc.outlierRatio * n);
      auto c = corr(s, i);
      if (outlier[i]) {
        // Only the image point is replaced; the world point stays, so the pair is wrong but both
        // halves look plausible.
        c[0] = float(u(rng));
        c[1] = float(u(rng));
      } else {
        c[0] += float(noise(rng));
        c[1] += float(noise(rng));
      }
      // Outliers tend to match worse, with overlap.
      const float score = float((outlier[i] ? 40 : 20) + 30 * (u(rng) + 1));
      // Inlier scores span 20 to 80 and outlier scores 40 to 100, so the best-ranked pools are
      // richer in inliers without being free of outliers.
      est.addCorrespondence(c[0], c[1], c[2], c[3], c[4], score);
    }
    // Budget for a 0.999 chance of an all-inlier sample at this rate.
    const double w = 1.0 - oc.outlierRatio;
    // A sample is all inliers with probability w^3. At ratio 0.6 that is 0.4^3 = 0.064, giving 105
    // draws and a doubled budget of 210; at ratio 0.3 it is 34.
    const int budget = int(std::ceil(std::log(0.001) / std::log(1 - w * w * w))) * 2;
    const int found = est.ransac(5, budget, 0.999f, oc.prosac);
    const int inliers = n - int(oc.outlierRatio * n);
    EXPECT_GE(found, inliers * 95 / 100) << "trial " << trial;
    // A random image point may fall within 5 px of the true projection by chance, so a few extra
    // inliers are allowed.
    EXPECT_LE(found, inliers + 3);
    const SE3& pose = est.getPose();
    // The product is the identity for a perfect estimate, so its angle is the rotation error
    // whatever the axis.
    const Eigen::Matrix3d dR = pose.getRotation().getMatrix().cast<double>() * s.pose.R.transpose();
    EXPECT_LT(Eigen::AngleAxisd(dR).angle(), 0.02) << "trial " << trial;
    EXPECT_LT((pose.getTranslation().cast<double>() - s.pose.t).norm(), 0.05 * (1 + s.pose.t.norm()));
    int wrong = 0;
    // Equality means a mistake: an outlier marked as inlier or an inlier left out. The mask must
    // follow the order of addition, even when PROSAC ranks the points by score.
    for (int i = 0; i < n; ++i) wrong += (est.getInliers()[i] != 0) == outlier[i] ? 1 : 0;
    EXPECT_LE(wrong, n / 20);
  }
}

// The generator restarts from the same seed for each case, so at ratios 0.3 and 0.6 uniform and
// PROSAC sampling face identical data.
INSTANTIATE_TEST_SUITE_P(Rates, P3PRansacOutliers,
                         ::testing::Values(OutlierCase{0.3, false}, OutlierCase{0.45, false}, OutlierCase{0.6, false},
                                           OutlierCase{0.3, true}, OutlierCase{0.6, true}));

TEST(P3PModelEstimator, SeededRunsReplay) {
  std::mt19937 rng(5);
  const Scene s = makeScene(rng, 60);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<std::vector<float>> data;
  for (int i = 0; i < 60; ++i) {
    auto c = corr(s, i);
    // Every odd point gets a random x, so about half the data is wrong and the result depends on
    // which samples are drawn.
    if (i % 2) c[0] = float(u(rng));
    data.push_back(c);
  }
  auto run = [&](uint32_t seed) {
    // Each run builds a new estimator, so the seed is the only source of its random state.
    P3PModelEstimator est(seed);
    est.setCameraParameter(500, 500, 320, 240);
    est.reset(60);
    for (const auto& c : data) est.addCorrespondence(c[0], c[1], c[2], c[3], c[4], 0);
    est.ransac(2, 200, 0.99f, false);
    return std::vector<uint8_t>(est.getInliers(), est.getInliers() + 60);
  };
  EXPECT_EQ(run(9), run(9));
}

}  // namespace
}  // namespace orvexAR
