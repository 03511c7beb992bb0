/*
 * Checks the single-step pose and homography solvers on synthetic points whose true pose or
 * homography is known. A scene builds points with true pixels plus noise and outliers; a test
 * moves the camera or model off the truth and repeats three stages: project and differentiate at
 * the current estimate, ask Optimizer for an increment, apply it. The robust solvers read
 * projection, found position and Jacobian from the points and write back squared errors and inlier
 * flags, while run records carry damping and cut-off between steps. Other tests call one step to
 * pin down lambda, cut-offs, empty lists and non-finite input.
 */
#include "foundation/optim/Optimizer.h"

#include "foundation/camera/Camera.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>

namespace orvexAR {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

/// Angle of R_a^T R_b in radians.
float rotationGap(const SE3& a, const SE3& b) {
  const Eigen::Matrix3f D = a.getRotation().getMatrix().transpose() * b.getRotation().getMatrix();
  // Rounding can push the cosine just past 1 for nearly equal rotations, where acos returns NaN;
  // the clamp turns that into a gap of 0.
  return std::acos(std::clamp((D.trace() - 1.0f) / 2.0f, -1.0f, 1.0f));
}

/// Map points seen by a camera with a known pose: found positions are the
/// true pixels with Gaussian noise, and a seeded share moved by 20 to 60 px.
struct PoseScene {
  Camera camera;
  SE3 truth;
  // owned keeps the points alive and the raw pointers in points borrow them, so a test can add a
  // Mappoint of its own to points. outlier[i] describes points[i] as built; an insertion in the
  // middle breaks that match.
  std::vector<std::unique_ptr<Mappoint>> owned;
  std::vector<Mappoint*> points;
  std::vector<bool> outlier;

  PoseScene(uint32_t seed, int count, double outlierRate, float noise) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    camera.setDirectImageSize(640, 480);
    camera.setParameter(500.0f, 500.0f, 320.0f, 240.0f);
    truth = SE3(SO3::exp({0.2f * (unit(rng) - 0.5f), 0.3f * (unit(rng) - 0.5f), 0.1f}),
                {0.3f * (unit(rng) - 0.5f), 0.2f * (unit(rng) - 0.5f), 0.5f});
    // The pose stays at the truth while points are made, so project() yields the true pixels. The
    // camera is still at the truth after construction, and a test that needs a wrong start must
    // set it.
    camera.setPose(truth);
    while (static_cast<int>(points.size()) < count) {
      auto m = std::make_unique<Mappoint>();
      // Points are drawn in the camera frame at depths 3 to 6 and taken back to the world through
      // the inverse pose. At depth 3 an offset of 2 is 500 * 2 / 3 = 333 px from the centre
      // column, outside the image, so some points are refused below and drawn again until count is
      // reached.
      const Eigen::Vector3f Xc(4.0f * (unit(rng) - 0.5f), 3.0f * (unit(rng) - 0.5f), 3.0f + 3.0f * unit(rng));
      m->position = truth.inverse() * Xc;
      camera.project(1.0f, m.get());
      if (m->projection.x() < 0 || m->projection.y() < 0 || m->projection.x() > 639 || m->projection.y() > 479) {
        continue;
      }
      m->foundPosition = m->projection + noise * Eigen::Vector2f(gauss(rng), gauss(rng));
      const bool bad = unit(rng) < outlierRate;
      if (bad) {
        const float len = 20.0f + 40.0f * unit(rng);
        const float dir = 6.2831853f * unit(rng);
        m->foundPosition += len * Eigen::Vector2f(std::cos(dir), std::sin(dir));
      }
      m->searchable = m->searched = m->found = true;
      m->searchWeight = 1.0f;
      outlier.push_back(bad);
      points.push_back(m.get());
      owned.push_back(std::move(m));
    }
  }

  /// Start pose: the truth moved by about `degrees` and `shift`.
  SE3 perturbed(float degrees, float shift) const {
    // The first three entries are the rotation in radians and the last three the translation. Both
    // direction vectors are slightly shorter than 1 (0.997 and 0.995), hence the "about": 2
    // degrees becomes 0.0348 rad. The camera is not touched.
    return SE3::exp((Eigen::Matrix<float, 6, 1>() << degrees * 0.0174533f * Eigen::Vector3f(0.6f, -0.5f, 0.62f),
                     shift * Eigen::Vector3f(-0.7f, 0.5f, 0.5f))
                        .finished()) *
           truth;
  }

  // Has to run before each solver step, since an increment is valid only for projections and
  // Jacobians taken at the current pose and intrinsics. Found positions are the fixed measurements
  // and stay as they are.
  void linearise(bool intrinsics = false) {
    for (Mappoint* m : points) {
      camera.project(1.0f, m);
      if (intrinsics) {
        camera.calculateIntrinsicAndExtrinsicJacobian(m);
      } else {
        camera.calculateJacobian(1.0f, m);
      }
    }
  }
};

enum class PoseSolver { LevenbergMarquardt, RobustGauss };

// Runs a fixed number of steps from the camera's present pose with one fresh state record. The
// step number is passed on because step 0 sets lambda or the cut-off and later steps continue from
// it. inliers stays -1 if no step writes it.
SE3 runPose(PoseScene& s, PoseSolver solver, int steps, int* inliersOut = nullptr) {
  PoseRunState run;
  int inliers = -1;
  float mean = 0.0f;
  for (int i = 0; i < steps; ++i) {
    s.linearise();
    const SE3 dx = solver == PoseSolver::LevenbergMarquardt
                       ? Optimizer::solveCameraPose(run, inliers, mean, s.points, i, 0.0f)
                       : Optimizer::solveCameraPoseByGaussOptimization(run, inliers, mean, s.points, i, 0.0f);
    s.camera.updatePose(dx);
  }
  if (inliersOut) *inliersOut = inliers;
  return s.camera.getPose();
}

TEST(OptimizerPose, RobustStepsConvergeAndRejectOutliers) {
  for (PoseSolver solver : {PoseSolver::LevenbergMarquardt, PoseSolver::RobustGauss}) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      PoseScene s(seed, 300, 0.2, 0.5f);
      // The Gauss-Newton form keeps the cut-off of its first step for the
      // whole run, so it starts nearer (a few pixels off rather than ~17).
      if (solver == PoseSolver::LevenbergMarquardt) {
        s.camera.setPose(s.perturbed(2.0f, 0.05f));
      } else {
        s.camera.setPose(s.perturbed(0.3f, 0.005f));
      }
      int inliers = 0;
      const SE3 pose = runPose(s, solver, 10, &inliers);
      SCOPED_TRACE(testing::Message() << "solver " << static_cast<int>(solver) << " seed " << seed);
      EXPECT_LT(rotationGap(pose, s.truth), 0.002f);
      EXPECT_LT((pose.getTranslation() - s.truth.getTranslation()).norm(), 0.01f);
      int rejectedOutliers = 0, keptInliers = 0, outliers = 0;
      for (size_t i = 0; i < s.points.size(); ++i) {
        outliers += s.outlier[i];
        if (s.outlier[i] && !s.points[i]->inlier) ++rejectedOutliers;
        if (!s.outlier[i] && s.points[i]->inlier) ++keptInliers;
      }
      // Each planted outlier must be rejected, while fewer than 5 percent of the good points may
      // fall to the cut-off: with about 240 good ones, fewer than 12.
      EXPECT_EQ(rejectedOutliers, outliers);
      EXPECT_GT(keptInliers, 0.95 * (s.points.size() - outliers));
      EXPECT_EQ(inliers, std::count_if(s.points.begin(), s.points.end(), [](Mappoint* m) { return m->inlier; }));
    }
  }
}

TEST(OptimizerPose, WeightedStepsConvergeWithoutOutliers) {
  PoseScene s(4, 150, 0.0, 0.3f);
  s.camera.setPose(s.perturbed(3.0f, 0.1f));
  float mean = 0.0f;
  for (int i = 0; i < 8; ++i) {
    s.linearise();
    s.camera.updatePose(Optimizer::solveCameraPoseByGaussOptimization(mean, s.points));
  }
  EXPECT_LT(rotationGap(s.camera.getPose(), s.truth), 0.002f);
  // mean belongs to the last step and is measured before its increment is applied. Noise of 0.3 px
  // in x and y gives 2 * 0.09 = 0.18, and the limit leaves room for a sample of 150.
  EXPECT_LT(mean, 0.3f);  // ~2 sigma^2 of the noise

  // Pose and intrinsics together, from wrong intrinsics.
  PoseScene t(5, 300, 0.0, 0.2f);
  // The found pixels were made with 500, 500, 320, 240 in the constructor, so this puts just the
  // model off and leaves the measurements true.
  t.camera.setParameter(480.0f, 520.0f, 325.0f, 236.0f);
  t.camera.setPose(t.perturbed(1.0f, 0.03f));
  for (int i = 0; i < 10; ++i) {
    t.linearise(true);
    float inc[4] = {};
    const SE3 dx = Optimizer::solveCameraIntrinsicAndPoseByGaussOptimization(mean, inc, t.points);
    float fx, fy, cx, cy;
    t.camera.getParameter(fx, fy, cx, cy);
    // Both increments come from the same linearisation and must go in together before the next
    // one: the intrinsics by addition, the pose by multiplication on the left.
    t.camera.setParameter(fx + inc[0], fy + inc[1], cx + inc[2], cy + inc[3]);
    t.camera.setPose(dx * t.camera.getPose());
  }
  float fx, fy, cx, cy;
  t.camera.getParameter(fx, fy, cx, cy);
  EXPECT_NEAR(fx, 500.0f, 3.0f);
  EXPECT_NEAR(fy, 500.0f, 3.0f);
  EXPECT_NEAR(cx, 320.0f, 3.0f);
  EXPECT_NEAR(cy, 240.0f, 3.0f);
  EXPECT_LT(mean, 0.2f);
}

TEST(OptimizerPose, LambdaSchedule) {
  // Rising errors: x 10 only while the product stays below 1000; falling: / 10.
  struct Case {
    float lambda;
    float prevError;  // compared with the step's mean error
    float expected;
  };
  const Case cases[] = {
      {200.0f, 0.0f, 200.0f},  // 2000 refused
      {50.0f, 0.0f, 500.0f},
      {500.0f, 0.0f, 500.0f},  // 5000 refused
      {99.0f, 0.0f, 990.0f},
      {100.0f, 0.0f, 100.0f},  // exactly 1000 refused
      {200.0f, 1e9f, 200.0f * 0.1f},
      {3.0f, 1e9f, 3.0f * 0.1f},
  };
  for (const Case& c : cases) {
    PoseScene s(6, 60, 0.0, 0.5f);
    s.linearise();
    PoseRunState run;
    run.lambda = c.lambda;
    // A previous error of 0 makes any positive mean count as rising, and 1e9 makes it falling. The
    // step number is 1 because step 0 would overwrite lambda.
    run.prevReprojErr = c.prevError;
    int inliers = 0;
    float mean = 0.0f;
    Optimizer::solveCameraPose(run, inliers, mean, s.points, 1, 0.0f);
    EXPECT_EQ(run.lambda, c.expected) << c.lambda << " " << c.prevError;
    EXPECT_EQ(run.prevReprojErr, mean);
  }

  // Iteration 0: |trace(H) / 6| x 0.001, and the increment solves the
  // damped system. An exact fit gives d = 0 -> 0.85, every point an inlier
  // with weight 1 and the identity increment.
  PoseScene s(7, 40, 0.0, 0.0f);
  s.linearise();
  for (Mappoint* m : s.points) m->foundPosition = m->projection;
  double trace = 0.0;
  // With all weights 1, the trace of H = sum J^T J is the sum of the squared Jacobian entries in
  // the six pose columns.
  for (Mappoint* m : s.points) trace += m->jacobian.leftCols<6>().squaredNorm();
  PoseRunState run;
  run.lambda = 123.0f;
  int inliers = 0;
  float mean = 1.0f;
  const SE3 dx = Optimizer::solveCameraPose(run, inliers, mean, s.points, 0, 0.0f);
  EXPECT_NEAR(run.lambda, std::fabs(trace / 6.0) * 0.001, 1e-4 * run.lambda);
  EXPECT_EQ(inliers, 40);
  EXPECT_EQ(mean, 0.0f);
  EXPECT_TRUE(dx.getTranslation().isZero());
  EXPECT_TRUE(dx.getRotation().getMatrix().isIdentity());
}

TEST(OptimizerPose, DampedIncrementSolvesTheWeightedSystem) {
  PoseScene s(8, 50, 0.0, 1.0f);
  s.camera.setPose(s.perturbed(0.5f, 0.01f));
  s.linearise();
  PoseRunState run;
  run.lambda = 40.0f;
  run.prevReprojErr = 0.0f;  // rising: 400 used
  int inliers = 0;
  float mean = 0.0f;
  const SE3 dx = Optimizer::solveCameraPose(run, inliers, mean, s.points, 2, 1e6f);  // every weight < 1
  Eigen::Matrix<double, 6, 6> H = Eigen::Matrix<double, 6, 6>::Zero();
  Eigen::Matrix<double, 6, 1> b = Eigen::Matrix<double, 6, 1>::Zero();
  std::vector<float> e;
  for (Mappoint* m : s.points) e.push_back(m->squaredError);
  // Rebuilds the cut-off from the squared errors that the step has just left in the points, so
  // this must follow the call. The threshold of 1e6 exceeds the estimate, and min() keeps the
  // estimate.
  const float c2 = std::min(Optimizer::calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, e), 1e6f);
  for (Mappoint* m : s.points) {
    const double w = Optimizer::weight(WEIGHT_SMALL_SAMPLE, m->squaredError, c2);
    // Both pixel rows of a point share the weight of its squared error. searchWeight is 1 here and
    // can be left out of the product.
    for (int r = 0; r < 2; ++r) {
      const Eigen::Matrix<double, 6, 1> J = m->jacobian.row(r).head<6>().transpose().cast<double>();
      H += w * J * J.transpose();
      b += w * m->residual(r) * J;
    }
  }
  // Lambda is added to each diagonal entry as it stands, not scaled by that entry: 40 * 10 = 400.
  H.diagonal().array() += 400.0;
  const Eigen::Matrix<double, 6, 1> expected = H.ldlt().solve(b);
  EXPECT_EQ(run.lambda, 400.0f);
  SE3 copy = dx;
  const Eigen::VectorXf got = copy.log();
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got(i), expected(i), 1e-4 + 1e-3 * std::fabs(expected(i))) << i;
}

TEST(OptimizerPose, CutOffRules) {
  // Squared errors 1..20 (one point each, residual along x); the small-sample
  // threshold d of these is computed the same way here.
  PoseScene s(9, 20, 0.0, 0.0f);
  s.linearise();
  for (size_t i = 0; i < s.points.size(); ++i) {
    // The offset sqrt(i + 1) / 2 gives squared errors of (i + 1) / 4, from 0.25 for the first
    // point to 5.0 for the twentieth.
    s.points[i]->foundPosition = s.points[i]->projection + Eigen::Vector2f(std::sqrt(float(i + 1)) * 0.5f, 0.0f);
  }
  {
    PoseRunState run;
    int inliers = 0;
    float mean = 0.0f;
    Optimizer::solveCameraPose(run, inliers, mean, s.points, 0, 0.0f);  // writes the squared errors
  }
  std::vector<float> e;
  for (Mappoint* m : s.points) e.push_back(m->squaredError);
  const float d = Optimizer::calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, e);
  ASSERT_GT(d, 5.0f);  // larger than every squared error
  struct Case {
    float threshold;
    float c2;
  };
  // Threshold 0 uses d; a smaller one replaces it; a larger one does not.
  // A squared error equal to the cut-off gets weight 0.
  const Case cases[] = {{0.0f, d}, {3.0f, 3.0f}, {1.0f, 1.0f}, {2.0f * d, d}};
  for (const Case& c : cases) {
    PoseRunState run;
    int inliers = 0;
    float mean = 0.0f;
    Optimizer::solveCameraPose(run, inliers, mean, s.points, 0, c.threshold);
    // The expected flags come from the stored squaredError and not from the nominal quarters,
    // since float rounding may put a value that is nominally at the cut-off on either side of it.
    int expected = 0;
    for (Mappoint* m : s.points) {
      const bool in = m->squaredError < c.c2;
      expected += in;
      EXPECT_EQ(m->inlier, in) << c.threshold << " e2 " << m->squaredError;
    }
    EXPECT_EQ(inliers, expected) << c.threshold;
  }

  // The robust Gauss-Newton pose step: the lowered cut-off stays for the run.
  PoseRunState run;
  int inliers = 0;
  float mean = 0.0f;
  Optimizer::solveCameraPoseByGaussOptimization(run, inliers, mean, s.points, 0, 0.0f);
  EXPECT_EQ(run.sigmaSq, Optimizer::calculateSigmaSquared(WEIGHT_PLAIN, e));
  // A stored 5 is lowered by the threshold 2, and the next step, with no threshold and a number
  // above 0, keeps that 2 instead of estimating again.
  run.sigmaSq = 5.0f;
  Optimizer::solveCameraPoseByGaussOptimization(run, inliers, mean, s.points, 3, 2.0f);
  EXPECT_EQ(run.sigmaSq, 2.0f);
  Optimizer::solveCameraPoseByGaussOptimization(run, inliers, mean, s.points, 4, 0.0f);
  EXPECT_EQ(run.sigmaSq, 2.0f);
  // Inliers lie strictly below the cut-off, so the eighth point, nominally at 2.0, is out.
  EXPECT_EQ(inliers, 7);  // squared errors 0.25 .. 1.75

  // The homography Gauss-Newton step: a threshold replaces the stored value
  // (also upwards); iteration 0 without one computes the plain threshold.
  for (Mappoint* m : s.points) m->jacobian.setZero();
  HomographyRunState hrun;
  hrun.sigmaSq = 1.0f;
  Optimizer::solveHomographyByGaussOptimization(hrun, inliers, mean, s.points, 5, 9.0f);
  EXPECT_EQ(hrun.sigmaSq, 9.0f);
  Optimizer::solveHomographyByGaussOptimization(hrun, inliers, mean, s.points, 6, 0.0f);
  EXPECT_EQ(hrun.sigmaSq, 9.0f);
  Optimizer::solveHomographyByGaussOptimization(hrun, inliers, mean, s.points, 0, 0.0f);
  EXPECT_EQ(hrun.sigmaSq, Optimizer::calculateSigmaSquared(WEIGHT_PLAIN, e));
}

TEST(OptimizerPose, EmptyAndUnsearchedLists) {
  PoseScene s(10, 10, 0.0, 1.0f);
  s.linearise();
  for (Mappoint* m : s.points) {
    m->inlier = true;
    m->found = false;  // searched but not found: not valid
  }
  std::vector<Mappoint*> empty;
  for (std::vector<Mappoint*>* list : {&empty, &s.points}) {
    SCOPED_TRACE(list->empty() ? "empty list" : "no valid point");
    PoseRunState run;
    run.lambda = 7.0f;
    HomographyRunState hrun;
    // 42, 3 and 7 are marks that show which outputs a step writes when no point is valid.
    // solveCameraPose and solveHomography set the mean to NaN and leave the count; the robust
    // Gauss-Newton steps leave both. lambda survives too, although step 0 normally sets it.
    int inliers = 42;
    float mean = 3.0f;
    EXPECT_TRUE(Optimizer::solveCameraPose(run, inliers, mean, *list, 0, 0.0f).getTranslation().isZero());
    EXPECT_TRUE(std::isnan(mean));
    EXPECT_EQ(inliers, 42);
    EXPECT_EQ(run.lambda, 7.0f);
    mean = 3.0f;
    EXPECT_TRUE(Optimizer::solveHomography(inliers, mean, *list, 0, 0.0f).isIdentity());
    EXPECT_TRUE(std::isnan(mean));
    EXPECT_EQ(inliers, 42);
    mean = 3.0f;
    EXPECT_TRUE(Optimizer::solveCameraPoseByGaussOptimization(run, inliers, mean, *list, 0, 0.0f)
                    .getTranslation()
                    .isZero());
    EXPECT_TRUE(Optimizer::solveHomographyByGaussOptimization(hrun, inliers, mean, *list, 0, 0.0f).isIdentity());
    EXPECT_EQ(mean, 3.0f);
    EXPECT_EQ(inliers, 42);
    for (Mappoint* m : *list) EXPECT_TRUE(m->inlier);
  }
  // The weighted members take every point whatever its flags; with none: NaN.
  float mean = 0.0f;
  float inc[4] = {1, 1, 1, 1};
  EXPECT_TRUE(Optimizer::solveCameraPoseByGaussOptimization(mean, empty).getTranslation().isZero());
  EXPECT_TRUE(std::isnan(mean));
  Optimizer::solveCameraIntrinsicAndPoseByGaussOptimization(mean, inc, empty);
  EXPECT_TRUE(std::isnan(mean));
  EXPECT_EQ(inc[0], 0.0f);
  Optimizer::solveCameraPoseByGaussOptimization(mean, s.points);
  EXPECT_TRUE(std::isfinite(mean));
}

TEST(OptimizerPose, EveryPointRejectedGivesTheIdentity) {
  PoseScene s(11, 30, 0.0, 1.0f);
  s.linearise();
  PoseRunState run;
  int inliers = 5;
  float mean = 0.0f;
  // A cut-off of 1e-12 lies below the squared error of each noisy point, so all weights are 0 and
  // the right-hand side vanishes.
  const SE3 dx = Optimizer::solveCameraPose(run, inliers, mean, s.points, 0, 1e-12f);
  EXPECT_EQ(inliers, 0);
  EXPECT_TRUE(dx.getTranslation().isZero());
  Optimizer::solveCameraPoseByGaussOptimization(run, inliers, mean, s.points, 0, 1e-12f);
  EXPECT_EQ(inliers, 0);
  EXPECT_TRUE(std::isnan(mean));  // 0 / 0 over no inlier
  HomographyRunState hrun;
  // This form divides by the 30 valid points rather than by the inliers, which gives 0 / 30 = 0
  // where the pose step gave 0 / 0.
  Optimizer::solveHomographyByGaussOptimization(hrun, inliers, mean, s.points, 0, 1e-12f);
  EXPECT_EQ(mean, 0.0f);  // over the valid count
}

TEST(OptimizerPose, SearchWeightScalesInfluenceOnly) {
  PoseScene s(12, 60, 0.0, 0.5f);
  s.camera.setPose(s.perturbed(1.0f, 0.02f));
  s.linearise();
  float meanAll = 0.0f;
  const SE3 all = Optimizer::solveCameraPoseByGaussOptimization(meanAll, s.points);
  // A far-off point with weight 0 moves nothing but counts in the mean.
  Mappoint extra;
  // Sharing a position with an existing point gives it a real projection and Jacobian, so the zero
  // weight alone has to cancel its pull.
  extra.position = s.points[0]->position;
  s.camera.project(1.0f, &extra);
  s.camera.calculateJacobian(1.0f, &extra);
  extra.foundPosition = extra.projection + Eigen::Vector2f(30.0f, 0.0f);
  extra.searchWeight = 0.0f;
  std::vector<Mappoint*> more = s.points;
  more.push_back(&extra);
  float meanMore = 0.0f;
  const SE3 withExtra = Optimizer::solveCameraPoseByGaussOptimization(meanMore, more);
  EXPECT_TRUE(withExtra.getTranslation().isApprox(all.getTranslation(), 1e-5f));
  // The mean ignores searchWeight: the extra point adds 30 * 30 = 900 to the sum and 1 to the
  // count.
  EXPECT_NEAR(meanMore, (meanAll * 60.0f + 900.0f) / 61.0f, 1e-3f);
}

TEST(OptimizerPose, NonFiniteValuesAreLeftOut) {
  // A NaN residual or Jacobian takes no part in the scale, the mean error
  // or the step; the result equals the step without those points.
  for (PoseSolver solver : {PoseSolver::LevenbergMarquardt, PoseSolver::RobustGauss}) {
    PoseScene clean(13, 120, 0.1, 0.5f);
    PoseScene dirty(13, 120, 0.1, 0.5f);
    const SE3 start = clean.perturbed(0.3f, 0.005f);
    clean.camera.setPose(start);
    dirty.camera.setPose(start);
    Mappoint nanFound, nanJacobian, infFound;
    for (Mappoint* m : {&nanFound, &nanJacobian, &infFound}) {
      m->position = dirty.points[0]->position;
      m->searchable = m->searched = m->found = true;
      m->searchWeight = 1.0f;
      m->inlier = true;
      // Each insertion goes to index 5, among the real points, so the skipping is tried mid-list.
      // The real points keep their relative order, which lets the two means be compared exactly.
      dirty.points.insert(dirty.points.begin() + 5, m);
    }
    PoseRunState a, b;
    for (int i = 0; i < 6; ++i) {
      clean.linearise();
      dirty.linearise();
      // The bad values go in after linearise(), which recomputes the Jacobian and would wipe the
      // NaN. nanJacobian gets a zero residual so that just its one Jacobian entry can disqualify
      // it.
      nanFound.foundPosition = Eigen::Vector2f(kNaN, 10.0f);
      nanJacobian.foundPosition = nanJacobian.projection;
      nanJacobian.jacobian(1, 3) = kNaN;
      infFound.foundPosition = Eigen::Vector2f(std::numeric_limits<float>::infinity(), 0.0f);
      int ia = 0, ib = 0;
      float ma = 0.0f, mb = 0.0f;
      SE3 da, db;
      if (solver == PoseSolver::LevenbergMarquardt) {
        da = Optimizer::solveCameraPose(a, ia, ma, clean.points, i, 0.0f);
        db = Optimizer::solveCameraPose(b, ib, mb, dirty.points, i, 0.0f);
      } else {
        da = Optimizer::solveCameraPoseByGaussOptimization(a, ia, ma, clean.points, i, 0.0f);
        db = Optimizer::solveCameraPoseByGaussOptimization(b, ib, mb, dirty.points, i, 0.0f);
      }
      ASSERT_TRUE(std::isfinite(mb));
      EXPECT_EQ(ma, mb);
      EXPECT_EQ(ia, ib);
      EXPECT_TRUE(db.getMatrix().isApprox(da.getMatrix()));
      EXPECT_FALSE(nanFound.inlier || nanJacobian.inlier || infFound.inlier);
      clean.camera.updatePose(da);
      dirty.camera.updatePose(db);
    }
    EXPECT_LT(rotationGap(dirty.camera.getPose(), dirty.truth), 0.003f);
  }

  // A step that is not finite (overflowing normal equations) is not applied.
  PoseScene s(14, 30, 0.0, 1.0f);
  s.linearise();
  // Products of entries scaled by 1e25 reach about 1e50, past the largest float of about 3.4e38.
  for (Mappoint* m : s.points) m->jacobian *= 1e25f;
  PoseRunState run;
  int inliers = 0;
  float mean = 0.0f;
  EXPECT_TRUE(Optimizer::solveCameraPose(run, inliers, mean, s.points, 0, 0.0f).getMatrix().isIdentity());
  EXPECT_TRUE(Optimizer::solveCameraPoseByGaussOptimization(run, inliers, mean, s.points, 0, 0.0f)
                  .getMatrix()
                  .isIdentity());
  EXPECT_TRUE(Optimizer::solveCameraPoseByGaussOptimization(mean, s.points).getMatrix().isIdentity());
  EXPECT_TRUE(Optimizer::solveHomography(inliers, mean, s.points, 0, 0.0f).isIdentity());
}

TEST(OptimizerPose, DegenerateInputsKeepThePoseSound) {
  struct Case {
    const char* name;
    int count;
    bool identical;
  };
  // Each point gives two equations for six unknowns: one or two points leave directions open,
  // three give just six equations, and 50 copies of one point still add up to rank 2 at most.
  const Case cases[] = {{"one point", 1, false},   {"two points", 2, false},      {"three points", 3, false},
                        {"all identical", 50, true}, {"identical pair", 2, true}};
  for (const Case& c : cases) {
    for (PoseSolver solver : {PoseSolver::LevenbergMarquardt, PoseSolver::RobustGauss}) {
      SCOPED_TRACE(testing::Message() << c.name << " solver " << static_cast<int>(solver));
      PoseScene s(15, c.count, 0.0, 0.0f);
      if (c.identical) {
        for (Mappoint* m : s.points) m->position = s.points[0]->position;
      }
      s.linearise();
      // Set after linearise() because the positions may have been replaced and the projection must
      // be current. The constant offset gives the solver something to chase from a start at the
      // truth.
      for (Mappoint* m : s.points) m->foundPosition = m->projection + Eigen::Vector2f(1.0f, -0.5f);
      const SE3 pose = runPose(s, solver, 5);
      EXPECT_TRUE(pose.getMatrix().allFinite());
      const Eigen::Matrix3f R = pose.getRotation().getMatrix();
      EXPECT_TRUE((R * R.transpose()).isIdentity(1e-4f));
      // The pose stays near where it started; the points still project.
      EXPECT_LT(rotationGap(pose, s.truth), 0.05f);
      EXPECT_LT((pose.getTranslation() - s.truth.getTranslation()).norm(), 0.2f);
    }
  }
}

TEST(OptimizerPose, AccumulateAddsOneWeightedRow) {
  Eigen::MatrixXf H = Eigen::MatrixXf::Zero(3, 3);
  Eigen::VectorXf b = Eigen::VectorXf::Zero(3);
  Eigen::VectorXf J(3);
  J << 1, 2, 3;
  Optimizer::accumulate(H, b, J, 0.5f, 2.0f);
  Optimizer::accumulate(H, b, J, 0.5f, 2.0f);
  // 0.5 is the weight and 2 the residual: two calls sum to 2 * 0.5 = 1 times J J^T, and to 2 * 0.5
  // * 2 = 2 times J.
  EXPECT_TRUE(H.isApprox(J * J.transpose()));
  EXPECT_TRUE(b.isApprox(2.0f * J));
}

// ---- homography steps -----------------------------------------------------

/// Points of the reference plane seen through a known homography.
struct HomographyScene {
  Homography model;
  Eigen::Matrix3f truth;
  std::vector<std::unique_ptr<Mappoint>> owned;
  std::vector<Mappoint*> points;
  std::vector<bool> outlier;

  HomographyScene(uint32_t seed, int count, double outlierRate, float noise) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    model.setParameter(640, 480, 500, 500, 320, 240);
    const Eigen::Vector3f n = Eigen::Vector3f(0.1f, -0.1f, 1.0f).normalized();
    // The homography R + t n^T / d induced by a plane with unit normal n at distance d = 2.
    truth = SO3::exp({0.05f, -0.1f, 0.03f}).getMatrix() + Eigen::Vector3f(0.05f, 0.02f, 0.1f) * n.transpose() / 2.0f;
    Homography exact = model;
    exact.getModel() = truth;
    for (int i = 0; i < count; ++i) {
      auto m = std::make_unique<Mappoint>(0.9f * (unit(rng) - 0.5f), 0.7f * (unit(rng) - 0.5f), 0, 0, 1);
      exact.project(1.0f, m.get());
      m->foundPosition = m->projection + noise * Eigen::Vector2f(gauss(rng), gauss(rng));
      const bool bad = unit(rng) < outlierRate;
      // Outliers all shift right by 25 to 55 px and towards smaller y by 20 to 50 px, so they pull
      // in one common direction and do not average out.
      if (bad) m->foundPosition += Eigen::Vector2f(25.0f + 30.0f * unit(rng), -20.0f - 30.0f * unit(rng));
      m->searchable = m->searched = m->found = true;
      m->searchWeight = 1.0f;
      outlier.push_back(bad);
      points.push_back(m.get());
      owned.push_back(std::move(m));
    }
  }

  /// Largest pixel distance between the model's and the truth's projections.
  float pixelGap() const {
    Homography exact = model;
    exact.getModel() = truth;
    float worst = 0.0f;
    for (const Mappoint* m : points) {
      float u0, v0, u1, v1;
      model.project(u0, v0, m->sourceUnitPlane.x(), m->sourceUnitPlane.y());
      exact.project(u1, v1, m->sourceUnitPlane.x(), m->sourceUnitPlane.y());
      worst = std::max(worst, std::hypot(u0 - u1, v0 - v1));
    }
    return worst;
  }
};

TEST(OptimizerHomography, StepsConvergeAndRejectOutliers) {
  for (int form = 0; form < 2; ++form) {
    for (uint32_t seed : {21u, 22u, 23u}) {
      SCOPED_TRACE(testing::Message() << "form " << form << " seed " << seed);
      HomographyScene s(seed, 200, 0.15, 0.5f);
      // As for the pose, the Gauss-Newton form keeps its first cut-off and
      // starts nearer.
      const float size = form == 0 ? 1.0f : 0.25f;
      std::vector<float> p{0.01f, -0.01f, 0.02f, -0.02f, 0.01f, 0.015f, 0.02f, -0.01f};
      for (float& x : p) x *= size;
      s.model.getModel() = Homography::exp(p) * s.truth;
      // Guards against a start so close that convergence would prove nothing: over 5 px for the
      // first form, 1.25 px for the second.
      ASSERT_GT(s.pixelGap(), 5.0f * size);
      HomographyRunState run;
      int inliers = 0;
      float mean = 0.0f;
      for (int i = 0; i < 15; ++i) {
        for (Mappoint* m : s.points) {
          s.model.project(1.0f, m);
          s.model.calculateJacobian(1.0f, m);
        }
        s.model.updateModel(form == 0 ? Optimizer::solveHomography(inliers, mean, s.points, i, 0.0f)
                                      : Optimizer::solveHomographyByGaussOptimization(run, inliers, mean, s.points,
                                                                                      i, 0.0f));
      }
      EXPECT_LT(s.pixelGap(), 0.5f);
      for (size_t i = 0; i < s.points.size(); ++i) {
        if (s.outlier[i]) {
          EXPECT_FALSE(s.points[i]->inlier) << i;
        }
      }
    }
  }
}

TEST(OptimizerHomography, ZeroJacobianGivesTheIdentity) {
  HomographyScene s(24, 20, 0.0, 1.0f);
  for (Mappoint* m : s.points) {
    s.model.project(1.0f, m);
    m->jacobian.setZero();
  }
  int inliers = 0;
  float mean = 0.0f;
  // With a zero Jacobian the normal equations carry no information, and the result must be the
  // identity rather than NaN. Points still count as inliers because that depends on the squared
  // error, not on the Jacobian.
  EXPECT_TRUE(Optimizer::solveHomography(inliers, mean, s.points, 0, 0.0f).isIdentity());
  EXPECT_GT(inliers, 0);
}

// ---- concurrent runs ------------------------------------------------------

TEST(OptimizerThreaded, ConcurrentRunsMatchSequentialRuns) {
  // Each run keeps its state in its own record, so runs on several threads
  // give exactly what they give one after another.
  constexpr int kRuns = 4;
  // Sized up front, so the threads write to separate elements and no element moves.
  std::vector<SE3> sequential(kRuns), concurrent(kRuns);
  auto run = [](uint32_t seed) {
    PoseScene s(seed, 150, 0.2, 0.5f);
    s.camera.setPose(s.perturbed(2.0f, 0.05f));
    return runPose(s, PoseSolver::LevenbergMarquardt, 10);
  };
  for (int i = 0; i < kRuns; ++i) sequential[static_cast<size_t>(i)] = run(30u + static_cast<uint32_t>(i));
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    // i is captured by value because the loop changes it while threads run; the rest is captured
    // by reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, i] { concurrent[static_cast<size_t>(i)] = run(30u + static_cast<uint32_t>(i)); });
  }
  // Joining comes before the comparison, which would otherwise read poses still being written.
  // Destroying a thread that is still joinable would end the program.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(sequential[static_cast<size_t>(i)].getMatrix(), concurrent[static_cast<size_t>(i)].getMatrix());
  }
}

}  // namespace
}  // namespace orvexAR
