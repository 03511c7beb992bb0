// The scanning family's local bundle adjustment beside the Ceres problem a
// user would write, one thread: <what>/ours and <what>/<peer>.
//   LocalBundle: 4 free and 2 fixed keyframes, about 1500 points, pixel
//     noise and 5 % outliers, Huber width 2 pixels, at most 10
//     Levenberg-Marquardt iterations from the same perturbed start, the
//     problem built inside the loop on both sides. Ours: BundleGraph
//     (analytic Jacobians, SE(3) left increments, SPARSE_SCHUR); the peer:
//     angle-axis blocks, automatic derivatives, SPARSE_SCHUR. The counter
//     "cost" is the final cost in Ceres's units (half the sum of rho in
//     pixels).
//   LocalBundlePrepareSync/ours: what the tracking thread spends on the
//     asynchronous form, prepareLocalBA plus sync of the same map (the run
//     itself is not timed).
// Goals: at most 0.5x the peer's time at a final cost within 1 %; prepare
// plus sync under 1 ms.

#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "Tracker/UnifiedTracker/BundleGraph.h"
#include "tests/support/SyntheticScene.h"
#include "tests/support/BundleSceneMap.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <mutex>
#include <vector>

namespace {

using namespace orvexAR;
using namespace orvexAR::test;

constexpr double kHuberPixels = 2.0;

struct BundleStart {
  SyntheticScene scene;
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
};

const BundleStart& bundleStart() {
  static const BundleStart start = [] {
    SceneOptions options;
    options.cameras = 6;
    options.points = 1500;
    options.pixelNoise = 0.5;
    options.outlierRate = 0.05;
    options.seed = 31;
    BundleStart s;
    s.scene = makeScene(options);
    perturbScene(s.scene, 0.003, 0.02, 0.02, 32, s.cameras, s.points);
    s.cameras[0] = s.scene.cameras[0];
    s.cameras[1] = s.scene.cameras[1];
    return s;
  }();
  return start;
}

void localBundleOurs(benchmark::State& state) {
  const BundleStart& s = bundleStart();
  const double f = s.scene.K.fx;
  double final = 0.0;
  for (auto _ : state) {
    BundleGraph graph;
    for (size_t c = 0; c < s.cameras.size(); ++c) {
      SE3d pose;
      SE3d::fromQuaternion(Eigen::Quaterniond(s.cameras[c].R), s.cameras[c].t, pose);
      graph.addPose(pose, c < 2);
    }
    for (const Eigen::Vector3d& X : s.points) graph.addPoint(X);
    for (const SceneObservation& o : s.scene.observations) {
      graph.addEdge(o.camera, o.point,
                    Eigen::Vector2d((o.pixel.x() - s.scene.K.cx) / f, (o.pixel.y() - s.scene.K.cy) / f),
                    kHuberPixels / f, 1.0);
    }
    double initial = 0.0;
    graph.run(BundleAdjustment::ITERATIONS, initial, final);
    benchmark::DoNotOptimize(final);
  }
  state.counters["cost"] = 0.5 * final * f * f;
}

void localBundleCeres(benchmark::State& state) {
  const BundleStart& s = bundleStart();
  CeresBundleOptions options;
  options.huberScale = kHuberPixels;
  options.maxIterations = BundleAdjustment::ITERATIONS;
  options.sparseSchur = true;
  options.fixed = {true, true};
  double final = 0.0;
  for (auto _ : state) {
    // The solve cannot be dropped (it allocates and writes the result); the
    // cost is read through the result object, as a register-bound
    // DoNotOptimize of the double lost it with this compiler.
    CeresBundleResult result = solveBundleWithCeres(s.scene, s.cameras, s.points, options);
    benchmark::DoNotOptimize(result);
    final = result.finalCost;
  }
  state.counters["cost"] = final;
}

void localBundlePrepareSyncOurs(benchmark::State& state) {
  const BundleStart& s = bundleStart();
  SceneMap m(s.scene, s.cameras, s.points);
  const std::vector<kvFrame*> set(m.frames.begin() + 2, m.frames.end());
  BundleAdjustment adjuster(kHuberPixels, 1.0);
  for (auto _ : state) {
    adjuster.prepareLocalBA(set, m.map.get());
    state.PauseTiming();
    adjuster.doLocalBA();
    state.ResumeTiming();
    std::lock_guard<std::mutex> hold(m.map->keyframeMutex());
    benchmark::DoNotOptimize(adjuster.sync(m.map.get()));
  }
}

BENCHMARK(localBundleOurs)->Name("LocalBundle/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(localBundleCeres)->Name("LocalBundle/ceres")->Unit(benchmark::kMillisecond);
BENCHMARK(localBundlePrepareSyncOurs)->Name("LocalBundlePrepareSync/ours")->Unit(benchmark::kMicrosecond);

}  // namespace
