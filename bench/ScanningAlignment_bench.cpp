// Frame-to-frame alignment and the patch matcher of the scanning family
// beside the OpenCV route a user would otherwise write, one thread:
// <what>/ours and <what>/opencv.
//   F2FAlignment/<gap>: the pose of a rendered orbit frame from the frame
//     <gap> frames before it (its 300 corner points with their true 3-D
//     positions, start at the earlier frame's pose). Ours: F2FMatcher::process.
//     OpenCV: cv::calcOpticalFlowPyrLK of the same points (21 x 21, 3
//     levels) and cv::solvePnP (SOLVEPNP_ITERATIVE, started at the same
//     pose) on their 3-D points. Both report the mean reprojection error of
//     the reference points (pixels, `reproj_px`) against the true pose; the
//     gaps show the convergence basin.
//   PatchMatch: one point found in the next view from a prediction 1.5 px
//     off. Ours: PatchMatcher::match. OpenCV: calcOpticalFlowPyrLK of the
//     single point with an 8 x 8 window on pyramids built outside the timing
//     (cv::buildOpticalFlowPyramid), from the same start, on level 0 (where
//     ours searches these views) with our stopping rule (10 iterations,
//     0.03 px).
// Goals: F2FAlignment at most 0.3x with a reprojection error under one
// level-2 pixel (4 px); PatchMatch at most 0.5x.

#include "Tracker/UnifiedTracker/F2FMatcher.h"
#include "Tracker/UnifiedTracker/PatchMatcher.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "bench/SingleThreadedOpenCV.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/video/tracking.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvexAR::F2FMatcher;
using orvexAR::kvFrame;
using orvexAR::kvMea;
using orvexAR::PatchMatcher;
namespace test = orvexAR::test;

constexpr int kRefIndex = 120;
constexpr int kCorners = 300;

const test::RoomScene& scene() {
  static const test::RoomScene s = [] {
    test::RoomScene r;
    std::string error;
    r.build("room", test::testDataDir(), {}, &error);
    return r;
  }();
  return s;
}

/// A rendered pair of orbit frames: the reference with corner points.
struct Pair {
  test::RoomFrame refRender, curRender;
  test::ScenePose refTruth, curTruth;
  test::PinholeIntrinsics K;
  std::unique_ptr<kvFrame> ref, cur;
  test::ScanningPoints points;
  std::vector<cv::Point2f> refPixels;
  std::vector<cv::Point3f> worldPoints;
};

const Pair& pairAtGap(int gap) {
  static std::map<int, std::unique_ptr<Pair>> cache;
  auto& slot = cache[gap];
  if (slot) return *slot;
  slot = std::make_unique<Pair>();
  Pair& p = *slot;
  const auto path = test::CameraPath::named("orbit");
  test::RoomRenderOptions options;
  p.K = options.resolvedIntrinsics();
  p.refTruth = path->frame(kRefIndex).pose;
  p.curTruth = path->frame(kRefIndex + gap).pose;
  p.refRender = scene().render(p.refTruth, options);
  p.curRender = scene().render(p.curTruth, options);
  p.ref = test::makeScanningFrame(p.refRender.gray, p.K, p.refTruth, 1);
  p.cur = test::makeScanningFrame(p.curRender.gray, p.K, p.refTruth, 2);
  test::addCornerPoints(*p.ref, p.refRender, p.K, p.refTruth, kCorners, p.points);
  for (const kvMea* m : p.ref->getMeasurements()) {
    p.refPixels.emplace_back(float(m->u), float(m->v));
    const Eigen::Vector3d& X = m->point->position;
    p.worldPoints.emplace_back(float(X.x()), float(X.y()), float(X.z()));
  }
  return p;
}

double reprojectionError(const Pair& p, const test::ScenePose& estimate) {
  double sum = 0.0;
  for (const cv::Point3f& w : p.worldPoints) {
    const Eigen::Vector3d X(w.x, w.y, w.z);
    const Eigen::Vector3d a = estimate.apply(X), b = p.curTruth.apply(X);
    sum += std::hypot(p.K.fx * (a.x() / a.z() - b.x() / b.z()), p.K.fy * (a.y() / a.z() - b.y() / b.z()));
  }
  return p.worldPoints.empty() ? 0.0 : sum / double(p.worldPoints.size());
}

void f2fOurs(benchmark::State& state) {
  const Pair& p = pairAtGap(int(state.range(0)));
  F2FMatcher matcher;
  kvFrame& cur = *p.cur;
  for (auto _ : state) {
    cur.translation = p.refTruth.t;
    cur.quaternion = Eigen::Quaterniond(p.refTruth.R);
    benchmark::DoNotOptimize(matcher.process(p.ref.get(), &cur));
  }
  state.counters["reproj_px"] = reprojectionError(p, test::scenePoseOf(cur));
  state.counters["points"] = double(p.worldPoints.size());
  state.counters["iterations"] = double(matcher.lastIterationCount());
  state.counters["start_px"] = reprojectionError(p, p.refTruth);
}

void f2fOpenCv(benchmark::State& state) {
  const orvexAR::bench::SingleThreadedOpenCV single;
  const Pair& p = pairAtGap(int(state.range(0)));
  const cv::Mat K(p.K.matrix());
  cv::Mat rvec0, tvec0;
  cv::Mat R0;
  cv::eigen2cv(p.refTruth.R, R0);
  cv::Rodrigues(R0, rvec0);
  cv::eigen2cv(p.refTruth.t, tvec0);
  cv::Mat rvec, tvec;
  std::vector<cv::Point2f> next;
  std::vector<uint8_t> status;
  std::vector<float> error;
  std::vector<cv::Point3f> object;
  std::vector<cv::Point2f> image;
  int tracked = 0;
  for (auto _ : state) {
    cv::calcOpticalFlowPyrLK(p.refRender.gray, p.curRender.gray, p.refPixels, next, status, error, cv::Size(21, 21),
                             2);
    object.clear();
    image.clear();
    for (size_t i = 0; i < next.size(); ++i) {
      if (!status[i]) continue;
      object.push_back(p.worldPoints[i]);
      image.push_back(next[i]);
    }
    rvec = rvec0.clone();
    tvec = tvec0.clone();
    cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, true, cv::SOLVEPNP_ITERATIVE);
    tracked = int(object.size());
    benchmark::DoNotOptimize(tvec.data);
  }
  cv::Mat R;
  cv::Rodrigues(rvec, R);
  test::ScenePose estimate;
  cv::cv2eigen(R, estimate.R);
  cv::cv2eigen(tvec, estimate.t);
  state.counters["reproj_px"] = reprojectionError(p, estimate);
  state.counters["points"] = double(tracked);
}

BENCHMARK(f2fOurs)->Name("F2FAlignment/ours")->Arg(1)->Arg(3)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(f2fOpenCv)->Name("F2FAlignment/opencv")->Arg(1)->Arg(3)->Arg(6)->Arg(10)->Unit(benchmark::kMicrosecond);

/// Reference points of the pair at gap 2 and their true pixels in the
/// current view, where both matchers look from a start 1.5 px off.
struct MatchSet {
  std::vector<orvexAR::kvPoint*> points;
  std::vector<cv::Point2f> starts;
};

const MatchSet& matchSet() {
  static const MatchSet set = [] {
    MatchSet s;
    const Pair& p = pairAtGap(2);
    for (const kvMea* m : p.ref->getMeasurements()) {
      const Eigen::Vector3d c = p.curTruth.apply(m->point->position);
      const cv::Point2f truth(float(p.K.fx * c.x() / c.z() + p.K.cx), float(p.K.fy * c.y() / c.z() + p.K.cy));
      if (truth.x < 20 || truth.y < 20 || truth.x > 620 || truth.y > 460) continue;
      s.points.push_back(m->point);
      s.starts.push_back(truth + cv::Point2f(1.2f, -0.9f));
      if (s.points.size() == 64) break;
    }
    return s;
  }();
  return set;
}

void matchOurs(benchmark::State& state) {
  const Pair& p = pairAtGap(2);
  const MatchSet& s = matchSet();
  kvFrame& cur = *p.cur;
  cur.translation = p.curTruth.t;
  cur.quaternion = Eigen::Quaterniond(p.curTruth.R);
  PatchMatcher matcher;
  int found = 0;
  size_t i = 0;
  for (auto _ : state) {
    Eigen::Vector2d px(s.starts[i].x, s.starts[i].y);
    found += matcher.match(s.points[i], &cur, px) ? 1 : 0;
    benchmark::DoNotOptimize(px.data());
    i = (i + 1) % s.points.size();
  }
  state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
}

void matchOpenCv(benchmark::State& state) {
  const orvexAR::bench::SingleThreadedOpenCV single;
  const Pair& p = pairAtGap(2);
  const MatchSet& s = matchSet();
  const cv::Size window(8, 8);
  std::vector<cv::Mat> refPyramid, curPyramid;
  cv::buildOpticalFlowPyramid(p.refRender.gray, refPyramid, window, 0);
  cv::buildOpticalFlowPyramid(p.curRender.gray, curPyramid, window, 0);
  std::vector<cv::Point2f> from(1), to(1);
  std::vector<uint8_t> status(1);
  std::vector<float> error(1);
  const Pair& pr = p;
  std::vector<cv::Point2f> refPixels;
  for (orvexAR::kvPoint* point : s.points) {
    const kvMea* m = point->findFrameRef(pr.ref.get());
    refPixels.emplace_back(float(m->u), float(m->v));
  }
  int found = 0;
  size_t i = 0;
  for (auto _ : state) {
    from[0] = refPixels[i];
    to[0] = s.starts[i];
    cv::calcOpticalFlowPyrLK(refPyramid, curPyramid, from, to, status, error, window, 0,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 0.03),
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    found += status[0];
    benchmark::DoNotOptimize(to.data());
    i = (i + 1) % s.points.size();
  }
  state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
}

BENCHMARK(matchOurs)->Name("PatchMatch/ours");
BENCHMARK(matchOpenCv)->Name("PatchMatch/opencv");

}  // namespace
