// The scanning family's camera model and point refinement beside the
// libraries a user would otherwise call, one thread: <what>/ours and
// <what>/<peer>.
//   World2camPinhole, World2camDistorted: the pixel of one camera-frame
//     point, DistortedCamera::world2cam against cv::projectPoints of that
//     point (zero rotation and translation, the same K and coefficients).
//   PointOptimize: kvPoint::optimize(5) of one point seen by five cameras
//     against Ceres on the same point-only problem (automatic derivatives,
//     DENSE_QR, at most five iterations, the problem built once).
// Goals: ratios of at most 0.05 (camera) and 0.1 (refinement); neither of
// ours allocates per call.

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "bench/SingleThreadedOpenCV.h"
#include "tests/support/UnitPlaneResidual.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>

#include <opencv2/calib3d.hpp>

#include <memory>
#include <random>
#include <vector>

namespace {

using orvexAR::DistortedCamera;
using orvexAR::SE3d;
using orvexAR::SO3d;

const float kNone[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
const float kDistortion[5] = {-0.1f, 0.02f, 0.001f, -0.001f, 0.0f};

DistortedCamera benchCamera(const float* d) {
  DistortedCamera camera;
  camera.setParameter(640, 480, 520.0f, 518.0f, 321.0f, 239.0f, d);
  return camera;
}

void world2camOurs(benchmark::State& state, const float* d) {
  const DistortedCamera camera = benchCamera(d);
  Eigen::Vector3d p(0.3, -0.2, 2.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    Eigen::Vector2d px = camera.world2cam(p);
    benchmark::DoNotOptimize(px);
  }
}

void world2camOpenCv(benchmark::State& state, const float* d) {
  const orvexAR::bench::SingleThreadedOpenCV single;
  const DistortedCamera camera = benchCamera(d);
  const cv::Mat K = (cv::Mat_<double>(3, 3) << camera.getFx(), 0, camera.getCx(), 0, camera.getFy(), camera.getCy(),
                     0, 0, 1);
  const cv::Mat D = (cv::Mat_<double>(1, 5) << d[0], d[1], d[2], d[3], d[4]);
  std::vector<cv::Point3d> object{cv::Point3d(0.3, -0.2, 2.0)};
  std::vector<cv::Point2d> image(1);
  const cv::Vec3d zero(0, 0, 0);
  for (auto _ : state) {
    cv::projectPoints(object, zero, zero, K, D, image);
    benchmark::DoNotOptimize(image.data());
  }
}

void world2camPinholeOurs(benchmark::State& state) { world2camOurs(state, kNone); }
void world2camPinholeOpenCv(benchmark::State& state) { world2camOpenCv(state, kNone); }
void world2camDistortedOurs(benchmark::State& state) { world2camOurs(state, kDistortion); }
void world2camDistortedOpenCv(benchmark::State& state) { world2camOpenCv(state, kDistortion); }

BENCHMARK(world2camPinholeOurs)->Name("World2camPinhole/ours");
BENCHMARK(world2camPinholeOpenCv)->Name("World2camPinhole/opencv");
BENCHMARK(world2camDistortedOurs)->Name("World2camDistorted/ours");
BENCHMARK(world2camDistortedOpenCv)->Name("World2camDistorted/opencv");

// One point about 5 units away seen by five cameras with 1e-3 unit-plane
// noise; the start is 5 % of the distance off.
struct PointProblem {
  std::vector<std::unique_ptr<orvexAR::kvFrame>> frames;
  std::vector<orvexAR::kvMea> observations;
  Eigen::Vector3d start;
};

PointProblem makeProblem() {
  std::mt19937 rng(44);
  std::uniform_real_distribution<double> spread(-1.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  PointProblem problem;
  const Eigen::Vector3d truth(0.2, -0.1, 5.0);
  problem.observations.resize(5);
  for (size_t i = 0; i < problem.observations.size(); ++i) {
    const Eigen::Vector3d centre(spread(rng), 0.5 * spread(rng), 0.3 * spread(rng));
    const SO3d R = SO3d::exp(0.1 * Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng)));
    auto frame = std::make_unique<orvexAR::kvFrame>();
    frame->setPose(SE3d(R, -(R * centre)));
    const Eigen::Vector2d m =
        DistortedCamera::project2d(R * (truth - centre)) + 1e-3 * Eigen::Vector2d(gauss(rng), gauss(rng));
    orvexAR::kvMea& mea = problem.observations[i];
    mea = orvexAR::kvMea();
    mea.frame = frame.get();
    mea.f() = DistortedCamera::unproject2d(m).normalized();
    problem.frames.push_back(std::move(frame));
  }
  problem.start = truth + 0.05 * truth.norm() * Eigen::Vector3d(0.6, -0.48, 0.64);
  return problem;
}

void pointOptimizeOurs(benchmark::State& state) {
  PointProblem problem = makeProblem();
  orvexAR::kvPoint point(problem.start);
  for (orvexAR::kvMea& m : problem.observations) point.addFrameRef(&m);
  for (auto _ : state) {
    point.position = problem.start;
    point.optimize(5);
    benchmark::DoNotOptimize(point.position.data());
  }
}

using orvexAR::test::UnitPlaneResidual;

void pointOptimizeCeres(benchmark::State& state) {
  const PointProblem problem = makeProblem();
  double X[3];
  ceres::Problem solver;
  for (const orvexAR::kvMea& m : problem.observations) {
    SE3d pose;
    m.frame->getPose(pose);
    solver.AddResidualBlock(new ceres::AutoDiffCostFunction<UnitPlaneResidual, 2, 3>(new UnitPlaneResidual{
                                pose.rotationMatrix(), pose.translation(), DistortedCamera::project2d(m.f())}),
                            nullptr, X);
  }
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_QR;
  options.max_num_iterations = 5;
  options.num_threads = 1;
  options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  for (auto _ : state) {
    X[0] = problem.start.x();
    X[1] = problem.start.y();
    X[2] = problem.start.z();
    ceres::Solve(options, &solver, &summary);
    benchmark::DoNotOptimize(X);
  }
}

BENCHMARK(pointOptimizeOurs)->Name("PointOptimize/ours");
BENCHMARK(pointOptimizeCeres)->Name("PointOptimize/ceres");

}  // namespace
