// The scanning family's two-view initialiser beside the route a user takes
// with OpenCV alone, one thread: <what>/ours and <what>/opencv.
//   TwoViewInit: the frames of the room's "orbit" path (every second frame
//     from the start, rendered once), fed from the first frame until the
//     map is initialised. Ours: Initializer (grid corners, pyramidal
//     Lucas-Kanade with the initialiser's settings, essential matrix,
//     midpoint triangulation, scale, two-view adjustment). OpenCV:
//     cv::goodFeaturesToTrack (as many corners), cv::calcOpticalFlowPyrLK
//     with the same settings, the same 30-pixel median motion, then
//     cv::findEssentialMat (RANSAC, 0.999, 1 pixel), cv::recoverPose and
//     cv::triangulatePoints of the inliers.
// Counters: rotation and direction-of-motion errors of the second camera
// (degrees), the mean relative depth error of the points in the first
// camera against the rendered depth (after the true scale is applied), the
// points made and the frames used. Goal: errors at most 0.7x the peer's,
// time at most 2x.

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/Initializer.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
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
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace orvexAR;
namespace t = orvexAR::test;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kMostFrames = 60;
constexpr int kStep = 2;

struct OrbitFrames {
  t::PinholeIntrinsics K;
  std::vector<cv::Mat> gray;
  std::vector<t::ScenePose> truth;
  cv::Mat firstDepth;  ///< CV_32F camera z of the first frame
};

const OrbitFrames& orbitFrames() {
  static const OrbitFrames frames = [] {
    OrbitFrames f;
    t::RoomScene scene;
    std::string error;
    scene.build("room", t::testDataDir(), {}, &error);
    const auto path = t::CameraPath::named("orbit");
    t::RoomRenderOptions options;
    options.width = kWidth;
    options.height = kHeight;
    f.K = options.resolvedIntrinsics();
    for (int i = 0; i < kMostFrames; ++i) {
      const t::ScenePose pose = path->frame(i * kStep).pose;
      const t::RoomFrame render = scene.render(pose, options);
      f.gray.push_back(render.gray);
      f.truth.push_back(pose);
      if (i == 0) f.firstDepth = render.depth;
    }
    return f;
  }();
  return frames;
}

struct Outcome {
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();  ///< current from first
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  std::vector<Eigen::Vector3d> points;  ///< in the first camera, any scale
  int frame = -1;                       ///< index of the second view
};

struct Scores {
  double rotation = 0, direction = 0, depth = 0;
};

Scores score(const OrbitFrames& f, const Outcome& o) {
  Scores s;
  if (o.frame < 0) return s;
  const t::ScenePose& a = f.truth[0];
  const t::ScenePose& b = f.truth[size_t(o.frame)];
  const Eigen::Matrix3d Rtrue = b.R * a.R.transpose();
  const Eigen::Vector3d ttrue = b.t - Rtrue * a.t;
  s.rotation = Eigen::AngleAxisd(o.R * Rtrue.transpose()).angle() * 180.0 / M_PI;
  s.direction = std::acos(std::max(-1.0, std::min(1.0, o.t.normalized().dot(ttrue.normalized())))) * 180.0 / M_PI;
  const double scale = ttrue.norm() / o.t.norm();
  double sum = 0;
  int n = 0;
  for (const Eigen::Vector3d& p : o.points) {
    const Eigen::Vector3d X = scale * p;
    if (!(X.z() > 0)) continue;
    const int u = int(std::lround(f.K.fx * X.x() / X.z() + f.K.cx));
    const int v = int(std::lround(f.K.fy * X.y() / X.z() + f.K.cy));
    if (u < 0 || v < 0 || u >= kWidth || v >= kHeight) continue;
    const float depth = f.firstDepth.at<float>(v, u);
    if (!std::isfinite(depth)) continue;
    sum += std::abs(X.z() - depth) / depth;
    ++n;
  }
  s.depth = n > 0 ? sum / n : 0.0;
  return s;
}

Outcome runOurs(const OrbitFrames& f) {
  Outcome o;
  kvMap map;
  DistortedCamera camera;
  camera.setParameter(kWidth, kHeight, float(f.K.fx), float(f.K.fy), float(f.K.cx), float(f.K.cy), nullptr);
  Initializer initializer;
  initializer.initialize();
  initializer.setMap(&map);
  initializer.setCamera(&camera);
  std::vector<std::unique_ptr<kvFrame>> frames;
  for (size_t i = 0; i < f.gray.size(); ++i) {
    frames.push_back(t::makeScanningFrame(f.gray[i], f.K, t::ScenePose(), int(i) + 1));
    if (frames.size() > 10) frames.erase(frames.begin());  // a mode keeps the newest ten
    if (!initializer.process(frames.back().get())) continue;
    o.frame = int(i);
    SE3d pose;
    map.getFrame(1)->getPose(pose);
    o.R = pose.rotationMatrix();
    o.t = pose.translation();
    for (kvPoint* p : map.getMappoints()) {
      if (p->state != kvPoint::DELETED) o.points.push_back(p->position);
    }
    break;
  }
  return o;
}

Outcome runOpenCv(const OrbitFrames& f) {
  Outcome o;
  const cv::Mat K = (cv::Mat_<double>(3, 3) << f.K.fx, 0, f.K.cx, 0, f.K.fy, f.K.cy, 0, 0, 1);
  std::vector<cv::Point2f> ref, cur;
  cv::goodFeaturesToTrack(f.gray[0], ref, 500, 0.01, 10.0);
  cur = ref;
  for (size_t i = 1; i < f.gray.size(); ++i) {
    std::vector<uint8_t> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(f.gray[0], f.gray[i], ref, cur, status, error, cv::Size(21, 21), 4,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.001),
                             cv::OPTFLOW_USE_INITIAL_FLOW, 1e-4);
    size_t kept = 0;
    std::vector<double> disparities;
    for (size_t j = 0; j < ref.size(); ++j) {
      if (status[j] == 0) continue;
      ref[kept] = ref[j];
      cur[kept] = cur[j];
      disparities.push_back(std::hypot(double(ref[j].x - cur[j].x), double(ref[j].y - cur[j].y)));
      ++kept;
    }
    ref.resize(kept);
    cur.resize(kept);
    if (kept < 8) break;
    std::nth_element(disparities.begin(), disparities.begin() + disparities.size() / 2, disparities.end());
    if (disparities[disparities.size() / 2] < 30.0) continue;
    cv::Mat mask;
    const cv::Mat E = cv::findEssentialMat(ref, cur, K, cv::RANSAC, 0.999, 1.0, 1000, mask);
    if (E.rows != 3 || E.cols != 3) break;
    cv::Mat R, tv;
    cv::recoverPose(E, ref, cur, K, R, tv, mask);
    std::vector<cv::Point2f> a, b;
    for (int j = 0; j < mask.rows; ++j) {
      if (mask.at<uint8_t>(j) == 0) continue;
      a.push_back(ref[size_t(j)]);
      b.push_back(cur[size_t(j)]);
    }
    cv::Mat P0 = K * cv::Mat::eye(3, 4, CV_64F), Rt;
    cv::hconcat(R, tv, Rt);
    cv::Mat P1 = K * Rt, h;
    if (!a.empty()) cv::triangulatePoints(P0, P1, a, b, h);
    o.frame = int(i);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) o.R(r, c) = R.at<double>(r, c);
      o.t[r] = tv.at<double>(r);
    }
    if (!h.empty()) h.convertTo(h, CV_64F);
    for (int j = 0; j < h.cols; ++j) {
      const double w = h.at<double>(3, j);
      o.points.emplace_back(h.at<double>(0, j) / w, h.at<double>(1, j) / w, h.at<double>(2, j) / w);
    }
    break;
  }
  return o;
}

template <Outcome (*Run)(const OrbitFrames&)>
void twoViewInit(benchmark::State& state) {
  bench::SingleThreadedOpenCV single;
  const OrbitFrames& f = orbitFrames();
  Outcome o;
  for (auto _ : state) {
    o = Run(f);
    benchmark::DoNotOptimize(o.frame);
  }
  const Scores s = score(f, o);
  state.counters["rotDeg"] = s.rotation;
  state.counters["dirDeg"] = s.direction;
  state.counters["depthErr"] = s.depth;
  state.counters["points"] = double(o.points.size());
  state.counters["frame"] = double(o.frame * kStep);
}

BENCHMARK_TEMPLATE(twoViewInit, runOurs)->Name("TwoViewInit/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(twoViewInit, runOpenCv)->Name("TwoViewInit/opencv")->Unit(benchmark::kMillisecond);

}  // namespace
