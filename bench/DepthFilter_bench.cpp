// The scanning family's depth-filter mapper beside the route a user takes
// with OpenCV alone, one thread: <what>/ours and <what>/opencv.
//   DepthFilter: a keyframe and the 16 following frames of the room's
//     "orbit" path (640 x 480, rendered once) with their true poses. Ours:
//     TSMapper (grid corners of the keyframe, a depth seed each, epipolar
//     search and fusion per frame, converged seeds become points). OpenCV:
//     the same keyframe corners followed through the frames by
//     cv::calcOpticalFlowPyrLK, each triangulated (cv::triangulatePoints)
//     from the keyframe and the last frame that still tracks it.
// Counters: the median relative error of the points' depths along their
// keyframe bearing against the rendered surface ("err_med"), the points made
// ("points"), points per second of mapper time ("points_per_s") and the time
// per processed keyframe or frame in seconds ("time_per_frame"). Goal: median error at
// most 0.7x the peer's at no lower throughput.

#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "bench/SingleThreadedOpenCV.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace orvexAR;
using namespace orvexAR::test;

constexpr int kFrames = 16;
constexpr int kSeedingCorners = 80;

struct View {
  RoomFrame render;
  ScenePose pose;
};

struct Sequence {
  PinholeIntrinsics K;
  std::vector<View> views;  ///< the keyframe first
};

const Sequence& sequence() {
  static const Sequence s = [] {
    Sequence seq;
    RoomScene scene;
    std::string error;
    scene.build("room", testDataDir(), {}, &error);
    const auto path = CameraPath::named("orbit");
    RoomRenderOptions options;
    seq.K = options.resolvedIntrinsics();
    for (int i = 0; i <= kFrames; ++i) {
      View v;
      v.pose = path->frame(i).pose;
      v.render = scene.render(v.pose, options);
      seq.views.push_back(std::move(v));
    }
    return seq;
  }();
  return s;
}

/// Relative error of depth d along bearing f (keyframe coordinates) at the
/// keyframe pixel (u, v); negative where the render has no surface.
double depthError(const Sequence& s, double u, double v, const Eigen::Vector3d& f, double d) {
  const cv::Mat& depth = s.views[0].render.depth;
  const int x = int(u);
  const int y = int(v);
  if (x < 0 || y < 0 || x >= depth.cols || y >= depth.rows) return -1.0;
  const float z = depth.at<float>(y, x);
  if (!std::isfinite(z)) return -1.0;
  const double truth = double(z) / f.z();
  return std::fabs(d - truth) / truth;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

/// One run of our mapper; fills the keyframe corners (the peer's input) and
/// the points' errors.
struct OursRun {
  std::vector<cv::Point2f> corners;
  std::vector<double> errors;
};

void runOurs(const Sequence& s, OursRun& run, benchmark::State* state) {
  ScanningPoints points;
  kvMap map;
  TSMapper mapper;
  mapper.initialize();
  mapper.setMap(&map);
  std::unique_ptr<kvFrame> first = makeScanningFrame(s.views[0].render.gray, s.K, s.views[0].pose, 1);
  kvKeyframe* keyframe = first->generateKeyframe();
  addCornerPoints(*keyframe, s.views[0].render, s.K, s.views[0].pose, kSeedingCorners, points);
  map.addFrame(keyframe);
  std::vector<std::unique_ptr<kvFrame>> frames;
  for (int i = 1; i <= kFrames; ++i) {
    frames.push_back(makeScanningFrame(s.views[size_t(i)].render.gray, s.K, s.views[size_t(i)].pose, i + 1));
  }
  if (state) state->ResumeTiming();
  mapper.addKeyframe(keyframe);
  mapper.process();
  if (run.corners.empty()) {
    for (const Seed& seed : mapper.seeds()) {
      run.corners.emplace_back(float(seed.measurement->u), float(seed.measurement->v));
    }
  }
  for (auto& frame : frames) {
    mapper.addFrame(frame.get());
    mapper.process();
  }
  if (state) state->PauseTiming();
  run.errors.clear();
  const ScenePose& pose = s.views[0].pose;
  std::lock_guard<std::mutex> lock(map.candidateMutex());
  for (const kvMap::Candidate& c : map.getCandidates()) {
    const double d = pose.apply(c.first->position).norm();
    const double e = depthError(s, c.second->u, c.second->v, c.second->f(), d);
    if (e >= 0.0) run.errors.push_back(e);
  }
}

const std::vector<cv::Point2f>& keyframeCorners() {
  static const std::vector<cv::Point2f> corners = [] {
    OursRun run;
    runOurs(sequence(), run, nullptr);
    return run.corners;
  }();
  return corners;
}

void setCounters(benchmark::State& state, const std::vector<double>& errors) {
  const double processed = double(kFrames + 1) * double(state.iterations());
  state.counters["err_med"] = median(errors);
  state.counters["points"] = double(errors.size());
  state.counters["points_per_s"] =
      benchmark::Counter(double(errors.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["time_per_frame"] =
      benchmark::Counter(processed, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void depthFilterOurs(benchmark::State& state) {
  const Sequence& s = sequence();
  keyframeCorners();
  OursRun run;
  for (auto _ : state) {
    state.PauseTiming();
    runOurs(s, run, &state);
    state.ResumeTiming();
  }
  setCounters(state, run.errors);
}

void depthFilterOpenCv(benchmark::State& state) {
  const Sequence& s = sequence();
  const std::vector<cv::Point2f>& corners = keyframeCorners();
  orvexAR::bench::SingleThreadedOpenCV oneThread;
  const cv::Matx33d K(s.K.fx, 0, s.K.cx, 0, s.K.fy, s.K.cy, 0, 0, 1);
  auto projection = [&K](const ScenePose& p) {
    cv::Matx34d Rt;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) Rt(r, c) = p.R(r, c);
      Rt(r, 3) = p.t(r);
    }
    return cv::Matx34d(K * Rt);
  };
  const cv::Matx34d P0 = projection(s.views[0].pose);
  std::vector<double> errors;
  for (auto _ : state) {
    // Follow the corners; remember where each was last tracked.
    std::vector<cv::Point2f> previous = corners;
    std::vector<cv::Point2f> last(corners.size());
    std::vector<int> lastFrame(corners.size(), 0);
    std::vector<bool> alive(corners.size(), true);
    for (int i = 1; i <= kFrames; ++i) {
      std::vector<cv::Point2f> next;
      std::vector<uchar> status;
      std::vector<float> err;
      cv::calcOpticalFlowPyrLK(s.views[size_t(i - 1)].render.gray, s.views[size_t(i)].render.gray, previous, next,
                               status, err);
      for (size_t k = 0; k < corners.size(); ++k) {
        if (!alive[k] || !status[k]) {
          alive[k] = false;
          continue;
        }
        last[k] = next[k];
        lastFrame[k] = i;
      }
      previous = next;
    }
    errors.clear();
    for (int i = 1; i <= kFrames; ++i) {
      std::vector<cv::Point2f> a, b;
      std::vector<size_t> index;
      for (size_t k = 0; k < corners.size(); ++k) {
        if (lastFrame[k] != i) continue;
        a.push_back(corners[k]);
        b.push_back(last[k]);
        index.push_back(k);
      }
      if (a.empty()) continue;
      cv::Mat X;
      cv::triangulatePoints(P0, projection(s.views[size_t(i)].pose), a, b, X);
      X.convertTo(X, CV_64F);
      const ScenePose& pose = s.views[0].pose;
      for (int j = 0; j < X.cols; ++j) {
        const double w = X.at<double>(3, j);
        const Eigen::Vector3d world(X.at<double>(0, j) / w, X.at<double>(1, j) / w, X.at<double>(2, j) / w);
        const Eigen::Vector3d inKeyframe = pose.apply(world);
        const cv::Point2f& c = corners[index[size_t(j)]];
        const Eigen::Vector3d f =
            Eigen::Vector3d((c.x - s.K.cx) / s.K.fx, (c.y - s.K.cy) / s.K.fy, 1.0).normalized();
        const double e = depthError(s, c.x, c.y, f, inKeyframe.norm());
        if (e >= 0.0 && inKeyframe.z() > 0.0) errors.push_back(e);
      }
    }
    benchmark::DoNotOptimize(errors.data());
  }
  setCounters(state, errors);
}

BENCHMARK(depthFilterOurs)->Name("DepthFilter/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(depthFilterOpenCv)->Name("DepthFilter/opencv")->Unit(benchmark::kMillisecond);

}  // namespace
