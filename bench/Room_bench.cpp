// The room ray caster against the OpenCV way of rendering textured
// rectangles (a 640 x 480 frame, 2 x 2 rays per pixel), and the OpenCV
// visual-odometry peer on the "orbit" path: its time per frame and its
// scores, the reference for our own odometry. One thread throughout.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/support/OpenCvOdometry.h"
#include "bench/support/OpenCvRoomRender.h"
#include "bench/support/ResidentMemory.h"
#include "bench/support/RoomRuns.h"
#include "bench/SingleThreadedOpenCV.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/TestData.h"
#include "tests/support/TrajectoryScore.h"

namespace orvexAR {
namespace {

using bench::roomScene;

// Both render benchmarks take their view from here, so their times compare the same image;
// changing the frame index shifts both together.
test::ScenePose benchPose() { return test::CameraPath::named("orbit")->frame(40).pose; }

void RoomRender_ours(benchmark::State& state) {
  const test::RoomScene& scene = roomScene();
  const test::ScenePose pose = benchPose();
  const test::RoomRenderOptions options;
  // Scene and pose are fetched before the loop, so building the room on first use stays out of the
  // measured time.
  for (auto _ : state) {
    test::RoomFrame frame = scene.render(pose, options);
    benchmark::DoNotOptimize(frame.gray.data);
  }
}
BENCHMARK(RoomRender_ours)->Name("RoomRender/ours")->Unit(benchmark::kMillisecond);

void RoomRender_opencv(benchmark::State& state) {
  // Has to be a named local declared ahead of the loop: a temporary would be destroyed before the
  // first render.
  const bench::SingleThreadedOpenCV single;
  const test::RoomScene& scene = roomScene();
  const test::ScenePose pose = benchPose();
  const test::RoomRenderOptions options;
  for (auto _ : state) {
    cv::Mat gray = bench::renderWithOpenCv(scene, pose, options);
    benchmark::DoNotOptimize(gray.data);
  }
}
BENCHMARK(RoomRender_opencv)->Name("RoomRender/opencv")->Unit(benchmark::kMillisecond);

/// One lap of "orbit" in the room, rendered once.
const std::vector<cv::Mat>& orbitFrames() {
  // The lambda runs on the first call only; later calls return the same vector, which lives until
  // the program exits, so callers may keep the reference.
  static const std::vector<cv::Mat> frames = [] {
    test::SequenceOptions options;
    options.render.noiseSigma = 1.0;
    const test::SceneSequence sequence(roomScene(), *test::CameraPath::named("orbit"), options);
    std::vector<cv::Mat> out;
    for (int i = 0; i < sequence.frameCount(); ++i) out.push_back(sequence.frame(i).gray);
    return out;
  }();
  return frames;
}

// Each iteration tracks one whole lap with a fresh tracker, times every frame separately, then
// scores the estimated poses against the true ones.
void Odometry_opencv(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  // Fetched before the loop so that rendering the lap is not timed.
  const std::vector<cv::Mat>& frames = orbitFrames();
  const test::CameraPath orbit = *test::CameraPath::named("orbit");
  std::vector<test::ScenePose> truth;
  for (int i = 0; i < orbit.frameCount(); ++i) truth.push_back(orbit.frame(i).pose);
  // Default options are enough because orbitFrames overrides only the noise; a different image
  // size or focal length there must be repeated here.
  const test::PinholeIntrinsics K = test::RoomRenderOptions().resolvedIntrinsics();
  test::TrajectoryScores scores;
  std::vector<double> times;
  int keyframes = 0;
  for (auto _ : state) {
    bench::OpenCvOdometry odometry(K.matrix());
    // Holds one entry per frame, empty where no pose was found, so that index i still lines up
    // with truth[i].
    std::vector<std::optional<test::ScenePose>> estimate;
    // Scores, times and keyframe count are replaced on each pass, so the counters describe the
    // last lap.
    times.clear();
    for (const cv::Mat& frame : frames) {
      const auto start = std::chrono::steady_clock::now();
      estimate.push_back(odometry.track(frame));
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Scoring counts towards the benchmark's own time but not towards ms_per_frame, which sums
    // only the track calls.
    scores = test::scoreTrajectory(estimate, truth);
    keyframes = odometry.keyframeCount();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
  double total = 0;
  for (double t : times) total += t;
  // Mean over the lap: frames of 10 and 14 ms give 12. An empty lap reports 0 instead of dividing
  // by zero.
  state.counters["ms_per_frame"] = times.empty() ? 0.0 : total / times.size();
  state.counters["ate_m"] = scores.ate;
  state.counters["tracked"] = scores.trackedFraction;
  state.counters["scale_drift"] = scores.scaleDrift;
  state.counters["keyframes"] = keyframes;
  // Read once the tracker is destroyed, while the cached frames are still held.
  state.counters["rss_mb"] = bench::residentMegabytes();
  std::printf("Odometry/opencv orbit: %s\n", test::summaryLine(scores, times).c_str());
}
// One iteration is already a full lap; the fixed count keeps the library from repeating it to fill
// its minimum run time.
BENCHMARK(Odometry_opencv)->Name("Odometry/opencv")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orvexAR
