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
//    save and the tracker's stop). The saved map, read back through the
//    scene map reader: kf_ate_m, the ATE of its keyframe poses (each
//    keyframe found among the rendered frames by the image it stores),
//    point_median_m and point_p90_m, its map points' distance to the
//    scene's surfaces after that fit, and the keyframe and point counts.
//    TableScanning/opencv/<path>: the odometry on the same frames, one
//    thread; kf_ate_m and point_median_m over the frames that became its
//    keyframes and the points they triangulated.
//  - TableReload/ours/<path>: the "orbit" scan's map loaded in a fresh
//    process along <path>, three times: success (the fraction of runs that
//    reached state 6), the median input it came at and the median ms (from
//    the first processed frame), the anchor back (fraction of runs where the
//    saved "cup" is listed), and the tracked fraction and ATE of the last
//    run. TableReload/opencv/<path>: the relocaliser's OpenCV route
//    (bench/support/OpenCvRelocaliser.h) on every frame of <path> against
//    the points the saved keyframes describe: success (the fraction of
//    frames whose pose, taken into the truth's frame by the saved map's
//    keyframe fit, lies within 5 % of the distance to the table's centre
//    and 3 degrees), wrong (poses found further off), the first input found
//    right and the ms to it at 30 frames a second (each frame taking at
//    least a camera's 33 ms), query_ms the median time per frame.
//  - TableLong/ours: the "long" path's first three minutes at --fps 30, the
//    child's resident memory sampled each second: rss_1min_mb, rss_end_mb
//    and rss_mb_per_min, the growth per minute after the first minute.
// COLMAP's offline ceiling on the same frames comes from
// scripts/colmap-ceiling.sh table:<path>, not from this binary.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvOdometry.h"
#include "bench/support/OpenCvRelocaliser.h"
#include "bench/support/ScannedMap.h"
#include "foundation/Configuration.h"
#include "tests/support/DescribedMap.h"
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
constexpr int RELOAD_RUNS = 3;
constexpr int LONG_FRAMES = 3 * 60 * 30;  ///< three minutes at 30 fps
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
  /// The child's resident memory (s from the first line, MB), about once a second.
  std::vector<std::pair<double, double>> resident;
};

std::string quotedArgument(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

/// VmRSS of process `pid` in MB, negative when it cannot be read.
double residentMegabytesOf(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = -1.0;
      status >> kb;
      return kb / 1024.0;
    }
    std::getline(status, key);
  }
  return -1.0;
}

Run replay(const std::vector<std::string>& arguments) {
  // The shell prints its pid and becomes the tool, so the pid is the tool's.
  std::string command = "echo $$; exec " + quotedArgument(ORVEX_REPLAY_TOOL);
  for (const std::string& a : arguments) command += " " + quotedArgument(a);
  command += " 2>/dev/null";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> first;
  Clock::time_point summaryAt;
  Clock::time_point sampledAt;
  long pid = -1;
  std::string line;
  char buffer[8192];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;
    const auto now = Clock::now();
    if (pid < 0) {
      pid = std::atol(line.c_str());
      line.clear();
      continue;
    }
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    line.clear();
    if (parsed.is_discarded()) continue;
    if (parsed.contains("input")) {
      if (!first) first = sampledAt = now;
      if (now >= sampledAt) {
        run.resident.emplace_back(std::chrono::duration<double>(now - *first).count(), residentMegabytesOf(pid));
        sampledAt = now + std::chrono::seconds(1);
      }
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

double median(std::vector<double> values) {
  if (values.empty()) return -1.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

/// The value at fraction q of the sorted values (q in [0, 1]), -1 for none.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return -1.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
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

const test::RoomScene* tableScene() {
  static const std::optional<test::RoomScene> scene = []() -> std::optional<test::RoomScene> {
    test::RoomScene s;
    std::string error;
    if (!s.build("table", test::testDataDir(), {}, &error)) {
      std::fprintf(stderr, "table scanning bench: %s\n", error.c_str());
      return std::nullopt;
    }
    return s;
  }();
  return scene ? &*scene : nullptr;
}

/// The frames of a path as the replay renders them, with their truth.
struct PathFrames {
  std::vector<cv::Mat> gray;
  std::vector<test::ScenePose> truth;
  cv::Matx33d K;
};

const PathFrames* framesOf(const std::string& path) {
  static std::map<std::string, PathFrames> cache;
  auto found = cache.find(path);
  if (found != cache.end()) return &found->second;
  const test::RoomScene* scene = tableScene();
  if (scene == nullptr) return nullptr;
  test::SequenceOptions options;
  options.render.width = WIDTH;
  options.render.height = HEIGHT;
  const double focal = Configuration::Global::DEFAULT_FOCAL_LENGTH_FACTOR * WIDTH;
  options.render.intrinsics = {focal, focal, WIDTH / 2.0, HEIGHT / 2.0};
  const test::SceneSequence sequence(*scene, *test::CameraPath::named(path), options);
  PathFrames frames;
  frames.K = options.render.resolvedIntrinsics().matrix();
  for (int i = 0; i < sequence.frameCount(); ++i) {
    test::SequenceFrame f = sequence.frame(i);
    frames.gray.push_back(f.gray);
    frames.truth.push_back(f.pose);
  }
  return &cache.emplace(path, std::move(frames)).first->second;
}

/// A map scored against the truth: keyframe ATE and its fit, the points'
/// distance to the scene's surfaces.
struct MapScore {
  bool ok = false;
  int keyframes = 0;
  int points = 0;
  double keyframeAte = -1.0;
  double pointMedian = -1.0;
  double pointP90 = -1.0;
  test::Similarity fit;  ///< map frame -> truth
};

/// Scores keyframe poses (at frame indices) and map points (map frame).
MapScore scoreMap(const std::map<int, test::ScenePose>& keyframePoses, const std::vector<Eigen::Vector3d>& points,
                  const std::vector<test::ScenePose>& truth) {
  MapScore score;
  score.keyframes = int(keyframePoses.size());
  score.points = int(points.size());
  std::vector<std::optional<test::ScenePose>> estimate(truth.size());
  for (const auto& [frame, pose] : keyframePoses) {
    if (frame >= 0 && size_t(frame) < truth.size()) estimate[size_t(frame)] = pose;
  }
  const test::TrajectoryScores scores = test::scoreTrajectory(estimate, truth);
  const test::RoomScene* scene = tableScene();
  if (!scores.fitted || scene == nullptr) return score;
  score.ok = true;
  score.fit = scores.fit;
  score.keyframeAte = scores.ate;
  std::vector<double> distances;
  for (const Eigen::Vector3d& p : points) distances.push_back(scene->distanceToSurfaces(scores.fit.apply(p)));
  score.pointMedian = median(distances);
  score.pointP90 = quantile(distances, 0.9);
  return score;
}

/// The saved map read back and scored; `map` receives what was read.
MapScore scoreSavedMap(const std::string& file, const PathFrames& frames, bench::ScannedMap* map) {
  std::string error;
  if (!bench::readScannedMap(file, map, &error)) {
    std::fprintf(stderr, "table scanning bench: %s\n", error.c_str());
    return {};
  }
  std::vector<double> difference, runnerUp;
  const std::vector<int> match = bench::matchKeyframesToFrames(map->keyframes, frames.gray, &difference, &runnerUp);
  std::map<int, test::ScenePose> poses;
  for (size_t k = 0; k < match.size(); ++k) poses[match[k]] = map->keyframes[k].pose;
  MapScore score = scoreMap(poses, map->points, frames.truth);
  score.keyframes = int(map->keyframes.size());
  if (poses.size() != map->keyframes.size()) {
    std::fprintf(stderr, "table scanning bench: %zu keyframes of %s found %zu distinct frames\n",
                 map->keyframes.size(), file.c_str(), poses.size());
  }
  // How clear each keyframe's frame is: its difference over the next best
  // frame's (well under 1 for a clear match).
  std::vector<double> clarity;
  for (size_t k = 0; k < difference.size(); ++k) clarity.push_back(difference[k] / runnerUp[k]);
  std::printf("keyframe images against the frames: difference median %.2f gray levels, largest %.2f; over the "
              "next best frame's: median %.2f, largest %.2f\n",
              median(difference), difference.empty() ? -1.0 : *std::max_element(difference.begin(), difference.end()),
              median(clarity), clarity.empty() ? -1.0 : *std::max_element(clarity.begin(), clarity.end()));
  return score;
}

void reportMap(benchmark::State& state, const MapScore& map) {
  state.counters["kf_ate_m"] = map.keyframeAte;
  state.counters["point_median_m"] = map.pointMedian;
  state.counters["point_p90_m"] = map.pointP90;
  state.counters["keyframes"] = map.keyframes;
  state.counters["map_points"] = map.points;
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
  const PathFrames* frames = framesOf(path);
  if (frames == nullptr) {
    state.SkipWithError("no test photos");
    return;
  }
  Run run;
  for (auto _ : state) run = scan(path);
  reportRun(state, run);
  state.counters["save_ms"] = run.afterSummaryMs;
  state.counters["anchor"] = run.anchorBack ? 1.0 : 0.0;
  bench::ScannedMap map;
  const MapScore score = scoreSavedMap(mapPath(path), *frames, &map);
  reportMap(state, score);
  std::printf("TableScanning/ours %s: %s; saved map: %d keyframes, keyframe ATE %.5f m, %d points, "
              "distance to the surfaces median %.5f m, 90th percentile %.5f m\n",
              path, run.summary.dump().c_str(), score.keyframes, score.keyframeAte, score.points, score.pointMedian,
              score.pointP90);
}

void TableScanning_opencv(benchmark::State& state, const char* path) {
  const bench::SingleThreadedOpenCV single;
  const PathFrames* frames = framesOf(path);
  if (frames == nullptr) {
    state.SkipWithError("no test photos");
    return;
  }
  test::TrajectoryScores scores;
  std::vector<double> ms;
  std::map<int, test::ScenePose> keyframePoses;
  std::vector<Eigen::Vector3d> points;
  for (auto _ : state) {
    bench::OpenCvOdometry odometry(frames->K);
    std::vector<std::optional<test::ScenePose>> estimate;
    ms.clear();
    keyframePoses.clear();
    points.clear();
    for (size_t i = 0; i < frames->gray.size(); ++i) {
      const int keyframesBefore = odometry.keyframeCount();
      const auto start = std::chrono::steady_clock::now();
      estimate.push_back(odometry.track(frames->gray[i]));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      state.PauseTiming();
      // A frame that became a keyframe, with the points triangulated for it.
      if (odometry.keyframeCount() > keyframesBefore && estimate.back()) {
        keyframePoses[int(i)] = *estimate.back();
        for (const cv::Point3f& p : odometry.keyframePoints()) points.emplace_back(p.x, p.y, p.z);
      }
      state.ResumeTiming();
    }
    scores = test::scoreTrajectory(estimate, frames->truth);
  }
  const MapScore map = scoreMap(keyframePoses, points, frames->truth);
  const std::string line = test::summaryLine(scores, ms);
  const nlohmann::json summary = nlohmann::json::parse(line, nullptr, false);
  state.counters["tracked"] = scores.trackedFraction;
  state.counters["ate_m"] = scores.fitted ? scores.ate : -1.0;
  state.counters["median_ms"] = number(summary, "median_ms");
  state.counters["p95_ms"] = number(summary, "p95_ms");
  reportMap(state, map);
  std::printf("TableScanning/opencv %s: %s; %d keyframes, keyframe ATE %.5f m, %d points, distance to the "
              "surfaces median %.5f m, 90th percentile %.5f m\n",
              path, line.c_str(), map.keyframes, map.keyframeAte, map.points, map.pointMedian, map.pointP90);
}

void TableReload_ours(benchmark::State& state, const char* path) {
  const std::string& map = orbitMap();
  std::vector<Run> runs;
  for (auto _ : state) {
    runs.push_back(replay({"--no-progress", "--tracker", "512", "--scene", std::string("table:") + path, "--data",
                           map, "--fps", "30", "--score", "__medium__"}));
  }
  if (runs.empty()) return;
  reportRun(state, runs.back());
  int reached = 0, anchors = 0;
  std::vector<double> inputs, ms;
  for (const Run& run : runs) {
    anchors += run.anchorBack ? 1 : 0;
    if (run.firstEstablished == 0) continue;
    ++reached;
    inputs.push_back(run.firstEstablished);
    ms.push_back(run.establishedMs);
    std::printf("TableReload/ours %s: state 6 at input %d (%.0f ms), %s\n", path, run.firstEstablished,
                run.establishedMs, run.summary.dump().c_str());
  }
  state.counters["success"] = double(reached) / double(runs.size());
  state.counters["first_state6"] = median(inputs);
  state.counters["ms_to_state6"] = median(ms);
  state.counters["anchor"] = double(anchors) / double(runs.size());
}

/// A pose in the saved map's frame (map-to-camera) taken into the truth's
/// frame by the map's similarity fit (world-to-camera, the truth's scale).
test::ScenePose inTruthFrame(const test::ScenePose& pose, const test::Similarity& fit) {
  test::ScenePose out;
  out.R = pose.R * fit.R.transpose();
  out.t = fit.scale * pose.t - out.R * fit.t;
  return out;
}

void TableReload_opencv(benchmark::State& state, const char* path) {
  const bench::SingleThreadedOpenCV single;
  const PathFrames* orbit = framesOf("orbit");
  const PathFrames* frames = framesOf(path);
  bench::ScannedMap map;
  const MapScore score = orbit != nullptr ? scoreSavedMap(orbitMap(), *orbit, &map) : MapScore();
  if (frames == nullptr || !score.ok) {
    state.SkipWithError("no saved orbit map to relocalise against");
    return;
  }
  bench::OpenCvRelocaliser relocaliser(frames->K, map.descriptors, map.describedPoints);
  int right = 0, wrong = 0, firstRight = 0;
  double msToFirst = 0.0, pacedMs = 0.0;
  std::vector<double> ms;
  for (auto _ : state) {
    right = wrong = firstRight = 0;
    pacedMs = 0.0;
    ms.clear();
    for (size_t i = 0; i < frames->gray.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      const std::optional<test::ScenePose> found = relocaliser.locate(frames->gray[i]);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      state.PauseTiming();
      pacedMs += std::max(ms.back(), 1000.0 / 30.0);
      if (found) {
        const test::ScenePose& truth = frames->truth[i];
        const test::PoseError e = test::poseError(inTruthFrame(*found, score.fit), truth);
        const double depth = (truth.centre() - test::room::tableCentre()).norm();
        if (e.centre < 0.05 * depth && e.degrees < 3.0) {
          ++right;
          if (firstRight == 0) {
            firstRight = int(i) + 1;
            msToFirst = pacedMs;
          }
        } else {
          ++wrong;
        }
      }
      state.ResumeTiming();
    }
  }
  const double count = double(frames->gray.size());
  state.counters["success"] = right / count;
  state.counters["wrong"] = wrong / count;
  state.counters["first_right"] = firstRight;
  state.counters["ms_to_first"] = firstRight > 0 ? msToFirst : -1.0;
  state.counters["query_ms"] = median(ms);
  state.counters["map_points"] = relocaliser.pointCount();
  std::printf("TableReload/opencv %s: %d of %zu frames right, %d wrong, first right input %d (%.0f ms at 30 fps), "
              "%.1f ms a query, %d described points\n",
              path, right, frames->gray.size(), wrong, firstRight, msToFirst, median(ms), relocaliser.pointCount());
}

void TableLong_ours(benchmark::State& state) {
  Run run;
  for (auto _ : state) {
    run = replay({"--no-progress", "--tracker", "512", "--scene", "table:long", "--find-surface", "1", "--fps", "30",
                  "--frames", std::to_string(LONG_FRAMES), "--score", "__medium__"});
  }
  reportRun(state, run);
  // Resident memory after the first minute and at the end, and its growth
  // per minute in between (least squares over the samples).
  double atMinute = -1.0, sumT = 0, sumR = 0, sumTT = 0, sumTR = 0;
  int n = 0;
  for (const auto& [seconds, mb] : run.resident) {
    if (seconds < 60.0 || mb < 0) continue;
    if (atMinute < 0) atMinute = mb;
    const double minutes = seconds / 60.0;
    sumT += minutes;
    sumR += mb;
    sumTT += minutes * minutes;
    sumTR += minutes * mb;
    ++n;
  }
  const double slope = n > 1 && n * sumTT - sumT * sumT > 0 ? (n * sumTR - sumT * sumR) / (n * sumTT - sumT * sumT) : 0;
  state.counters["rss_1min_mb"] = atMinute;
  state.counters["rss_end_mb"] = run.resident.empty() ? -1.0 : run.resident.back().second;
  state.counters["rss_peak_mb"] = run.resident.empty() ? -1.0
      : std::max_element(run.resident.begin(), run.resident.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; })->second;
  state.counters["rss_mb_per_min"] = slope;
  std::printf("TableLong/ours: %d frames, %s; resident MB:", run.frames, run.summary.dump().c_str());
  for (size_t i = 0; i < run.resident.size(); i += 15) std::printf(" %.0fs %.1f", run.resident[i].first, run.resident[i].second);
  std::printf("\n");
}

#define TABLE_PATH(path)                                                                                     \
  BENCHMARK_CAPTURE(TableScanning_ours, path, #path)                                                          \
      ->Name("TableScanning/ours/" #path)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();      \
  BENCHMARK_CAPTURE(TableScanning_opencv, path, #path)                                                        \
      ->Name("TableScanning/opencv/" #path)->Unit(benchmark::kMillisecond)->Iterations(1)

#define TABLE_RELOAD(path)                                                                                   \
  BENCHMARK_CAPTURE(TableReload_ours, path, #path)                                                            \
      ->Name("TableReload/ours/" #path)->Unit(benchmark::kMillisecond)->Iterations(RELOAD_RUNS)->UseRealTime(); \
  BENCHMARK_CAPTURE(TableReload_opencv, path, #path)                                                          \
      ->Name("TableReload/opencv/" #path)->Unit(benchmark::kMillisecond)->Iterations(1)

TABLE_PATH(orbit);
TABLE_PATH(revisit);
TABLE_PATH(walk);
TABLE_PATH(cover);
TABLE_RELOAD(revisit);
TABLE_RELOAD(walk);
BENCHMARK(TableLong_ours)->Name("TableLong/ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace orvexAR

#endif  // ORVEX_REPLAY_TOOL
