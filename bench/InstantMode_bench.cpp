// The instant-tracking report: the instant mode (surface asked for on the
// first frame, its mapping thread running beside it as in use) against the
// OpenCV odometry peer on the same rendered room frames, 640 x 480 with the
// attitude samples, on "orbit", "walk" and "shake": tracked fraction, ATE
// after the similarity fit, scale drift, plane error, and the time per frame
// on the tracking thread (median and p95; the mapper's CPU time beside it).
// InstantLong: resident memory over the 10-minute "long" run (its first lap
// rendered once and replayed), its growth after the first minute.

#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvOdometry.h"
#include "bench/support/ResidentMemory.h"
#include "bench/support/RoomRuns.h"
#include "foundation/frame/Frame.h"
#include "runtime/Trackable.h"
#include "slam/InstantLogic.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/TestData.h"
#include "tests/support/TrajectoryScore.h"

namespace orvexAR {
namespace {

const char* const PATHS[] = {"orbit", "walk", "shake"};

using bench::percentile;
using bench::processCpuMs;
using bench::threadCpuMs;
using Rendered = bench::RenderedPath;

/// The path's frames (the mode's camera: 640 x 480, nominal intrinsics).
const Rendered& rendered(const std::string& path) { return bench::renderedPath(path); }

std::optional<test::ScenePose> instantPose(const std::vector<Trackable*>& list) {
  for (const Trackable* t : list) {
    const float* m = t->getPose();
    test::ScenePose pose;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) pose.R(r, c) = m[c * 4 + r];
      pose.t(r) = m[12 + r];
    }
    return pose;
  }
  return std::nullopt;
}

/// The mode along the frames; per-frame wall times of trackFrame and the
/// CPU time the process spent beside the tracking thread (the mapper).
struct ModeRun {
  std::vector<std::optional<test::ScenePose>> estimate;
  std::vector<double> ms;
  double mapperCpuMs = 0.0;
};

ModeRun runMode(const Rendered& frames, const std::function<void(int)>& after = nullptr) {
  ModeRun run;
  Frame::setStandardSize(400, 300);
  InstantLogic mode;
  const cv::Mat& first = frames.gray.front();
  if (!mode.initialize(first.cols, first.rows, COLOR_TYPE_GRAY, nullptr, nullptr)) return run;
  mode.boot();
  // The run's own records are written through up front, so that the memory
  // counters of the long run measure the mode: a reserved but untouched
  // vector becomes resident page by page as it fills (about 2 MB over the
  // long run), which would show up as the mode's growth.
  run.ms.assign(frames.gray.size(), 0.0);
  run.estimate.assign(frames.gray.size(), std::nullopt);
  const double thread0 = threadCpuMs(), process0 = processCpuMs();
  for (size_t i = 0; i < frames.gray.size(); ++i) {
    cv::Mat image = frames.gray[i].clone();
    const auto start = std::chrono::steady_clock::now();
    const auto list = mode.trackFrame(image.data, image.cols, image.rows, COLOR_FORMAT_GRAY8, frames.samples[i].data());
    run.ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.estimate[i] = instantPose(list);
    if (after) after(static_cast<int>(i));
  }
  run.mapperCpuMs = (processCpuMs() - process0) - (threadCpuMs() - thread0);
  mode.unboot();
  return run;
}

/// Angle (degrees) between the mode's plane z = 0, taken through the fit,
/// and the table top.
double planeDegrees(const test::TrajectoryScores& scores) {
  if (!scores.fitted) return 180.0;
  test::ScenePlane table;
  table.offset = 0.75;
  const test::PlaneError e = test::planeError(test::ScenePlane{}, table, scores.fit);
  return e.normalAngle * 180.0 / M_PI;
}

void report(benchmark::State& state, const test::TrajectoryScores& scores, const std::vector<double>& ms) {
  state.counters["tracked"] = scores.trackedFraction;
  state.counters["ate_m"] = scores.ate;
  state.counters["scale_drift"] = std::fabs(scores.scaleDrift);
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
}

void InstantTracking_ours(benchmark::State& state) {
  const std::string path = PATHS[state.range(0)];
  const Rendered& frames = rendered(path);
  ModeRun run;
  for (auto _ : state) run = runMode(frames);
  const test::TrajectoryScores scores = test::scoreTrajectory(run.estimate, frames.truth);
  report(state, scores, run.ms);
  state.counters["plane_deg"] = planeDegrees(scores);
  state.counters["mapper_cpu_ms"] = run.mapperCpuMs;
  state.SetLabel(path);
  std::printf("InstantTracking/ours %s: %s\n", path.c_str(), test::summaryLine(scores, run.ms).c_str());
}
BENCHMARK(InstantTracking_ours)->Name("InstantTracking/ours")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

void InstantTracking_opencv(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  const std::string path = PATHS[state.range(0)];
  const Rendered& frames = rendered(path);
  const test::PinholeIntrinsics K = test::RoomRenderOptions().resolvedIntrinsics();
  std::vector<std::optional<test::ScenePose>> estimate;
  std::vector<double> ms;
  for (auto _ : state) {
    bench::OpenCvOdometry odometry(K.matrix());
    estimate.clear();
    ms.clear();
    for (const cv::Mat& frame : frames.gray) {
      const auto start = std::chrono::steady_clock::now();
      estimate.push_back(odometry.track(frame));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  const test::TrajectoryScores scores = test::scoreTrajectory(estimate, frames.truth);
  report(state, scores, ms);
  state.SetLabel(path);
  std::printf("InstantTracking/opencv %s: %s\n", path.c_str(), test::summaryLine(scores, ms).c_str());
}
BENCHMARK(InstantTracking_opencv)->Name("InstantTracking/opencv")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

/// The "long" run: the first lap's frames replayed for ten minutes.
Rendered longFrames() {
  const Rendered& lap = rendered("orbit");
  const std::optional<test::CameraPath> path = test::CameraPath::named("long");
  Rendered out;
  const test::AttitudeStream stream(*path);
  for (int i = 0; i < path->frameCount(); ++i) {
    const size_t k = static_cast<size_t>(i % static_cast<int>(lap.gray.size()));
    out.gray.push_back(lap.gray[k]);
    out.samples.push_back(stream.sampleAt(path->frame(i).timestampUs));
    out.truth.push_back(path->frame(i).pose);
  }
  return out;
}

void InstantLong_ours(benchmark::State& state) {
  const Rendered frames = longFrames();
  double afterMinute = 0.0, peak = 0.0;
  ModeRun run;
  for (auto _ : state) {
    run = runMode(frames, [&](int i) {
      if (i == 60 * test::CameraPath::FPS) afterMinute = bench::residentMegabytes();
      if (i > 60 * test::CameraPath::FPS) peak = std::max(peak, bench::residentMegabytes());
    });
  }
  const test::TrajectoryScores scores = test::scoreTrajectory(run.estimate, frames.truth);
  report(state, scores, run.ms);
  state.counters["rss_growth_mb"] = peak - afterMinute;
  state.counters["rss_mb"] = bench::residentMegabytes();
}
BENCHMARK(InstantLong_ours)->Name("InstantLong/ours")->Iterations(1)->Unit(benchmark::kMillisecond);

void InstantLong_opencv(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  const Rendered frames = longFrames();
  const test::PinholeIntrinsics K = test::RoomRenderOptions().resolvedIntrinsics();
  double afterMinute = 0.0, peak = 0.0;
  std::vector<std::optional<test::ScenePose>> estimate;
  std::vector<double> ms;
  for (auto _ : state) {
    bench::OpenCvOdometry odometry(K.matrix());
    // Written through up front, as in runMode.
    estimate.assign(frames.gray.size(), std::nullopt);
    ms.assign(frames.gray.size(), 0.0);
    for (size_t i = 0; i < frames.gray.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      estimate[i] = odometry.track(frames.gray[i]);
      ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (i == 60 * test::CameraPath::FPS) afterMinute = bench::residentMegabytes();
      if (i > 60 * test::CameraPath::FPS) peak = std::max(peak, bench::residentMegabytes());
    }
  }
  const test::TrajectoryScores scores = test::scoreTrajectory(estimate, frames.truth);
  report(state, scores, ms);
  state.counters["rss_growth_mb"] = peak - afterMinute;
  state.counters["rss_mb"] = bench::residentMegabytes();
}
BENCHMARK(InstantLong_opencv)->Name("InstantLong/opencv")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
