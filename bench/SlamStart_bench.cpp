// The SLAM mapper's two-view start beside the route a user takes with
// OpenCV alone, one thread, on the rendered room views of the mapper's tests
// (the 320 x 240 first view and the four views along the sideways step of
// each start case: table, floor, table rolled 30 degrees):
// <what>/ours and <what>/opencv, the argument is the case.
//   TwoViewStart, per reconstructing frame from the first view's successor
//     to the frame at which our start completes (both sides take the same
//     frames; the frames' pyramids are built before timing on both sides).
//     Ours: VSTracker::process in its homography phase for each frame
//     (rotation prediction, the plane points' patch search one level
//     coarser, ten homography steps), which hands the frame with its
//     homography to VSMapper::processSecondKeyframe (decomposition, patch
//     search, ten homography refinements, reconstruction, the conditioning
//     test, and at the completing frame the adjustment and the ground
//     plane). The first keyframe (processFirstKeyframe) and the clearing of
//     map, mapper and tracker are outside timing.
//     OpenCV: the first keyframe's corners (the same grid corners ours
//     uses) tracked frame to frame with cv::calcOpticalFlowPyrLK (21 x 21,
//     3 levels, lost points dropped), cv::findHomography (RANSAC, 3 px) of
//     the first view's corners to the tracked ones,
//     cv::decomposeHomographyMat with the solutions filtered by the
//     visibility of the homography's inliers;
//     at the completing frame also cv::findEssentialMat (RANSAC, 0.999,
//     1 px), cv::recoverPose and cv::triangulatePoints of its inliers.
//     OpenCV homography (the second peer, opencvHomography): the same
//     route without the essential step, its pose the best visible
//     decomposition at the completing frame (ours too reconstructs from
//     the plane's homography).
//     ORB (the third peer, orb): the homography phase alone the feature
//     way, per frame ORB (500) on the frame, brute-force Hamming matches
//     (ratio 0.8) against the first view's ORB (computed once, outside
//     timing, as our first keyframe) and cv::findHomography (RANSAC, 3 px);
//     its counters: hRotDeg and hDirDeg of the best visible decomposition
//     at the completing frame (outside timing), points its inliers there.
//     Goal of the homography phase: at most 0.5 of its time.
// Counters: rotDeg and dirDeg, the rotation and motion-direction errors of
//   the second camera against the truth (degrees): ours the completing
//   frame's pose (the refined homography's decomposition), OpenCV the
//   recovered essential pose; hRotDeg and hDirDeg the homography
//   decomposition at the completing frame (OpenCV: the better of the
//   visible solutions, in the peer's favour); baRotDeg and baDirDeg ours
//   after the adjustment is synchronised (outside timing); points
//   reconstructed (opencvHomography: the homography's inliers); frames
//   taken; usPerFrame the time per reconstructing frame.
// Goal: at most 0.5 of the time at equal or lower error.

#include "bench/SingleThreadedOpenCV.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/VSMapper.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"
#include "tests/slam/TwoViewStart.h"

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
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

constexpr int kSteps = t::StartViews::STEPS;
constexpr int kCases = static_cast<int>(sizeof(t::START_CASES) / sizeof(t::START_CASES[0]));
const cv::Size kWindow(21, 21);
constexpr int kLevels = 3;

double degrees(double radians) { return radians * 180.0 / M_PI; }

double angleBetween(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return degrees(std::acos(std::max(-1.0, std::min(1.0, a.normalized().dot(b.normalized())))));
}

/// Rotation and direction errors of a motion (second from first) against the truth.
struct PoseError {
  double rotation = -1, direction = -1;
};

/// One start case rendered once: the frames with their pyramids, OpenCV's
/// pyramids of the same views, the truth, and the frame our start completes at.
struct StartData {
  t::StartCase c{};
  t::PinholeIntrinsics K;
  t::ScenePose firstPose;
  t::ScenePose poses[kSteps + 1];
  std::unique_ptr<Frame> first;
  std::unique_ptr<Frame> views[kSteps + 1];
  std::vector<cv::Mat> pyramids[kSteps + 1];  ///< [0] the first view
  std::vector<cv::Point2f> corners;           ///< the first keyframe's corners
  int completing = -1;                        ///< index of the completing view
  bool ok = false;
};

PoseError poseError(const StartData& d, int view, const Eigen::Matrix3d& R, const Eigen::Vector3d& tr) {
  const t::ScenePose& b = d.poses[view];
  const Eigen::Matrix3d R21 = b.R * d.firstPose.R.transpose();
  const Eigen::Vector3d t21 = b.t - R21 * d.firstPose.t;
  PoseError e;
  e.rotation = degrees(Eigen::AngleAxisd(R * R21.transpose()).angle());
  e.direction = angleBetween(tr, t21);
  return e;
}

PoseError poseError(const StartData& d, int view, const SE3& pose) {
  return poseError(d, view, pose.getRotation().getMatrix().cast<double>(), pose.getTranslation().cast<double>());
}

/// The mapper of the SLAM mode on the views' camera, pools as the tests size them.
struct StartRig {
  Camera camera;
  vxMap map;
  VSMapper mapper;
  VSTracker tracker;
  bool ok = false;
  StartRig() {
    MemoryPool::getInstance()->setSize(3000, VSTracker::KEYFRAME_POOL, 1000);
    t::setViewCamera(camera);
    ok = mapper.initialize();
    mapper.setMap(&map);
    mapper.setCamera(&camera);
    tracker.setMap(&map);
    tracker.setCamera(&camera);
    tracker.setMapper(&mapper);
  }
  ~StartRig() {
    mapper.stop();
    mapper.clear();
    map.clear();
  }
  StartRig(const StartRig&) = delete;
  StartRig& operator=(const StartRig&) = delete;

  void reset(StartData& d) {
    mapper.clear();
    map.clear();
    for (int k = 1; k <= kSteps; ++k) {
      d.views[k]->getMeasurements().clear();
      d.views[k]->setPose(SE3());
    }
    d.first->getMeasurements().clear();
    d.first->setPose(SE3());
  }

  /// Views 1.. through the tracker's homography phase until the start
  /// completes (or `last`); the completing view or -1 (also when the
  /// tracker loses the plane).
  int run(StartData& d, int last) {
    tracker.clear();
    camera.setPose(SE3());
    tracker.setMode(VS_MODE_RECONSTRUCTING);
    tracker.setPrevFrame(d.first.get());
    for (int k = 1; k <= last; ++k) {
      const VSTrackerMode mode = tracker.process(d.views[k].get());
      if (mode == VS_MODE_TRACKING) return k;
      if (mode != VS_MODE_RECONSTRUCTING) return -1;
    }
    return -1;
  }
};

StartData& startData(int index) {
  static std::unique_ptr<StartData> cache[kCases];
  if (cache[index]) return *cache[index];
  cache[index] = std::make_unique<StartData>();
  StartData& d = *cache[index];
  d.c = t::START_CASES[index];
  d.K = t::viewOptions().resolvedIntrinsics();
  const t::RoomScene& scene = t::roomScene();
  d.firstPose = t::lookAtZUp(d.c.eye, d.c.target, d.c.roll);
  d.poses[0] = d.firstPose;
  const t::RoomFrame r1 = scene.render(d.firstPose, t::viewOptions());
  d.first = std::make_unique<Frame>();
  t::fillView(*d.first, r1, d.firstPose, 1);
  d.first->setPose(SE3());
  cv::buildOpticalFlowPyramid(r1.gray, d.pyramids[0], kWindow, kLevels);
  for (int k = 1; k <= kSteps; ++k) {
    d.poses[k] = t::lookAtZUp(d.c.eye + d.c.step * (static_cast<double>(k) / kSteps), d.c.target, d.c.roll);
    const t::RoomFrame r = scene.render(d.poses[k], t::viewOptions());
    d.views[k] = std::make_unique<Frame>();
    t::fillView(*d.views[k], r, d.poses[k], 1 + k);
    d.views[k]->setPose(SE3());
    cv::buildOpticalFlowPyramid(r.gray, d.pyramids[k], kWindow, kLevels);
  }
  // One start fixes the first keyframe's corners and the completing view.
  StartRig rig;
  if (!rig.ok || !rig.mapper.processFirstKeyframe(d.first.get())) return d;
  for (const Mappoint* p : rig.map.getMappoints()) d.corners.emplace_back(p->sourcePixel.x(), p->sourcePixel.y());
  d.completing = rig.run(d, kSteps);
  rig.reset(d);
  d.ok = d.completing > 0;
  return d;
}

void setCounters(benchmark::State& state, const StartData& d, const PoseError& final, const PoseError& h,
                 double points) {
  state.counters["rotDeg"] = final.rotation;
  state.counters["dirDeg"] = final.direction;
  state.counters["hRotDeg"] = h.rotation;
  state.counters["hDirDeg"] = h.direction;
  state.counters["points"] = points;
  state.counters["frames"] = d.completing;
  state.counters["usPerFrame"] =
      benchmark::Counter(1e-6 * d.completing, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void twoViewStartOurs(benchmark::State& state) {
  bench::SingleThreadedOpenCV single;
  StartData& d = startData(static_cast<int>(state.range(0)));
  if (!d.ok) {
    state.SkipWithError("the start does not complete");
    return;
  }
  StartRig rig;
  int completed = -1;
  for (auto _ : state) {
    state.PauseTiming();
    rig.reset(d);
    const bool first = rig.mapper.processFirstKeyframe(d.first.get());
    state.ResumeTiming();
    completed = first ? rig.run(d, d.completing) : -1;
    benchmark::DoNotOptimize(completed);
  }
  if (completed != d.completing) {
    state.SkipWithError("the start completes elsewhere");
    return;
  }
  const PoseError decomposed = poseError(d, completed, d.views[completed]->getPose());
  int points = 0;
  for (const Mappoint* p : rig.map.getMappoints()) points += p->initialised ? 1 : 0;
  rig.mapper.synchronize();
  const PoseError adjusted = poseError(d, completed, rig.map.getFrame(1)->getPose());
  setCounters(state, d, decomposed, decomposed, points);
  state.counters["baRotDeg"] = adjusted.rotation;
  state.counters["baDirDeg"] = adjusted.direction;
  rig.reset(d);
}

/// The best visible decomposition of H (first view to view k) against the truth.
PoseError bestDecomposition(const StartData& d, int k, const cv::Mat& H, const std::vector<cv::Point2f>& from,
                            const std::vector<cv::Point2f>& to, const cv::Mat& inliers) {
  const cv::Mat K = (cv::Mat_<double>(3, 3) << d.K.fx, 0, d.K.cx, 0, d.K.fy, d.K.cy, 0, 0, 1);
  std::vector<cv::Mat> rotations, translations, normals;
  cv::decomposeHomographyMat(H, K, rotations, translations, normals);
  std::vector<cv::Point2f> a, b;
  cv::undistortPoints(from, a, K, cv::noArray());
  cv::undistortPoints(to, b, K, cv::noArray());
  std::vector<int> visible;
  cv::filterHomographyDecompByVisibleRefpoints(rotations, normals, a, b, visible, inliers);
  PoseError best;
  for (int s : visible) {
    Eigen::Matrix3d R;
    Eigen::Vector3d tr;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) R(r, c) = rotations[size_t(s)].at<double>(r, c);
      tr[r] = translations[size_t(s)].at<double>(r);
    }
    const PoseError e = poseError(d, k, R, tr);
    if (best.rotation < 0 || e.rotation + e.direction < best.rotation + best.direction) best = e;
  }
  return best;
}

struct PeerOutcome {
  PoseError essential, homography;
  int points = 0;
  bool ok = false;
};

PeerOutcome runOpenCv(const StartData& d, bool essential) {
  PeerOutcome o;
  const cv::Mat K = (cv::Mat_<double>(3, 3) << d.K.fx, 0, d.K.cx, 0, d.K.fy, d.K.cy, 0, 0, 1);
  std::vector<cv::Point2f> ref = d.corners, previous = d.corners, next;
  std::vector<uint8_t> status;
  std::vector<float> error;
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01);
  for (int k = 1; k <= d.completing; ++k) {
    cv::calcOpticalFlowPyrLK(d.pyramids[k - 1], d.pyramids[k], previous, next, status, error, kWindow, kLevels,
                             criteria);
    size_t kept = 0;
    for (size_t j = 0; j < next.size(); ++j) {
      if (status[j] == 0) continue;
      ref[kept] = ref[j];
      next[kept] = next[j];
      ++kept;
    }
    ref.resize(kept);
    next.resize(kept);
    previous.swap(next);
    if (kept < 8) return o;
    cv::Mat inliers;
    const cv::Mat H = cv::findHomography(ref, previous, cv::RANSAC, 3.0, inliers);
    if (H.empty()) continue;
    const PoseError best = bestDecomposition(d, k, H, ref, previous, inliers);
    if (k < d.completing) continue;
    // The completing frame: the best visible decomposition (in the peer's
    // favour), then the essential route.
    o.homography = best;
    if (!essential) {
      o.essential = o.homography;
      o.points = cv::countNonZero(inliers);
      o.ok = o.homography.rotation >= 0;
      return o;
    }
    cv::Mat mask;
    const cv::Mat E = cv::findEssentialMat(ref, previous, K, cv::RANSAC, 0.999, 1.0, 1000, mask);
    if (E.rows != 3 || E.cols != 3) return o;
    cv::Mat R, tv;
    cv::recoverPose(E, ref, previous, K, R, tv, mask);
    std::vector<cv::Point2f> p0, p1;
    for (int j = 0; j < mask.rows; ++j) {
      if (mask.at<uint8_t>(j) == 0) continue;
      p0.push_back(ref[size_t(j)]);
      p1.push_back(previous[size_t(j)]);
    }
    cv::Mat P0 = K * cv::Mat::eye(3, 4, CV_64F), Rt;
    cv::hconcat(R, tv, Rt);
    cv::Mat P1 = K * Rt, X;
    if (!p0.empty()) cv::triangulatePoints(P0, P1, p0, p1, X);
    o.points = X.cols;
    Eigen::Matrix3d Re;
    Eigen::Vector3d te;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) Re(r, c) = R.at<double>(r, c);
      te[r] = tv.at<double>(r);
    }
    o.essential = poseError(d, k, Re, te);
    o.ok = true;
  }
  return o;
}

template <bool Essential>
void twoViewStartOpenCv(benchmark::State& state) {
  bench::SingleThreadedOpenCV single;
  const StartData& d = startData(static_cast<int>(state.range(0)));
  if (!d.ok) {
    state.SkipWithError("our start does not complete");
    return;
  }
  PeerOutcome o;
  for (auto _ : state) {
    o = runOpenCv(d, Essential);
    benchmark::DoNotOptimize(o.points);
  }
  if (!o.ok) {
    state.SkipWithError("OpenCV's start fails");
    return;
  }
  setCounters(state, d, o.essential, o.homography, o.points);
}

void twoViewStartOrb(benchmark::State& state) {
  bench::SingleThreadedOpenCV single;
  const StartData& d = startData(static_cast<int>(state.range(0)));
  if (!d.ok) {
    state.SkipWithError("our start does not complete");
    return;
  }
  cv::Ptr<cv::ORB> orb = cv::ORB::create(500);
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<cv::KeyPoint> firstKeypoints;
  cv::Mat firstDescriptors;
  orb->detectAndCompute(d.pyramids[0][0], cv::noArray(), firstKeypoints, firstDescriptors);
  cv::Mat H, inliers;
  std::vector<cv::Point2f> from, to;
  for (auto _ : state) {
    for (int k = 1; k <= d.completing; ++k) {
      std::vector<cv::KeyPoint> keypoints;
      cv::Mat descriptors;
      orb->detectAndCompute(d.pyramids[k][0], cv::noArray(), keypoints, descriptors);
      std::vector<std::vector<cv::DMatch>> knn;
      if (!descriptors.empty() && !firstDescriptors.empty()) matcher.knnMatch(descriptors, firstDescriptors, knn, 2);
      from.clear();
      to.clear();
      for (const auto& m : knn) {
        if (m.size() < 2 || m[0].distance >= 0.8f * m[1].distance) continue;
        from.push_back(firstKeypoints[static_cast<size_t>(m[0].trainIdx)].pt);
        to.push_back(keypoints[static_cast<size_t>(m[0].queryIdx)].pt);
      }
      H = from.size() >= 4 ? cv::findHomography(from, to, cv::RANSAC, 3.0, inliers) : cv::Mat();
      benchmark::DoNotOptimize(H.data);
    }
  }
  if (H.empty()) {
    state.SkipWithError("no homography at the completing frame");
    return;
  }
  const PoseError h = bestDecomposition(d, d.completing, H, from, to, inliers);
  setCounters(state, d, h, h, cv::countNonZero(inliers));
}

BENCHMARK(twoViewStartOurs)->Name("TwoViewStart/ours")->DenseRange(0, kCases - 1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(twoViewStartOpenCv, true)
    ->Name("TwoViewStart/opencv")
    ->DenseRange(0, kCases - 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(twoViewStartOpenCv, false)
    ->Name("TwoViewStart/opencvHomography")
    ->DenseRange(0, kCases - 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(twoViewStartOrb)->Name("TwoViewStart/orb")->DenseRange(0, kCases - 1)->Unit(benchmark::kMillisecond);

}  // namespace
