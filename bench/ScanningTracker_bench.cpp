// The scanning tracker beside the OpenCV route a user would write against
// the same map points, one thread, on the same rendered orbit frames
// (640 x 480, nominal intrinsics, the attitude samples):
//   ScanningTracker/<variant>/ours: TSTracker::process per frame, the time
//     per frame (median and p95 of the whole call, the tracker's
//     TRACKING_TOTAL) with the frame-to-frame, keyframe-matching and
//     structure split (medians, from the tracker's own timers), and the ATE
//     of the timed frames after the similarity fit.
//     variant 0 "fixed": a map built from the initialiser's start until it
//       holds 5 keyframes, then 100 frames with extending off;
//     variant 1 "extending": the 100 frames after the initialiser, extending
//       on (the mapper works through its list between frames, untimed, as
//       its own thread would).
//   ScanningTracker/<variant>/opencv: from the same start frame, its
//     measured map points (pixel and 3-D position) are followed by
//     cv::calcOpticalFlowPyrLK (21 x 21, 3 levels) from the previous frame,
//     then cv::solvePnPRansac (iterative, started at the previous pose, 2 px,
//     100 iterations) gives the pose; points the flow loses or RANSAC rejects
//     are dropped.
// Counters: median_ms and p95_ms per frame, f2f_ms, k2f_ms and struct_ms
// (medians of the split, ours), ate_m (metres, after the similarity fit of
// the timed frames), tracked (share of the timed frames with a pose) and
// keyframes (the map's count at the end, ours).
// Goals: median under 5 ms, no slower than the peer, ATE at most 0.5x the
// peer's.

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/Initializer.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "bench/SingleThreadedOpenCV.h"
#include "foundation/frame/Frame.h"
#include "runtime/Statistics.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/TestData.h"
#include "tests/support/TrajectoryScore.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

constexpr int kTimedFrames = 100;
constexpr int kMaxFrames = 240;
constexpr size_t kFixedMapKeyframes = 5;
const char* const VARIANTS[] = {"fixed", "extending"};

struct Rendered {
  std::vector<cv::Mat> gray;
  std::vector<test::MotionSample> samples;
  std::vector<test::ScenePose> truth;
  test::PinholeIntrinsics K;
};

/// The orbit's first kMaxFrames frames, rendered once.
const Rendered& orbit() {
  static const Rendered out = [] {
    Rendered r;
    test::RoomScene scene;
    std::string error;
    if (!scene.build("room", test::testDataDir(), {}, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    const auto path = test::CameraPath::named("orbit");
    const test::AttitudeStream attitude(*path);
    test::RoomRenderOptions options;
    r.K = options.resolvedIntrinsics();
    for (int i = 0; i < kMaxFrames; ++i) {
      const test::PathFrame f = path->frame(i);
      r.gray.push_back(scene.render(f.pose, options).gray);
      r.samples.push_back(attitude.sampleAt(f.timestampUs));
      r.truth.push_back(f.pose);
    }
    return r;
  }();
  return out;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

/// The scanning pipeline on the rendered frames: initialiser, tracker and a
/// mapper stepped on this thread between frames.
struct Pipeline {
  const Rendered& frames;
  DistortedCamera camera;
  kvMap map;
  Initializer initializer;
  TSMapper mapper;
  TSTracker tracker;
  std::deque<std::unique_ptr<kvFrame>> recent;  ///< the tracker borrows the previous one
  int next = 0;

  explicit Pipeline(const Rendered& f) : frames(f) {
    const cv::Mat& first = frames.gray.front();
    camera.setParameter(first.cols, first.rows, float(frames.K.fx), float(frames.K.fy), float(frames.K.cx),
                        float(frames.K.cy), nullptr);
    initializer.initialize();
    initializer.setMap(&map);
    initializer.setCamera(&camera);
    mapper.initialize();
    mapper.setMap(&map);
    tracker.setMap(&map);
    tracker.setMapper(&mapper);
    tracker.clear();
  }

  kvFrame* frame() {
    const int i = next++;
    recent.push_back(test::makeScanningFrame(frames.gray[size_t(i)], frames.K, test::ScenePose(), i + 1));
    if (recent.size() > 3) recent.pop_front();
    recent.back()->pyramid->setSensorData(frames.samples[size_t(i)].data());
    return recent.back().get();
  }

  bool initialise() {
    while (next < kMaxFrames) {
      if (initializer.process(frame())) {
        tracker.setPrevFrame(map.getFrames().back());
        tracker.setMode(TSTracker::MODE_INITIALIZING);
        return true;
      }
    }
    return false;
  }

  void drainMapper() {
    while (mapper.isWaitingFrame()) mapper.process();
  }
};

/// Per-frame results of one side.
struct Run {
  int start = 0;  ///< index of the frame the timed frames follow
  std::vector<std::optional<test::ScenePose>> estimate;
  std::vector<double> ms, f2f, k2f, structure;
  int keyframes = 0;
};

/// Builds the variant's starting state; false when the initialiser or the
/// tracker failed before the timed frames.
bool prepare(Pipeline& p, int variant) {
  if (!p.initialise()) return false;
  if (variant == 0) {
    while (p.next < kMaxFrames - kTimedFrames && p.map.getFrames().size() < kFixedMapKeyframes) {
      const TSTrackerMode mode = p.tracker.process(p.frame());
      if (mode != TSTracker::MODE_INITIALIZING && mode != TSTracker::MODE_TRACKING) return false;
      p.drainMapper();
    }
    p.tracker.enableExtendedTracking(false);
  }
  return p.next + kTimedFrames <= kMaxFrames;
}

Run runOurs(int variant) {
  Run run;
  Pipeline p(orbit());
  if (!prepare(p, variant)) return run;
  run.start = p.next - 1;
  for (int i = 0; i < kTimedFrames; ++i) {
    kvFrame* frame = p.frame();
    Statistics::Reset();
    const auto start = std::chrono::steady_clock::now();
    const TSTrackerMode mode = p.tracker.process(frame);
    run.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    run.f2f.push_back(std::max(0.0, Statistics::GetAveTime(Statistics::TRACKING_F2F)));
    run.k2f.push_back(std::max(0.0, Statistics::GetAveTime(Statistics::TRACKING_KEYFRAME_BASED)));
    run.structure.push_back(std::max(0.0, Statistics::GetAveTime(Statistics::TRACKING_STRUCTING)));
    const bool tracked = mode == TSTracker::MODE_INITIALIZING || mode == TSTracker::MODE_TRACKING;
    run.estimate.push_back(tracked ? std::optional<test::ScenePose>(test::scenePoseOf(*frame)) : std::nullopt);
    p.drainMapper();
  }
  run.keyframes = int(p.map.getFrames().size());
  return run;
}

/// The peer from the same start: the start frame's measured map points.
Run runOpenCv(int variant) {
  Run run;
  std::vector<cv::Point2f> pixels;
  std::vector<cv::Point3f> points;
  cv::Mat rvec, tvec;
  {
    Pipeline p(orbit());
    if (!prepare(p, variant)) return run;
    run.start = p.next - 1;
    const kvFrame* start = p.tracker.getPrevFrame();
    for (const kvMea* m : start->getMeasurements()) {
      if (m == nullptr || m->point == nullptr) continue;
      pixels.emplace_back(float(m->u), float(m->v));
      const Eigen::Vector3d X = m->point->position;
      points.emplace_back(float(X.x()), float(X.y()), float(X.z()));
    }
    const test::ScenePose pose = test::scenePoseOf(*start);
    cv::Mat R;
    cv::eigen2cv(pose.R, R);
    cv::Rodrigues(R, rvec);
    cv::eigen2cv(pose.t, tvec);
  }
  const Rendered& frames = orbit();
  const cv::Matx33d K(frames.K.fx, 0, frames.K.cx, 0, frames.K.fy, frames.K.cy, 0, 0, 1);
  const bench::SingleThreadedOpenCV single;
  cv::Mat previous = frames.gray[size_t(run.start)];
  for (int i = 0; i < kTimedFrames; ++i) {
    const cv::Mat& current = frames.gray[size_t(run.start + 1 + i)];
    const auto start = std::chrono::steady_clock::now();
    std::optional<test::ScenePose> estimate;
    if (pixels.size() >= 6) {
      std::vector<cv::Point2f> moved;
      std::vector<uchar> status;
      std::vector<float> error;
      cv::calcOpticalFlowPyrLK(previous, current, pixels, moved, status, error, cv::Size(21, 21), 3);
      std::vector<cv::Point2f> keptPixels;
      std::vector<cv::Point3f> keptPoints;
      for (size_t k = 0; k < status.size(); ++k) {
        if (!status[k]) continue;
        keptPixels.push_back(moved[k]);
        keptPoints.push_back(points[k]);
      }
      std::vector<int> inliers;
      if (keptPixels.size() >= 6 &&
          cv::solvePnPRansac(keptPoints, keptPixels, K, cv::noArray(), rvec, tvec, true, 100, 2.0f, 0.99, inliers)) {
        pixels.clear();
        points.clear();
        for (int k : inliers) {
          pixels.push_back(keptPixels[size_t(k)]);
          points.push_back(keptPoints[size_t(k)]);
        }
        cv::Mat R;
        cv::Rodrigues(rvec, R);
        test::ScenePose pose;
        cv::cv2eigen(R, pose.R);
        cv::cv2eigen(tvec, pose.t);
        estimate = pose;
      } else {
        pixels = keptPixels;
        points = keptPoints;
      }
    }
    run.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    run.estimate.push_back(estimate);
    previous = current;
  }
  return run;
}

void report(benchmark::State& state, const Run& run) {
  const Rendered& frames = orbit();
  std::vector<test::ScenePose> truth;
  for (int i = 0; i < kTimedFrames && run.start + 1 + i < kMaxFrames; ++i) {
    truth.push_back(frames.truth[size_t(run.start + 1 + i)]);
  }
  const test::TrajectoryScores scores = test::scoreTrajectory(run.estimate, truth);
  double total = 0.0;
  for (double ms : run.ms) total += ms;
  state.SetIterationTime(run.ms.empty() ? 0.0 : total / double(run.ms.size()) / 1000.0);
  state.counters["tracked"] = scores.trackedFraction;
  state.counters["ate_m"] = scores.ate;
  state.counters["median_ms"] = percentile(run.ms, 0.5);
  state.counters["p95_ms"] = percentile(run.ms, 0.95);
  if (!run.f2f.empty()) {
    state.counters["f2f_ms"] = percentile(run.f2f, 0.5);
    state.counters["k2f_ms"] = percentile(run.k2f, 0.5);
    state.counters["struct_ms"] = percentile(run.structure, 0.5);
    state.counters["keyframes"] = run.keyframes;
  }
}

void ScanningTracker_ours(benchmark::State& state) {
  const int variant = int(state.range(0));
  Run run;
  for (auto _ : state) {
    const bench::SingleThreadedOpenCV single;
    run = runOurs(variant);
    report(state, run);
  }
  state.SetLabel(VARIANTS[variant]);
}
BENCHMARK(ScanningTracker_ours)
    ->Name("ScanningTracker/ours")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void ScanningTracker_opencv(benchmark::State& state) {
  const int variant = int(state.range(0));
  Run run;
  for (auto _ : state) {
    run = runOpenCv(variant);
    report(state, run);
  }
  state.SetLabel(VARIANTS[variant]);
}
BENCHMARK(ScanningTracker_opencv)
    ->Name("ScanningTracker/opencv")
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
