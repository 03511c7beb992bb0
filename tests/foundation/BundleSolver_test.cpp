#include "foundation/optim/Optimizer.h"

#include "foundation/geometry/MathUtil.h"
#include "slam/records/Bundle.h"
#include "tests/support/SyntheticScene.h"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvexAR {
namespace {

using test::ScenePose;
using test::SyntheticScene;

SE3 toSE3(const ScenePose& p) { return SE3(SO3(Eigen::Matrix3f(p.R.cast<float>())), p.t.cast<float>()); }

ScenePose toScenePose(const SE3& p) {
  ScenePose s;
  s.R = p.getRotation().getMatrix().cast<double>();
  s.t = p.getTranslation().cast<double>();
  return s;
}

/// The bundle problem of a scene from the given start: one camera per scene
/// camera (the first `fixedCount` fixed), one point per scene point, one
/// measurement per observation.
void fillBundle(Bundle& b, const SyntheticScene& scene, const std::vector<ScenePose>& cameras,
                const std::vector<Eigen::Vector3d>& points, int fixedCount) {
  b.clear();
  b.setParameter(static_cast<float>(scene.K.fx), static_cast<float>(scene.K.fy), static_cast<float>(scene.K.cx),
                 static_cast<float>(scene.K.cy));
  int free = 0;
  for (size_t c = 0; c < cameras.size(); ++c) {
    BundleCamera cam;
    cam.pose = toSE3(cameras[c]);
    cam.fixed = static_cast<int>(c) < fixedCount;
    cam.systemIndex = cam.fixed ? -1 : 6 * free++;
    b.cameras.push_back(cam);
  }
  b.freeCameraCount = free;
  for (const Eigen::Vector3d& X : points) {
    BundlePoint p;
    p.position = X.cast<float>();
    b.points.push_back(p);
  }
  b.measurementTable.assign(points.size(), std::vector<BundleMea*>(cameras.size(), nullptr));
  for (const test::SceneObservation& o : scene.observations) {
    b.measurements.emplace_back(o.point, o.camera, static_cast<float>(o.pixel.x()), static_cast<float>(o.pixel.y()));
    b.measurementTable[static_cast<size_t>(o.point)][static_cast<size_t>(o.camera)] = &b.measurements.back();
    b.points[static_cast<size_t>(o.point)].observationCount += 1;
  }
}

/// The mapper's run: calls until the step is negligible or the budget spent.
bool runBundle(Bundle& b, BundleRunState& run, int* calls = nullptr) {
  float updateNorm = 1e6f;
  int iteration = 0;
  int n = 0;
  if (b.maxIteration > 0) {
    while (updateNorm > b.minUpdate) {
      ++n;
      if (!Optimizer::solveCameraPoseWithPoints(run, updateNorm, iteration, &b)) return false;
      if (iteration >= b.maxIteration) break;
    }
  }
  if (calls) *calls = n;
  return true;
}

/// Squared cut-off the solver uses on the problem's current state.
float cutOffOf(Bundle& b) {
  Optimizer::projectAndCalculateError(&b);
  std::vector<float> e;
  for (const BundleMea& m : b.measurements) {
    if (!m.outlier) e.push_back(m.squaredError);
  }
  return std::min(Optimizer::calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, e), b.maxSigmaSq);
}

/// Robust cost (our normalised Tukey sum) of given poses and points.
float costOf(Bundle& b, const std::vector<ScenePose>& cameras, const std::vector<Eigen::Vector3d>& points, float c2) {
  for (size_t c = 0; c < cameras.size(); ++c) b.cameras[c].trialPose = toSE3(cameras[c]);
  for (size_t j = 0; j < points.size(); ++j) b.points[j].trialPosition = points[j].cast<float>();
  return Optimizer::calculateNewError(&b, c2);
}

/// Median distance of `points` to the truth after the best similarity (the
/// gauge of a problem with one fixed camera is a similarity). The median,
/// because a few points whose start was beyond the cut-off in all but one
/// view slide along that view's ray, in every robust solver.
double alignedPointError(const std::vector<Eigen::Vector3d>& points, const std::vector<Eigen::Vector3d>& truth) {
  Eigen::Matrix3Xd src(3, points.size()), dst(3, truth.size());
  for (size_t j = 0; j < points.size(); ++j) {
    src.col(static_cast<Eigen::Index>(j)) = points[j];
    dst.col(static_cast<Eigen::Index>(j)) = truth[j];
  }
  const Eigen::Matrix4d T = Eigen::umeyama(src, dst, true);
  const Eigen::Matrix3Xd moved = (T.topLeftCorner<3, 3>() * src).colwise() + T.topRightCorner<3, 1>();
  std::vector<double> d;
  for (Eigen::Index j = 0; j < moved.cols(); ++j) d.push_back((moved.col(j) - dst.col(j)).norm());
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
  return d[d.size() / 2];
}

std::vector<Eigen::Vector3d> positionsOf(const Bundle& b) {
  std::vector<Eigen::Vector3d> out;
  for (const BundlePoint& p : b.points) out.push_back(p.position.cast<double>());
  return out;
}

std::vector<ScenePose> posesOf(const Bundle& b) {
  std::vector<ScenePose> out;
  for (const BundleCamera& c : b.cameras) out.push_back(toScenePose(c.pose));
  return out;
}

TEST(BundleSolver, ReachesTheTruthAndMatchesCeres) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    test::SceneOptions options;
    options.cameras = 5 + static_cast<int>(seed);  // 6 to 8 keyframes
    options.points = 600;
    options.pixelNoise = 0.5;
    options.outlierRate = 0.1;
    options.seed = seed;
    const SyntheticScene scene = test::makeScene(options);
    std::vector<ScenePose> startCameras;
    std::vector<Eigen::Vector3d> startPoints;
    test::perturbScene(scene, 0.0008, 0.004, 0.008, 100 + seed, startCameras, startPoints);
    startCameras[0] = scene.cameras[0];  // the fixed keyframe stays at the truth

    Bundle bundle;
    fillBundle(bundle, scene, startCameras, startPoints, 1);
    // The start is about a pixel off the truth.
    double startRms = 0.0;
    int inliers = 0;
    Optimizer::projectAndCalculateError(&bundle);
    auto o = scene.observations.begin();
    for (const BundleMea& m : bundle.measurements) {
      if (!(o++)->outlier) {
        startRms += m.squaredError;
        ++inliers;
      }
    }
    startRms = std::sqrt(startRms / inliers);
    EXPECT_GT(startRms, 0.7);
    EXPECT_LT(startRms, 2.0);

    BundleRunState run;
    ASSERT_TRUE(runBundle(bundle, run));
    EXPECT_TRUE(bundle.accepted);

    // The outlier flags of the last linearisation hold the gross errors.
    int flaggedOutliers = 0, flaggedInliers = 0, outliers = 0;
    o = scene.observations.begin();
    for (const BundleMea& m : bundle.measurements) {
      const bool bad = (o++)->outlier;
      outliers += bad;
      if (m.outlier) (bad ? flaggedOutliers : flaggedInliers) += 1;
    }
    EXPECT_GE(flaggedOutliers, outliers * 99 / 100);
    EXPECT_LE(flaggedInliers, static_cast<int>(bundle.measurements.size()) / 100);

    const std::vector<Eigen::Vector3d> ours = positionsOf(bundle);
    const float c2 = cutOffOf(bundle);
    EXPECT_GT(c2, 0.0f);

    // Ceres on the same residuals, Tukey's loss at our final cut-off.
    test::CeresBundleOptions ceresOptions;
    ceresOptions.tukeyScale = std::sqrt(static_cast<double>(c2));
    ceresOptions.maxIterations = 50;
    ceresOptions.fixed = {true};
    const test::CeresBundleResult ceres = test::solveBundleWithCeres(scene, startCameras, startPoints, ceresOptions);

    const float ourCost = costOf(bundle, posesOf(bundle), ours, c2);
    const float ceresCost = costOf(bundle, ceres.cameras, ceres.points, c2);
    const float startCost = costOf(bundle, startCameras, startPoints, c2);
    EXPECT_LT(ourCost, 0.5f * startCost);
    EXPECT_LE(ourCost, 1.02f * ceresCost + 1.0f) << "ours " << ourCost << " ceres " << ceresCost;
    // Ceres reports 1/2 sum rho with rho's maximum a^2 / 3: c2 / 6 per unit of ours.
    EXPECT_NEAR(ceres.finalCost, ceresCost * c2 / 6.0, 1e-3 * ceres.finalCost + 1e-3);

    // With 0.5 px of noise the optimum itself lies about 0.015 from the
    // truth (more than the start's offset): both solvers must reach it.
    const double ourError = alignedPointError(ours, scene.points);
    const double ceresError = alignedPointError(ceres.points, scene.points);
    EXPECT_LT(ourError, 0.03);
    EXPECT_LT(ourError, 1.1 * ceresError + 1e-4) << "ours " << ourError << " ceres " << ceresError;
    EXPECT_LT(alignedPointError(ours, ceres.points), 0.2 * ourError);
  }
}

TEST(BundleSolver, ReachesTheTruthWithoutNoise) {
  // Outliers but no noise: the truth is the optimum, up to the gauge.
  test::SceneOptions options;
  options.cameras = 6;
  options.points = 500;
  options.pixelNoise = 0.0;
  options.outlierRate = 0.1;
  options.seed = 4;
  const SyntheticScene scene = test::makeScene(options);
  std::vector<ScenePose> cams;
  std::vector<Eigen::Vector3d> pts;
  test::perturbScene(scene, 0.0008, 0.004, 0.008, 104, cams, pts);
  cams[0] = scene.cameras[0];
  Bundle bundle;
  fillBundle(bundle, scene, cams, pts, 1);
  bundle.maxIteration = 30;
  bundle.minUpdate = 1e-14f;  // run to the floor of single precision
  BundleRunState run;
  ASSERT_TRUE(runBundle(bundle, run));
  const double start = alignedPointError(pts, scene.points);
  const double end = alignedPointError(positionsOf(bundle), scene.points);
  EXPECT_LT(end, 0.05 * start) << start << " -> " << end;
  Optimizer::projectAndCalculateError(&bundle);
  std::vector<float> inlierErrors;
  auto o = scene.observations.begin();
  for (const BundleMea& m : bundle.measurements) {
    if (!(o++)->outlier) inlierErrors.push_back(m.squaredError);
  }
  EXPECT_LT(std::sqrt(MathUtil::getMedian(inlierErrors)), 0.01f);
  // The camera centres after the same similarity.
  Eigen::Matrix3Xd src(3, pts.size()), dst(3, pts.size());
  for (size_t j = 0; j < pts.size(); ++j) {
    src.col(static_cast<Eigen::Index>(j)) = bundle.points[j].position.cast<double>();
    dst.col(static_cast<Eigen::Index>(j)) = scene.points[j];
  }
  const Eigen::Matrix4d T = Eigen::umeyama(src, dst, true);
  for (size_t c = 1; c < scene.cameras.size(); ++c) {
    const Eigen::Vector3d centre = -(bundle.cameras[c].pose.getRotation().getMatrix().transpose() *
                                     bundle.cameras[c].pose.getTranslation())
                                        .cast<double>();
    const Eigen::Vector3d moved = T.topLeftCorner<3, 3>() * centre + T.topRightCorner<3, 1>();
    const Eigen::Vector3d truth = -scene.cameras[c].R.transpose() * scene.cameras[c].t;
    EXPECT_LT((moved - truth).norm(), 2e-3) << c;
  }
}

TEST(BundleSolver, StepSolvesTheFullDampedSystem) {
  // Four keyframes: 0 fixed, 1 and 2 share points, 3 shares points with 0
  // only, so the reduced system has a zero block between 1 and 3 and 2 and
  // 3. The Schur-reduced step must equal the dense solution of the whole
  // damped normal equations.
  test::SceneOptions options;
  options.cameras = 4;
  options.points = 60;
  options.outlierRate = 0.0;
  options.seed = 9;
  SyntheticScene scene = test::makeScene(options);
  std::vector<test::SceneObservation> kept;
  for (const test::SceneObservation& o : scene.observations) {
    const bool group = o.point % 2 == 0;  // even points: cameras 0, 1, 2; odd: 0 and 3
    if ((group && o.camera != 3) || (!group && (o.camera == 0 || o.camera == 3))) kept.push_back(o);
  }
  // Points left with one observation are dropped (their step is
  // ill-conditioned in single precision).
  std::vector<int> count(scene.points.size(), 0);
  for (const test::SceneObservation& o : kept) count[static_cast<size_t>(o.point)] += 1;
  scene.observations.clear();
  for (const test::SceneObservation& o : kept) {
    if (count[static_cast<size_t>(o.point)] >= 2) scene.observations.push_back(o);
  }
  std::vector<ScenePose> cams;
  std::vector<Eigen::Vector3d> pts;
  test::perturbScene(scene, 0.001, 0.005, 0.01, 5, cams, pts);
  cams[0] = scene.cameras[0];
  cams[1] = scene.cameras[1];
  Bundle b;
  fillBundle(b, scene, cams, pts, 2);
  b.maxIteration = 1;
  const std::vector<SE3> before = [&] {
    std::vector<SE3> v;
    for (const BundleCamera& c : b.cameras) v.push_back(c.pose);
    return v;
  }();
  const std::vector<Eigen::Vector3d> pointsBefore = positionsOf(b);
  BundleRunState run;
  float updateNorm = 0.0f;
  int iteration = 0;
  ASSERT_TRUE(Optimizer::solveCameraPoseWithPoints(run, updateNorm, iteration, &b));
  ASSERT_TRUE(b.accepted);
  EXPECT_EQ(iteration, 1);
  EXPECT_FLOAT_EQ(run.lambda, 1e-4f * 0.3f);
  EXPECT_EQ(run.lambdaFactor, 2.0f);

  // Dense system from the linearisation kept in the records.
  const int F = b.freeCameraCount;
  const int P = static_cast<int>(b.points.size());
  const int n = 6 * F + 3 * P;
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd g = Eigen::VectorXd::Zero(n);
  for (const BundleMea& m : b.measurements) {
    if (m.outlier) continue;
    Eigen::MatrixXd J = Eigen::MatrixXd::Zero(2, n);
    const BundleCamera& cam = b.cameras[static_cast<size_t>(m.cameraIndex)];
    if (!cam.fixed) J.block(0, cam.systemIndex, 2, 6) = m.cameraJacobian.cast<double>();
    J.block(0, 6 * F + 3 * m.pointIndex, 2, 3) = m.pointJacobian.cast<double>();
    A += J.transpose() * J;
    g += J.transpose() * m.residual.cast<double>();
  }
  A.diagonal() *= 1.0 + 1e-4;
  const Eigen::VectorXd x = A.ldlt().solve(g);
  Eigen::VectorXd ours = Eigen::VectorXd::Zero(n);
  for (size_t c = 0; c < b.cameras.size(); ++c) {
    if (b.cameras[c].fixed) continue;
    SE3 delta = b.cameras[c].pose * before[c].inverse();
    ours.segment(b.cameras[c].systemIndex, 6) = delta.log().cast<double>();
  }
  const std::vector<Eigen::Vector3d> after = positionsOf(b);
  for (int j = 0; j < P; ++j) {
    ours.segment(6 * F + 3 * j, 3) = after[static_cast<size_t>(j)] - pointsBefore[static_cast<size_t>(j)];
  }
  // The reduced system is formed and solved in single precision, where the
  // Schur complement cancels most of the camera blocks: the step solves the
  // full system to a residual of about 1e-3 of the right-hand side and lies
  // within a few per cent of the double-precision solution. A wrong block
  // would leave residuals of the order of the right-hand side.
  EXPECT_LT((A * ours - g).norm(), 1e-2 * g.norm());
  EXPECT_LT((ours - x).norm(), 0.15 * x.norm());
  const double stepNorm = x.squaredNorm();
  EXPECT_NEAR(updateNorm, ours.squaredNorm(), 1e-3 * stepNorm);
  EXPECT_NEAR(updateNorm, stepNorm, 0.3 * stepNorm);
}

TEST(BundleSolver, RefusedAndEmptyProblems) {
  const SyntheticScene scene = test::makeScene({3, 20, 0.5, 0.0, 15, 60, 4});
  struct Case {
    const char* name;
    bool noMeasurement;
    bool behind;
  };
  const Case cases[] = {{"no measurement", true, false}, {"every point behind its camera", false, true}};
  for (const Case& c : cases) {
    Bundle b;
    fillBundle(b, scene, scene.cameras, scene.points, 1);
    if (c.noMeasurement) {
      b.measurements.clear();
      for (auto& row : b.measurementTable) row.assign(row.size(), nullptr);
    }
    if (c.behind) {
      for (BundlePoint& p : b.points) p.position.z() = -p.position.z() - 1.0f;
    }
    BundleRunState run{0.5f, 7.0f};
    float updateNorm = 3.0f;
    int iteration = 2;
    EXPECT_FALSE(Optimizer::solveCameraPoseWithPoints(run, updateNorm, iteration, &b)) << c.name;
    EXPECT_EQ(updateNorm, 3.0f) << c.name;
    EXPECT_EQ(iteration, 2) << c.name;
    EXPECT_EQ(run.lambda, 0.5f) << c.name;
    EXPECT_FALSE(b.accepted) << c.name;
  }

  // Iteration already at the budget: no trial, updateNorm 1e6, nothing moves.
  Bundle b;
  std::vector<ScenePose> cams;
  std::vector<Eigen::Vector3d> pts;
  test::perturbScene(scene, 0.001, 0.005, 0.01, 5, cams, pts);
  fillBundle(b, scene, cams, pts, 1);
  BundleRunState run;
  float updateNorm = 0.0f;
  int iteration = b.maxIteration;
  EXPECT_TRUE(Optimizer::solveCameraPoseWithPoints(run, updateNorm, iteration, &b));
  EXPECT_EQ(updateNorm, 1e6f);
  EXPECT_EQ(iteration, b.maxIteration);
  EXPECT_FALSE(b.accepted);
  EXPECT_EQ(b.points[0].position, pts[0].cast<float>());

  // An exact fit costs 0: updateNorm 0, nothing changes.
  Bundle exact;
  SyntheticScene clean = scene;
  for (test::SceneObservation& o : clean.observations) {
    o.pixel = clean.project(clean.cameras[static_cast<size_t>(o.camera)], clean.points[static_cast<size_t>(o.point)]);
  }
  fillBundle(exact, clean, clean.cameras, clean.points, 1);
  for (BundleMea& m : exact.measurements) {
    // Observations equal to the float projection.
    const Eigen::Vector3f Xc = exact.cameras[static_cast<size_t>(m.cameraIndex)].pose *
                               exact.points[static_cast<size_t>(m.pointIndex)].position;
    m.observation = Eigen::Vector2f(exact.fx * Xc.x() / Xc.z() + exact.cx, exact.fy * Xc.y() / Xc.z() + exact.cy);
  }
  BundleRunState exactRun{0.25f, 4.0f};
  updateNorm = 5.0f;
  iteration = 1;
  EXPECT_TRUE(Optimizer::solveCameraPoseWithPoints(exactRun, updateNorm, iteration, &exact));
  EXPECT_EQ(updateNorm, 0.0f);
  EXPECT_EQ(iteration, 1);
  EXPECT_EQ(exactRun.lambda, 0.25f);
  EXPECT_EQ(exactRun.lambdaFactor, 4.0f);
  EXPECT_FALSE(exact.accepted);
}

TEST(BundleSolver, AllCamerasFixedMovesOnlyThePoints) {
  const SyntheticScene scene = test::makeScene({4, 50, 0.3, 0.0, 15, 60, 6});
  std::vector<ScenePose> cams;
  std::vector<Eigen::Vector3d> pts;
  test::perturbScene(scene, 0.0, 0.0, 0.008, 6, cams, pts);
  Bundle b;
  fillBundle(b, scene, cams, pts, 4);
  ASSERT_EQ(b.freeCameraCount, 0);
  BundleRunState run;
  ASSERT_TRUE(runBundle(b, run));
  EXPECT_TRUE(b.accepted);
  for (size_t c = 0; c < cams.size(); ++c) {
    EXPECT_TRUE(b.cameras[c].pose.getTranslation().isApprox(cams[c].t.cast<float>()));
  }
  // Fixed cameras fix the gauge: no alignment.
  std::vector<float> before, after;
  for (size_t j = 0; j < pts.size(); ++j) {
    before.push_back(static_cast<float>((pts[j] - scene.points[j]).norm()));
    after.push_back(static_cast<float>((b.points[j].position.cast<double>() - scene.points[j]).norm()));
  }
  EXPECT_LT(MathUtil::getMedian(after), 0.5f * MathUtil::getMedian(before));  // the noise floor is ~0.005
}

TEST(BundleSolver, OutliersAndBehindPointsCountOneEach) {
  // A measurement far beyond the cut-off is an outlier of this call and adds
  // exactly 1 to the cost; the trial cost counts it like any other.
  const SyntheticScene scene = test::makeScene({3, 30, 0.0, 0.0, 15, 60, 8});
  Bundle b;
  fillBundle(b, scene, scene.cameras, scene.points, 1);
  BundleMea& far = b.measurements.front();
  far.observation += Eigen::Vector2f(40.0f, 0.0f);
  for (BundleCamera& c : b.cameras) c.trialPose = c.pose;
  for (BundlePoint& p : b.points) p.trialPosition = p.position;
  EXPECT_NEAR(Optimizer::calculateNewError(&b, 4.0f), 1.0f, 1e-3f);
  // Behind the camera: 1, whatever the pixel.
  b.points[static_cast<size_t>(far.pointIndex)].trialPosition = Eigen::Vector3f(0, 0, -100);
  const float behind = Optimizer::calculateNewError(&b, 4.0f);
  EXPECT_GE(behind, 1.0f * static_cast<float>(b.points[static_cast<size_t>(far.pointIndex)].observationCount));

  BundleRunState run;
  float updateNorm = 0.0f;
  int iteration = 0;
  ASSERT_TRUE(Optimizer::solveCameraPoseWithPoints(run, updateNorm, iteration, &b));
  EXPECT_TRUE(b.measurements.front().outlier);
  // Its point's block holds only the other measurements.
  const int j = b.measurements.front().pointIndex;
  Eigen::Matrix3f V = Eigen::Matrix3f::Zero();
  int others = 0;
  for (const BundleMea* m : b.measurementTable[static_cast<size_t>(j)]) {
    if (m == nullptr || m->outlier) continue;
    V += m->pointJacobian.transpose() * m->pointJacobian;
    ++others;
  }
  ASSERT_GT(others, 0);
  EXPECT_TRUE(b.points[static_cast<size_t>(j)].pointBlock.isApprox(V, 1e-5f));
}

TEST(BundleSolver, NonFiniteMeasurementsAreOutliersAndBadTrialsAreRefused) {
  test::SceneOptions options{5, 200, 0.5, 0.0, 15, 60, 11};
  const SyntheticScene scene = test::makeScene(options);
  std::vector<ScenePose> cams;
  std::vector<Eigen::Vector3d> pts;
  test::perturbScene(scene, 0.0008, 0.004, 0.008, 12, cams, pts);
  cams[0] = scene.cameras[0];
  Bundle clean, dirty;
  fillBundle(clean, scene, cams, pts, 1);
  fillBundle(dirty, scene, cams, pts, 1);
  // One NaN observation: its point has other measurements.
  dirty.measurements.front().observation.x() = std::numeric_limits<float>::quiet_NaN();
  clean.measurements.front().observation.x() += 1000.0f;  // the same measurement, as a plain outlier
  BundleRunState a, b;
  ASSERT_TRUE(runBundle(clean, a));
  ASSERT_TRUE(runBundle(dirty, b));
  EXPECT_TRUE(dirty.accepted);
  EXPECT_TRUE(dirty.measurements.front().outlier);
  for (size_t j = 0; j < dirty.points.size(); ++j) {
    ASSERT_TRUE(dirty.points[j].position.allFinite());
    EXPECT_TRUE(dirty.points[j].position.isApprox(clean.points[j].position, 1e-4f)) << j;
  }
  for (const BundleCamera& c : dirty.cameras) EXPECT_TRUE(c.pose.getMatrix().allFinite());
}

TEST(BundleSolver, RejectedTrialsRaiseTheDamping) {
  // One point, two fixed cameras. Camera 1 looks down at it from above and
  // pins its x; camera 0 sees it at (0.5, 0, 1) but observes it where it
  // would be at depth 0.4. The linear step moves it 1.5 closer, behind
  // camera 0, so every trial is refused: the damping goes 1e-4 (factor 2)
  // -> 2e-4 (factor 4) -> 8e-4 (factor 8) and nothing is committed.
  Bundle b;
  b.setParameter(500, 500, 320, 240);
  b.maxSigmaSq = 1e8f;
  b.maxIteration = 2;
  b.cameras.resize(2);
  b.cameras[0].fixed = b.cameras[1].fixed = true;
  Eigen::Matrix3f down = Eigen::Vector3f(-1, 1, -1).asDiagonal();
  b.cameras[1].pose = SE3(SO3(down), Eigen::Vector3f(0.5f, 0.0f, 10.0f));
  b.points.resize(1);
  b.points[0].position = Eigen::Vector3f(0.5f, 0.0f, 1.0f);
  b.measurements.emplace_back(0, 0, 320.0f + 500.0f * 0.5f / 0.4f, 240.0f);
  b.measurements.emplace_back(0, 1, 320.0f, 240.0f);
  b.measurementTable = {{&b.measurements.front(), &b.measurements.back()}};
  BundleRunState run;
  float updateNorm = 0.0f;
  int iteration = 0;
  ASSERT_TRUE(Optimizer::solveCameraPoseWithPoints(run, updateNorm, iteration, &b));
  EXPECT_EQ(iteration, 2);
  EXPECT_FALSE(b.accepted);
  EXPECT_FLOAT_EQ(run.lambda, 8e-4f);
  EXPECT_EQ(run.lambdaFactor, 8.0f);
  EXPECT_EQ(b.points[0].position, Eigen::Vector3f(0.5f, 0.0f, 1.0f));
  EXPECT_GT(updateNorm, 1.0f);  // the refused step's length
  // The trial point was behind camera 0.
  EXPECT_LT((b.cameras[0].trialPose * b.points[0].trialPosition).z(), 0.0f);
}

}  // namespace
}  // namespace orvexAR
