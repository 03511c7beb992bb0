// The table scanning mode (tracker type 512) through the public interface,
// beside what a user would otherwise pick, the OpenCV feature odometry
// (bench/support/OpenCvOdometry.h), on the "table" scene rendered at
// 640 x 480 with the engine's default calibration, as the replay tool
// renders it:
//  - TableScanning/ours/<path>: the replay tool, a process of its own,
//    pushes the frames through the tracker manager at 30 frames a second
//    (--fps 30, so the mapping thread gets a camera's time), asks for the
//    surface on the first frame, adds an anchor on frame 150 and saves the
//    map after the last. Counters: tracked fraction and ATE (m, after the
//    similarity fit) of the published "__medium__" poses, the first frame in
//    state 6, push-to-processed time per frame (median, 95th percentile,
//    ms) and save_ms, from the run's closing line to the process's end (the
//    save and the tracker's stop).
//    TableScanning/opencv/<path>: the odometry on the same frames, one thread.
//  - TableReload/ours/<path>: the "orbit" scan's map loaded in a fresh
//    process along <path>: reached (1 when state 6 came), the frame and the
//    ms (from the first processed frame) it came at, the anchor back (1 when
//    the saved "cup" is listed), and the tracked fraction and ATE after it.
// COLMAP's offline ceiling on the same frames comes from
// scripts/colmap-ceiling.sh table:<path>, not from this binary.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvOdometry.h"
#include "foundation/Configuration.h"
#include "tests/support/RoomScene.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/TestData.h"
#include "tests/support/TrajectoryScore.h"

// Built with the tools (the replay tool's path comes from the build).
#ifdef ORVEX_REPLAY_TOOL

namespace orvexAR {
namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr const char* ANCHOR =
    R"({"medium_scanner":"add_anchor","anchor_name":"cup","position":"0.1,0,0.05","rotation":"0,0,0","scale":"1,1,1"})";

/// What one replay run printed, each line with the time it arrived.
struct Run {
  bool ok = false;
  int frames = 0;
  int firstEstablished = 0;    ///< first input in state 6, 0 for none
  double establishedMs = 0.0;  ///< from the first line to that input's
  bool anchorBack = false;     ///< "cup" listed on the last frame
  nlohmann::json summary;      ///< the closing line
  double afterSummaryMs = 0.0; ///< from the closing line to the process's end
};

std::string quotedArgument(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Run replay(const std::vector<std::string>& arguments) {
  std::string command = quotedArgument(ORVEX_REPLAY_TOOL);
  for (const std::string& a : arguments) command += " " + quotedArgument(a);
  command += " 2>/dev/null";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> first;
  Clock::time_point summaryAt;
  std::string line;
  char buffer[8192];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;
    const auto now = Clock::now();
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    line.clear();
    if (parsed.is_discarded()) continue;
    if (parsed.contains("input")) {
      if (!first) first = now;
      ++run.frames;
      if (run.firstEstablished == 0 && parsed.value("status", 0) == 6) {
        run.firstEstablished = parsed.value("input", 0);
        run.establishedMs = std::chrono::duration<double, std::milli>(now - *first).count();
      }
      run.anchorBack = false;
      for (const auto& anchor : parsed.value("anchors", nlohmann::json::array())) {
        if (anchor.value("name", "") == "cup") run.anchorBack = true;
      }
    } else if (parsed.contains("tracked_fraction")) {
      run.summary = parsed;
      summaryAt = now;
    }
  }
  run.ok = pclose(pipe) == 0 && !run.summary.is_null();
  run.afterSummaryMs = std::chrono::duration<double, std::milli>(Clock::now() - summaryAt).count();
  return run;
}

double number(const nlohmann::json& j, const char* key) {
  return j.contains(key) && j[key].is_number() ? j[key].get<double>() : -1.0;
}

std::string mapPath(const std::string& path) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orvex-table-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return (dir / (path + ".3dmap")).string();
}

Run scan(const std::string& path) {
  return replay({"--no-progress", "--tracker", "512", "--scene", "table:" + path, "--find-surface", "1", "--fps", "30",
                 "--data-at", "150", ANCHOR, "--save-map", mapPath(path), "--score", "__medium__"});
}

/// The "orbit" scan's map, scanned once for the reloads.
const std::string& orbitMap() {
  static const std::string path = [] {
    const std::string file = mapPath("orbit");
    if (!std::filesystem::exists(file)) scan("orbit");
    return file;
  }();
  return path;
}

void reportRun(benchmark::State& state, const Run& run) {
  state.counters["ok"] = run.ok ? 1.0 : 0.0;
  state.counters["tracked"] = number(run.summary, "tracked_fraction");
  state.counters["ate_m"] = number(run.summary, "ate");
  state.counters["median_ms"] = number(run.summary, "median_ms");
  state.counters["p95_ms"] = number(run.summary, "p95_ms");
  state.counters["first_state6"] = run.firstEstablished;
}

void TableScanning_ours(benchmark::State& state, const char* path) {
  Run run;
  for (auto _ : state) run = scan(path);
  reportRun(state, run);
  state.counters["save_ms"] = run.afterSummaryMs;
  state.counters["anchor"] = run.anchorBack ? 1.0 : 0.0;
  std::printf("TableScanning/ours %s: %s\n", path, run.summary.dump().c_str());
}

void TableScanning_opencv(benchmark::State& state, const char* path) {
  const bench::SingleThreadedOpenCV single;
  test::RoomScene scene;
  std::string error;
  if (!scene.build("table", test::testDataDir(), {}, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  test::SequenceOptions options;
  options.render.width = WIDTH;
  options.render.height = HEIGHT;
  const double focal = Configuration::Global::DEFAULT_FOCAL_LENGTH_FACTOR * WIDTH;
  options.render.intrinsics = {focal, focal, WIDTH / 2.0, HEIGHT / 2.0};
  const test::SceneSequence sequence(scene, *test::CameraPath::named(path), options);
  std::vector<test::SequenceFrame> frames;
  std::vector<test::ScenePose> truth;
  for (int i = 0; i < sequence.frameCount(); ++i) {
    frames.push_back(sequence.frame(i));
    truth.push_back(frames.back().pose);
  }
  test::TrajectoryScores scores;
  std::vector<double> ms;
  for (auto _ : state) {
    bench::OpenCvOdometry odometry(options.render.resolvedIntrinsics().matrix());
    std::vector<std::optional<test::ScenePose>> estimate;
    ms.clear();
    for (const test::SequenceFrame& f : frames) {
      const auto start = std::chrono::steady_clock::now();
      estimate.push_back(odometry.track(f.gray));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    scores = test::scoreTrajectory(estimate, truth);
  }
  const std::string line = test::summaryLine(scores, ms);
  const nlohmann::json summary = nlohmann::json::parse(line, nullptr, false);
  state.counters["tracked"] = scores.trackedFraction;
  state.counters["ate_m"] = scores.fitted ? scores.ate : -1.0;
  state.counters["median_ms"] = number(summary, "median_ms");
  state.counters["p95_ms"] = number(summary, "p95_ms");
  std::printf("TableScanning/opencv %s: %s\n", path, line.c_str());
}

void TableReload_ours(benchmark::State& state, const char* path) {
  const std::string& map = orbitMap();
  Run run;
  for (auto _ : state) {
    run = replay({"--no-progress", "--tracker", "512", "--scene", std::string("table:") + path, "--data", map, "--fps",
                  "30", "--score", "__medium__"});
  }
  reportRun(state, run);
  state.counters["reached"] = run.firstEstablished > 0 ? 1.0 : 0.0;
  state.counters["ms_to_state6"] = run.firstEstablished > 0 ? run.establishedMs : -1.0;
  state.counters["anchor"] = run.anchorBack ? 1.0 : 0.0;
  std::printf("TableReload/ours %s: state 6 at input %d (%.0f ms), %s\n", path, run.firstEstablished,
              run.establishedMs, run.summary.dump().c_str());
}

#define TABLE_PATH(path)                                                                                     \
  BENCHMARK_CAPTURE(TableScanning_ours, path, #path)                                                          \
      ->Name("TableScanning/ours/" #path)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();      \
  BENCHMARK_CAPTURE(TableScanning_opencv, path, #path)                                                        \
      ->Name("TableScanning/opencv/" #path)->Unit(benchmark::kMillisecond)->Iterations(1)

TABLE_PATH(orbit);
TABLE_PATH(revisit);
TABLE_PATH(walk);
TABLE_PATH(cover);
BENCHMARK_CAPTURE(TableReload_ours, revisit, "revisit")
    ->Name("TableReload/ours/revisit")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(TableReload_ours, walk, "walk")
    ->Name("TableReload/ours/walk")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace orvexAR

#endif  // ORVEX_REPLAY_TOOL
