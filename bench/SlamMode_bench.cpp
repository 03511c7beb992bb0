// The SLAM mode beside what a user would otherwise pick, the OpenCV feature
// odometry (bench/support/OpenCvOdometry.h), on the same rendered 640 x 480
// frames (nominal intrinsics, the mode camera's; pixel noise 1) of "orbit",
// "walk" and "revisit":
//  - SlamMode/ours/<path>: the frames through SlamLogic::trackFrame with
//    their motion samples, booted before the first, handed over at camera
//    rate (a frame every 1/30 s, as a camera delivers them, so that the
//    mapping thread beside it has the time it has on a device).
//    SlamMode/opencv/<path>: the odometry on one thread.
//    Counters: tracked fraction, ATE after the similarity fit (m), scale
//    drift, and for ours the ground-plane error (median over the tracked
//    frames of the angle between the published plane normal and the true
//    one, degrees); the tracking thread's median and 95th-percentile time
//    per frame (ms); for ours the other threads' CPU time (the mapping
//    thread's) per frame and per keyframe (ms).
//  - SlamLong/ours: the 10-minute "long" run at camera rate (one rendered
//    lap replayed, the samples going on; booted again whenever a loss has
//    left the mode waiting, as an application asks to find the surface
//    again), resident memory after the first lap, its peak after it and at
//    the end (MB), the boots (the frame the last one was before) and the
//    map's keyframes after the first lap and at the end; no peer. A line a
//    lap gives the resident memory, the allocator's bytes in use, the
//    keyframes and the boots so far.
// COLMAP's offline ceiling on the same paths comes from
// scripts/colmap-ceiling.sh, not from this binary.

#include <benchmark/benchmark.h>

#include <time.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvOdometry.h"
#include "bench/support/ResidentMemory.h"
#include "runtime/ColorFormat.h"
#include "runtime/TrackedInfo.h"
#include "slam/SlamLogic.h"
#include "tests/slam/SlamModeRun.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/TrajectoryScore.h"

namespace orvexAR {
namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr double DEGREE = M_PI / 180.0;

struct PathFrames {
  std::vector<test::SequenceFrame> frames;
  std::vector<test::ScenePose> truth;
  /// Normal of the true plane the start's view is dominated by.
  Eigen::Vector3d groundNormal = Eigen::Vector3d::UnitZ();
};

test::SequenceOptions benchOptions(int maxFrames) {
  test::SequenceOptions options;
  options.render.width = WIDTH;
  options.render.height = HEIGHT;
  options.render.noiseSigma = 1.0;
  options.maxFrames = maxFrames;
  return options;
}

/// The path's frames, rendered once.
const PathFrames& pathFrames(const std::string& name) {
  static std::map<std::string, PathFrames> cache;
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  PathFrames& out = cache[name];
  const test::SceneSequence sequence(test::roomScene(), *test::CameraPath::named(name), benchOptions(0));
  out.frames = test::renderAll(sequence);
  for (int i = 0; i < sequence.frameCount(); ++i) out.truth.push_back(sequence.truth(i).pose);
  // "walk" looks across the room at the wall y = 2.
  if (name == "walk") out.groundNormal = Eigen::Vector3d::UnitY();
  return out;
}

double cpuMilliseconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void reportTimes(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
  state.counters["p95_ms"] = ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void reportScores(benchmark::State& state, const test::TrajectoryScores& scores) {
  state.counters["tracked"] = scores.trackedFraction;
  state.counters["ate_m"] = scores.fitted ? scores.ate : -1.0;
  state.counters["scale_drift"] = std::fabs(scores.scaleDrift);
}

/// Hands frames over at the camera's rate: `wait(i)` returns at the time
/// frame i is due (i frame intervals after the first call), at once when the
/// caller is late.
class CameraClock {
 public:
  void wait(int frame) {
    const auto now = std::chrono::steady_clock::now();
    if (frame == 0) m_start = now;
    const auto due = m_start + std::chrono::microseconds(test::CameraPath::timestampUs(frame));
    if (due > now) std::this_thread::sleep_until(due);
  }

 private:
  std::chrono::steady_clock::time_point m_start;
};

/// A mode for the bench frames, booted.
struct BenchMode {
  BenchMode() {
    Frame::setStandardSize(400, 300);
    mode.initialize(WIDTH, HEIGHT, COLOR_TYPE_GRAY, nullptr, nullptr);
    mode.boot();
  }
  ~BenchMode() { mode.unboot(); }
  std::optional<test::ScenePose> track(const test::SequenceFrame& f) {
    return test::slamPoseOf(mode.trackFrame(f.gray.data, f.gray.cols, f.gray.rows, COLOR_FORMAT_GRAY8,
                                            f.sample.data()));
  }
  SlamLogic mode;
};

void SlamMode_ours(benchmark::State& state, const char* name) {
  const PathFrames& path = pathFrames(name);
  test::TrajectoryScores scores;
  std::vector<double> ms;
  double otherCpu = 0.0;
  double planeDegrees = 0.0;
  int keyframes = 0;
  for (auto _ : state) {
    BenchMode bench;
    std::vector<std::optional<test::ScenePose>> estimate;
    ms.clear();
    const double process0 = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
    double trackingCpu = 0.0;
    CameraClock clock;
    for (const test::SequenceFrame& f : path.frames) {
      clock.wait(static_cast<int>(estimate.size()));
      const auto start = std::chrono::steady_clock::now();
      const double thread0 = cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
      estimate.push_back(bench.track(f));
      trackingCpu += cpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    otherCpu = cpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - trackingCpu;
    keyframes = bench.mode.getKeyframeCount();
    scores = test::scoreTrajectory(estimate, path.truth);
    std::vector<double> angles;
    for (size_t i = 0; i < estimate.size(); ++i) {
      if (!estimate[i]) continue;
      const Eigen::Vector3d published = estimate[i]->R.col(2).normalized();
      const Eigen::Vector3d truth = path.truth[i].R * path.groundNormal;
      angles.push_back(std::acos(std::min(1.0, std::fabs(published.dot(truth)))) / DEGREE);
    }
    std::sort(angles.begin(), angles.end());
    planeDegrees = angles.empty() ? -1.0 : angles[angles.size() / 2];
  }
  reportScores(state, scores);
  reportTimes(state, ms);
  state.counters["plane_deg"] = planeDegrees;
  state.counters["mapper_ms_per_frame"] = otherCpu / static_cast<double>(std::max<size_t>(1, path.frames.size()));
  state.counters["mapper_ms_per_keyframe"] = otherCpu / std::max(1, keyframes);
  state.counters["keyframes"] = keyframes;
  std::printf("SlamMode/ours %s: %s\n", name, test::summaryLine(scores, ms).c_str());
}

void SlamMode_opencv(benchmark::State& state, const char* name) {
  const bench::SingleThreadedOpenCV single;
  const PathFrames& path = pathFrames(name);
  const test::PinholeIntrinsics K = benchOptions(0).render.resolvedIntrinsics();
  test::TrajectoryScores scores;
  std::vector<double> ms;
  for (auto _ : state) {
    bench::OpenCvOdometry odometry(K.matrix());
    std::vector<std::optional<test::ScenePose>> estimate;
    ms.clear();
    for (const test::SequenceFrame& f : path.frames) {
      const auto start = std::chrono::steady_clock::now();
      estimate.push_back(odometry.track(f.gray));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    scores = test::scoreTrajectory(estimate, path.truth);
  }
  reportScores(state, scores);
  reportTimes(state, ms);
  std::printf("SlamMode/opencv %s: %s\n", name, test::summaryLine(scores, ms).c_str());
}

BENCHMARK_CAPTURE(SlamMode_ours, orbit, "orbit")->Name("SlamMode/ours/orbit")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SlamMode_opencv, orbit, "orbit")->Name("SlamMode/opencv/orbit")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SlamMode_ours, walk, "walk")->Name("SlamMode/ours/walk")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SlamMode_opencv, walk, "walk")->Name("SlamMode/opencv/walk")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SlamMode_ours, revisit, "revisit")->Name("SlamMode/ours/revisit")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(SlamMode_opencv, revisit, "revisit")->Name("SlamMode/opencv/revisit")->Unit(benchmark::kMillisecond)->Iterations(1);

/// Bytes the allocator has handed out and not had back (MB), beside the
/// resident memory: growth in one but not the other is the allocator's
/// keeping, not the mode's; 0 where the C library does not tell.
double heapInUseMegabytes() {
#if defined(__GLIBC__)
  return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
#else
  return 0.0;
#endif
}

void SlamLong_ours(benchmark::State& state) {
  const auto path = test::CameraPath::named("long");
  const test::SceneSequence sequence(test::roomScene(), *path, benchOptions(path->lapFrames()));
  const std::vector<test::SequenceFrame> lap = test::renderAll(sequence);
  const test::AttitudeStream attitude(*path);
  const int frames = path->frameCount();
  double afterLap = 0.0, peak = 0.0, atEnd = 0.0;
  int tracked = 0, boots = 0, lastBoot = 0, keyframesAfterLap = 0, keyframesAtEnd = 0;
  for (auto _ : state) {
    BenchMode bench;
    tracked = 0;
    boots = 1;
    test::SequenceFrame f;
    CameraClock clock;
    for (int i = 0; i < frames; ++i) {
      f = lap[static_cast<size_t>(i % path->lapFrames())];
      f.sample = attitude.sampleAt(test::CameraPath::timestampUs(i));
      clock.wait(i);
      if (bench.track(f)) ++tracked;
      if (TrackedInfo::getInstance().getTrackedStatus() == 0) {
        bench.mode.boot();
        ++boots;
        lastBoot = i + 1;
      }
      if (i + 1 == path->lapFrames()) {
        afterLap = bench::residentMegabytes();
        keyframesAfterLap = bench.mode.getKeyframeCount();
      }
      if (i + 1 > path->lapFrames()) peak = std::max(peak, bench::residentMegabytes());
      if ((i + 1) % path->lapFrames() == 0) {
        std::printf(
            "SlamLong/ours lap %d: rss %.1f MB, heap in use %.1f MB, keyframes %d, boots %d\n",
            (i + 1) / path->lapFrames(), bench::residentMegabytes(), heapInUseMegabytes(),
            bench.mode.getKeyframeCount(), boots);
      }
    }
    atEnd = bench::residentMegabytes();
    keyframesAtEnd = bench.mode.getKeyframeCount();
  }
  state.counters["rss_after_lap_mb"] = afterLap;
  state.counters["rss_peak_after_lap_mb"] = peak;
  state.counters["rss_end_mb"] = atEnd;
  state.counters["growth_mb"] = atEnd - afterLap;
  state.counters["tracked"] = frames > 0 ? static_cast<double>(tracked) / frames : 0.0;
  state.counters["boots"] = boots;
  state.counters["last_boot_frame"] = lastBoot;
  state.counters["keyframes_after_lap"] = keyframesAfterLap;
  state.counters["keyframes_end"] = keyframesAtEnd;
}
BENCHMARK(SlamLong_ours)->Name("SlamLong/ours")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orvexAR
