// Bundle adjustment and pose refinement against their reference solvers on
// the same synthetic problems.
//
// BundleAdjust/<keyframes>/<points>: 8 / 1000, 10 / 2000 and 30 / 5000
// keyframes (the first fixed) and points, 0.5 px noise, 10 % gross outliers,
// start about a pixel off; both solvers make 10 iterations with Tukey's loss
// at a 2 px cut-off (Ceres: SPARSE_SCHUR, one thread, tolerances off so that
// it makes all 10). Both report the final cost on Ceres' objective
// (1/2 sum of Tukey's rho at 2 px), evaluated here in double.
// PoseRefine: 200 points, 0.5 px noise, no outliers (the OpenCV refiner is
// not robust), start 1 degree and 2 cm off, 10 iterations each.

#include "foundation/camera/Camera.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/optim/Optimizer.h"
#include "slam/records/Bundle.h"
#include "tests/support/SyntheticScene.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>

#include <map>
#include <memory>
#include <random>
#include <utility>

namespace {

using orvexAR::Bundle;
using orvexAR::BundleCamera;
using orvexAR::BundleMea;
using orvexAR::BundlePoint;
using orvexAR::Optimizer;
using orvexAR::SE3;
using orvexAR::SO3;
namespace test = orvexAR::test;

constexpr int kIterations = 10;
constexpr double kTukeyScale = 2.0;  // the solver's largest cut-off, 4 px^2

// The generated scene with its observations, plus the shifted cameras and points that both solvers
// start from. Neither solver writes to it, so a cached problem can be reused from run to run.
struct BundleInput {
  test::SyntheticScene scene;
  std::vector<test::ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
};

// The problem of `cameras` keyframes and `points` points, built once.
const BundleInput& bundleInput(int cameras, int points) {
  // Keyed by size, so both solvers at one size get the same object. std::map never moves its
  // elements on insertion, so references handed out earlier stay valid when another size is added.
  static std::map<std::pair<int, int>, BundleInput> inputs;
  auto found = inputs.find({cameras, points});
  if (found != inputs.end()) return found->second;
  BundleInput& in = inputs[{cameras, points}];
  test::SceneOptions options;
  options.cameras = cameras;
  options.points = points;
  options.seed = 3;
  in.scene = test::makeScene(options);
  test::perturbScene(in.scene, 0.0008, 0.004, 0.008, 4, in.cameras, in.points);
  // Camera 0 goes back to its exact pose: both solvers hold it fixed, so neither could correct an
  // offset there.
  in.cameras[0] = in.scene.cameras[0];
  return in;
}

// Ceres' cost of the poses and points: 1/2 sum over the observations of
// Tukey's rho(s) = a^2 / 3 (1 - (1 - s / a^2)^3), a^2 / 3 beyond the cut-off.
double tukeyCost(const test::SyntheticScene& scene, const std::vector<test::ScenePose>& cameras,
                 const std::vector<Eigen::Vector3d>& points) {
  const double a2 = kTukeyScale * kTukeyScale;
  double cost = 0;
  for (const test::SceneObservation& o : scene.observations) {
    const Eigen::Vector2d r =
        o.pixel - scene.project(cameras[static_cast<size_t>(o.camera)], points[static_cast<size_t>(o.point)]);
    const double s = r.squaredNorm();
    // With a2 = 4, a 1 px residual gives s = 1, u = 0.75 and a cost of 0.5 * 4/3 * (1 - 0.421875),
    // about 0.385. From 2 px on, an observation adds a constant 2/3 however far off it is, so
    // gross outliers raise the cost by a bounded amount.
    const double u = 1.0 - s / a2;
    cost += 0.5 * (s <= a2 ? a2 / 3.0 * (1.0 - u * u * u) : a2 / 3.0);
  }
  return cost;
}

void reportBundle(benchmark::State& state, const BundleInput& in, int iterations, double finalCost) {
  state.counters["iterations"] = iterations;
  state.counters["observations"] = static_cast<double>(in.scene.observations.size());
  state.counters["initial_cost"] = tukeyCost(in.scene, in.cameras, in.points);
  state.counters["final_cost"] = finalCost;
}

// Rebuilds the whole bundle from the start values, because the solver changes poses and points in
// place. It is called inside the timed loop, so this conversion to float counts towards our time.
void fillBundle(Bundle& b, const BundleInput& in) {
  b.clear();
  b.setParameter(static_cast<float>(in.scene.K.fx), static_cast<float>(in.scene.K.fy),
                 static_cast<float>(in.scene.K.cx), static_cast<float>(in.scene.K.cy));
  int free = 0;
  for (size_t c = 0; c < in.cameras.size(); ++c) {
    BundleCamera cam;
    cam.pose = SE3(SO3(Eigen::Matrix3f(in.cameras[c].R.cast<float>())), in.cameras[c].t.cast<float>());
    cam.fixed = c == 0;
    // Offset of the camera's six unknowns in the linear system, -1 for the fixed one. With 8
    // keyframes, camera 1 gets 0, camera 2 gets 6 and camera 7 gets 36, which leaves 7 free
    // cameras and 42 pose unknowns.
    cam.systemIndex = cam.fixed ? -1 : 6 * free++;
    b.cameras.push_back(cam);
  }
  b.freeCameraCount = free;
  for (const Eigen::Vector3d& X : in.points) {
    BundlePoint p;
    p.position = X.cast<float>();
    b.points.push_back(p);
  }
  // Indexed by point, then camera; an entry stays null where that camera does not observe the
  // point.
  b.measurementTable.assign(in.points.size(), std::vector<BundleMea*>(in.cameras.size(), nullptr));
  for (const test::SceneObservation& o : in.scene.observations) {
    b.measurements.emplace_back(o.point, o.camera, static_cast<float>(o.pixel.x()),
                                static_cast<float>(o.pixel.y()));
    // The table keeps the address of the element just appended, so the measurement container must
    // not move its elements when it grows.
    b.measurementTable[static_cast<size_t>(o.point)][static_cast<size_t>(o.camera)] = &b.measurements.back();
    b.points[static_cast<size_t>(o.point)].observationCount += 1;
  }
  b.maxIteration = kIterations;
  b.minUpdate = 0.0f;  // all ten trials, as Ceres with its tolerances off
}

void BundleAdjustOurs(benchmark::State& state) {
  const BundleInput& in = bundleInput(int(state.range(0)), int(state.range(1)));
  Bundle b;
  int trials = 0;
  for (auto _ : state) {
    fillBundle(b, in);
    orvexAR::BundleRunState run;
    // Starts far above minUpdate so that the loop is entered. The loop itself changes neither this
    // nor the iteration count: both are advanced by the solver call, which also carries its state
    // from trial to trial in `run`.
    float updateNorm = 1e6f;
    int iteration = 0;
    while (updateNorm > b.minUpdate) {
      if (!Optimizer::solveCameraPoseWithPoints(run, updateNorm, iteration, &b)) break;
      if (iteration >= b.maxIteration) break;
    }
    trials = iteration;
    benchmark::DoNotOptimize(b.points.data());
  }
  // The bundle still holds the result of the last run. It is converted to double after the timed
  // loop, so scoring costs no measured time and uses the same function as the Ceres result.
  std::vector<test::ScenePose> cameras;
  for (const BundleCamera& c : b.cameras) {
    test::ScenePose pose;
    pose.R = c.pose.getRotation().getMatrix().cast<double>();
    pose.t = c.pose.getTranslation().cast<double>();
    cameras.push_back(pose);
  }
  std::vector<Eigen::Vector3d> points;
  for (const BundlePoint& p : b.points) points.push_back(p.position.cast<double>());
  reportBundle(state, in, trials, tukeyCost(in.scene, cameras, points));
}

void BundleAdjustCeres(benchmark::State& state) {
  const BundleInput& in = bundleInput(int(state.range(0)), int(state.range(1)));
  test::CeresBundleOptions options;
  options.tukeyScale = kTukeyScale;
  options.maxIterations = kIterations;
  options.sparseSchur = true;
  options.allIterations = true;
  // One entry, for camera 0, the same camera that fillBundle fixes.
  options.fixed = {true};
  test::CeresBundleResult r;
  for (auto _ : state) {
    r = test::solveBundleWithCeres(in.scene, in.cameras, in.points, options);
    benchmark::DoNotOptimize(r.points.data());
  }
  reportBundle(state, in, r.iterations, tukeyCost(in.scene, r.cameras, r.points));
}

// One set of 200 correspondences in two forms: map points for our solver, and `object` and
// `image`, matched by index, for OpenCV. `points` borrows from `owned`, whose heap objects keep
// their addresses when the struct is moved.
struct PoseInput {
  orvexAR::Camera camera;
  SE3 truth;
  SE3 start;
  std::vector<std::unique_ptr<orvexAR::Mappoint>> owned;
  std::vector<orvexAR::Mappoint*> points;
  std::vector<cv::Point3f> object;
  std::vector<cv::Point2f> image;
};

PoseInput& poseInput() {
  static PoseInput in = [] {
    PoseInput p;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> gauss(0.0f, 0.5f);
    p.camera.setDirectImageSize(640, 480);
    p.camera.setParameter(500.0f, 500.0f, 320.0f, 240.0f);
    p.truth = SE3(SO3::exp({0.05f, -0.1f, 0.1f}), {0.1f, -0.05f, 0.5f});
    Eigen::Matrix<float, 6, 1> d;
    // The first three entries have norm 0.0177, about 1 degree in radians, and the last three
    // 0.0199, about 2 cm. Multiplied from the left, the offset acts in the camera's frame.
    d << 0.0105f, -0.009f, 0.011f, -0.014f, 0.01f, 0.01f;
    p.start = SE3::exp(d) * p.truth;
    // The points are projected with the true pose, so the noise added below is their only error.
    p.camera.setPose(p.truth);
    while (p.points.size() < 200) {
      auto m = std::make_unique<orvexAR::Mappoint>();
      // Drawn in the camera's frame, then carried into the world by the inverse pose. The box is
      // wider than the near view: at depth 3, x = 2 lands at 500 * 2 / 3 + 320 = 653, off the
      // image, so such a point is drawn again.
      const Eigen::Vector3f Xc(4.0f * (unit(rng) - 0.5f), 3.0f * (unit(rng) - 0.5f), 3.0f + 3.0f * unit(rng));
      m->position = p.truth.inverse() * Xc;
      p.camera.project(1.0f, m.get());
      if (m->projection.x() < 0 || m->projection.y() < 0 || m->projection.x() > 639 || m->projection.y() > 479) {
        continue;
      }
      m->foundPosition = m->projection + Eigen::Vector2f(gauss(rng), gauss(rng));
      m->searchable = m->searched = m->found = true;
      m->searchWeight = 1.0f;
      p.object.emplace_back(m->position.x(), m->position.y(), m->position.z());
      p.image.emplace_back(m->foundPosition.x(), m->foundPosition.y());
      // The raw pointer must be taken before the move below, which leaves `m` null.
      p.points.push_back(m.get());
      p.owned.push_back(std::move(m));
    }
    return p;
  }();
  return in;
}

void PoseRefineOurs(benchmark::State& state) {
  PoseInput& in = poseInput();
  for (auto _ : state) {
    // The previous run left the refined pose in the shared camera; without this reset, later runs
    // would start at the solution.
    in.camera.setPose(in.start);
    orvexAR::PoseRunState run;
    int inliers = 0;
    float mean = 0.0f;
    for (int i = 0; i < kIterations; ++i) {
      // Projections and Jacobians belong to the current pose, so they are computed anew for all
      // points before each solve, and the update is applied only afterwards.
      for (orvexAR::Mappoint* m : in.points) {
        in.camera.project(1.0f, m);
        in.camera.calculateJacobian(1.0f, m);
      }
      in.camera.updatePose(Optimizer::solveCameraPose(run, inliers, mean, in.points, i, 0.0f));
    }
    benchmark::DoNotOptimize(in.camera.getPose());
  }
}

void PoseRefineOpenCV(benchmark::State& state) {
  PoseInput& in = poseInput();
  SE3 start = in.start;
  // The rotation's logarithm is its axis times its angle, the form OpenCV expects as rvec.
  const Eigen::Vector3f w = start.getRotation().log();
  const Eigen::Vector3f t = start.getTranslation();
  // Repeats the intrinsics set on the camera in poseInput; the two must change together.
  const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT, kIterations, 0.0);
  for (auto _ : state) {
    // The refiner writes its result into rvec and tvec, so both are made afresh from the start
    // pose in every run.
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << w.x(), w.y(), w.z());
    cv::Mat tvec = (cv::Mat_<double>(3, 1) << t.x(), t.y(), t.z());
    cv::solvePnPRefineLM(in.object, in.image, K, cv::noArray(), rvec, tvec, criteria);
    benchmark::DoNotOptimize(rvec.data);
  }
}

}  // namespace

// The pairs arrive as state.range(0) and state.range(1), keyframes and points. Sharing this list
// keeps both solvers on the same problems, and whichever runs first at a size builds it before its
// timed loop.
static void bundleSizes(benchmark::internal::Benchmark* b) {
  b->Args({8, 1000})->Args({10, 2000})->Args({30, 5000})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BundleAdjustOurs)->Name("BundleAdjust/ours")->Apply(bundleSizes);
BENCHMARK(BundleAdjustCeres)->Name("BundleAdjust/ceres")->Apply(bundleSizes);
BENCHMARK(PoseRefineOurs)->Name("PoseRefine/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(PoseRefineOpenCV)->Name("PoseRefine/opencv")->Unit(benchmark::kMicrosecond);
