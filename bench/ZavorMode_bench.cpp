// The anchor-mode report on the rendered "top" path (640 x 480, attitude
// samples): the anchor mode (surface found on the first frame, its mapping
// thread beside it as in use) against the OpenCV odometry peer, each with
// one anchor put at the image centre on the same frame (the first the peer
// has a map for). Ours is a live anchor at normalised (0, 0); the peer's lies
// on the centre ray at the depth of its map point nearest the centre. Both
// are scored the same way: in every later frame with a pose, the pixel
// distance between the anchor through the estimated pose and the table point
// it marks through the true pose. Counters: tracked fraction after the
// placement, mean, median and worst pixel error, time per frame on the tracking
// thread (median and p95) and, for ours, the mapping thread's CPU time.

#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvOdometry.h"
#include "bench/support/RoomRuns.h"
#include "foundation/frame/Frame.h"
#include "runtime/Trackable.h"
#include "slam/ZavorLogic.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

using bench::percentile;
using bench::processCpuMs;
using bench::threadCpuMs;
using Rendered = bench::RenderedPath;

/// The "top" frames at 640 x 480 with nominal intrinsics, rendered once.
const Rendered& topFrames() { return bench::renderedPath("top"); }

const test::PinholeIntrinsics& intrinsics() {
  static const test::PinholeIntrinsics K = test::RoomRenderOptions().resolvedIntrinsics();
  return K;
}

Eigen::Vector2d project(const Eigen::Vector3d& inCamera) {
  const test::PinholeIntrinsics& K = intrinsics();
  return {K.fx * inCamera.x() / inCamera.z() + K.cx, K.fy * inCamera.y() / inCamera.z() + K.cy};
}

/// Where the ray through the principal point of the view meets the table top.
Eigen::Vector3d centreOnTable(const test::ScenePose& pose) {
  const Eigen::Vector3d C = pose.centre();
  const Eigen::Vector3d ray = pose.R.transpose() * Eigen::Vector3d::UnitZ();
  return C + (test::room::TABLE_HEIGHT - C.z()) / ray.z() * ray;
}

/// The frame both sides anchor at: the first one the peer locates with a
/// map (the peer run once, untimed); -1 when it never does.
int anchorFrame() {
  static const int frame = [] {
    const bench::SingleThreadedOpenCV single;
    bench::OpenCvOdometry odometry(intrinsics().matrix());
    const Rendered& frames = topFrames();
    for (size_t i = 0; i < frames.gray.size(); ++i) {
      if (odometry.track(frames.gray[i]) && !odometry.keyframePoints().empty()) return static_cast<int>(i);
    }
    return -1;
  }();
  return frame;
}

/// Per-frame times and the anchor's pixel errors after the placement.
struct AnchorScores {
  std::vector<double> ms;
  std::vector<double> errors;  ///< one per frame after the placement with a pose
  int afterPlacement = 0;      ///< frames after the placement
  double mapperCpuMs = 0.0;
};

void report(benchmark::State& state, const AnchorScores& s) {
  double sum = 0.0, worst = 0.0;
  for (double e : s.errors) {
    sum += e;
    worst = std::max(worst, e);
  }
  const double mean = s.errors.empty() ? 0.0 : sum / static_cast<double>(s.errors.size());
  state.counters["tracked"] = s.afterPlacement > 0 ? static_cast<double>(s.errors.size()) / s.afterPlacement : 0.0;
  state.counters["mean_px"] = mean;
  state.counters["median_px"] = percentile(s.errors, 0.5);
  state.counters["worst_px"] = worst;
  state.counters["median_ms"] = percentile(s.ms, 0.5);
  state.counters["p95_ms"] = percentile(s.ms, 0.95);
  state.counters["anchor_frame"] = anchorFrame();
}

std::optional<Eigen::Matrix4f> entryPose(const std::vector<Trackable*>& list, const char* name) {
  for (const Trackable* t : list) {
    if (std::string(name) == t->getName()) return Eigen::Map<const Eigen::Matrix4f>(t->getPose());
  }
  return std::nullopt;
}

AnchorScores runOurs(const Rendered& frames, int at) {
  AnchorScores s;
  Frame::setStandardSize(400, 300);
  ZavorLogic mode;
  const cv::Mat& first = frames.gray.front();
  if (!mode.initialize(first.cols, first.rows, COLOR_TYPE_GRAY, nullptr, nullptr)) return s;
  mode.boot();
  s.ms.assign(frames.gray.size(), 0.0);
  s.errors.reserve(frames.gray.size());
  Eigen::Vector3d marked = Eigen::Vector3d::Zero();
  const double thread0 = threadCpuMs(), process0 = processCpuMs();
  for (size_t i = 0; i < frames.gray.size(); ++i) {
    const int frame = static_cast<int>(i);
    if (frame == at) {
      mode.processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"cup","x_pos":0,"y_pos":0})");
      marked = centreOnTable(frames.truth[i]);
    }
    cv::Mat image = frames.gray[i].clone();
    const auto start = std::chrono::steady_clock::now();
    const auto list = mode.trackFrame(image.data, image.cols, image.rows, COLOR_FORMAT_GRAY8, frames.samples[i].data());
    s.ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (frame < at) continue;
    ++s.afterPlacement;
    const auto camera = entryPose(list, "default");
    const auto anchor = entryPose(list, "cup");
    if (!camera || !anchor) continue;
    const Eigen::Vector3d inCamera = (*camera * anchor->col(3)).head<3>().cast<double>();
    if (!(inCamera.z() > 1e-6)) continue;
    const test::ScenePose& truth = frames.truth[i];
    s.errors.push_back((project(inCamera) - project(truth.R * marked + truth.t)).norm());
  }
  s.mapperCpuMs = (processCpuMs() - process0) - (threadCpuMs() - thread0);
  mode.unboot();
  return s;
}

void ZavorAnchor_ours(benchmark::State& state) {
  const Rendered& frames = topFrames();
  const int at = anchorFrame();
  AnchorScores s;
  for (auto _ : state) s = runOurs(frames, at);
  report(state, s);
  state.counters["mapper_cpu_ms"] = s.mapperCpuMs;
}
BENCHMARK(ZavorAnchor_ours)->Name("ZavorAnchor/ours")->Iterations(1)->Unit(benchmark::kMillisecond);

/// The peer's anchor: on the centre ray of the frame's pose, at the depth of
/// the keyframe point projecting nearest to the principal point; false
/// without a point in front.
bool peerAnchor(const bench::OpenCvOdometry& odometry, const test::ScenePose& pose, Eigen::Vector3d* anchor) {
  const test::PinholeIntrinsics& K = intrinsics();
  double best = 1e300, depth = 0.0;
  for (const cv::Point3f& p : odometry.keyframePoints()) {
    const Eigen::Vector3d c = pose.R * Eigen::Vector3d(p.x, p.y, p.z) + pose.t;
    if (!(c.z() > 1e-6)) continue;
    const double d = (project(c) - Eigen::Vector2d(K.cx, K.cy)).norm();
    if (d < best) {
      best = d;
      depth = c.z();
    }
  }
  if (!(depth > 0.0)) return false;
  *anchor = pose.R.transpose() * (Eigen::Vector3d(0.0, 0.0, depth) - pose.t);
  return true;
}

void ZavorAnchor_opencv(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  const Rendered& frames = topFrames();
  const int at = anchorFrame();
  AnchorScores s;
  for (auto _ : state) {
    bench::OpenCvOdometry odometry(intrinsics().matrix());
    s = AnchorScores();
    s.ms.assign(frames.gray.size(), 0.0);
    s.errors.reserve(frames.gray.size());
    bool anchored = false;
    Eigen::Vector3d anchor = Eigen::Vector3d::Zero();
    Eigen::Vector3d marked = Eigen::Vector3d::Zero();
    for (size_t i = 0; i < frames.gray.size(); ++i) {
      const int frame = static_cast<int>(i);
      const auto start = std::chrono::steady_clock::now();
      const std::optional<test::ScenePose> pose = odometry.track(frames.gray[i]);
      s.ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (frame < at) continue;
      if (frame == at && pose) {
        anchored = peerAnchor(odometry, *pose, &anchor);
        marked = centreOnTable(frames.truth[i]);
      }
      ++s.afterPlacement;
      if (!pose || !anchored) continue;
      const Eigen::Vector3d inCamera = pose->R * anchor + pose->t;
      if (!(inCamera.z() > 1e-6)) continue;
      const test::ScenePose& truth = frames.truth[i];
      s.errors.push_back((project(inCamera) - project(truth.R * marked + truth.t)).norm());
    }
  }
  report(state, s);
}
BENCHMARK(ZavorAnchor_opencv)->Name("ZavorAnchor/opencv")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
