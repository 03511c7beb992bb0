// The visual-inertial map tracker beside what a user would otherwise pick
// from OpenCV, on the same 640 x 480 frames of the room orbit and the same
// map of the true geometry (keyframes at frames 0, 20 and 40), one thread:
//  - VIOTrackerFrames: 59 tracked frames per iteration. Ours: pyramid and
//    VIOTracker::process (alignment, map step, keyframe decisions) with the
//    motion samples; OpenCV: the per-frame step of a feature odometry, ORB
//    (500) on the frame, brute-force Hamming matches (0.8 ratio) against the
//    keyframes' ORB descriptors with their rendered 3-D points, and
//    solvePnPRansac (100 iterations, 3 px). Counters: the median and 95th
//    percentile per-frame time (ms), the share of frames tracked within one
//    degree and 2% of the scene depth.
//  - FrameToFrame: one pair, the same 300 points. Ours: trackFrameToFrame;
//    OpenCV: calcOpticalFlowPyrLK (21 x 21, 3 levels) and solvePnP
//    (iterative, from the previous pose). Counters: rotation error (deg).
//  - SlamTrackingFrames: the SLAM map tracker in its tracking mode on the
//    same frames and map. Ours: pyramid and VSTracker::process per frame
//    (alignment, map step, structure refinement, keyframe rule and the
//    hand-over of frames and keyframes to a VSMapper whose thread is not
//    running); OpenCV odometry (bench/support/OpenCvOdometry.h): its
//    per-frame step, OpenCvOdometry::track, fed the frames from frame 0 (the
//    frames before its map starts are timed too). Counters as for
//    VIOTrackerFrames (the odometry's poses are at its own scale: tracked
//    counts the frames it answers a pose for). Goal: at most 0.2 of the
//    odometry's time.
//  - AnchorTrackerFrames: the anchor mode's tracker (VVIOTracker::process,
//    image alone, no mapper) on the same frames and map, against the OpenCV
//    odometry's per-frame step as above. Goal: at most 0.2 of its time.
//  - AnchorFrameToFrame: the anchor tracker's alignment on the absolute pose
//    (trackF2F) on the FrameToFrame pair, against the same OpenCV flow and
//    solvePnP.

#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvOdometry.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "slam/MemoryPool.h"
#include "slam/VIOTracker.h"
#include "slam/VVIOTracker.h"
#include "slam/VSMapper.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"

namespace orvexAR {
namespace {

using bench::SingleThreadedOpenCV;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr int FRAMES = 60;
constexpr int KEYFRAMES[] = {0, 20, 40};

struct Sequence {
  test::RoomRenderOptions options;
  test::PinholeIntrinsics K;
  std::vector<test::ScenePose> poses;
  std::vector<test::RoomFrame> renders;
  std::vector<test::MotionSample> samples;
  double depth = 1.0;
  /// ORB of the keyframes with their world points.
  cv::Mat mapDescriptors;
  std::vector<cv::Point3f> mapPoints;
};

const Sequence& sequence() {
  static const Sequence s = [] {
    Sequence out;
    out.options.width = WIDTH;
    out.options.height = HEIGHT;
    out.K = out.options.resolvedIntrinsics();
    const auto path = test::CameraPath::named("orbit");
    const test::AttitudeStream stream(*path);
    for (int i = 0; i < FRAMES; ++i) {
      out.poses.push_back(path->frame(i).pose);
      out.renders.push_back(test::roomScene().render(out.poses.back(), out.options));
      out.samples.push_back(stream.sampleAt(path->frame(i).timestampUs));
    }
    out.depth = test::medianDepth(out.renders[0].depth);
    cv::Ptr<cv::ORB> orb = cv::ORB::create(500);
    for (int k : KEYFRAMES) {
      std::vector<cv::KeyPoint> keypoints;
      cv::Mat descriptors;
      orb->detectAndCompute(out.renders[static_cast<size_t>(k)].gray, cv::noArray(), keypoints, descriptors);
      const test::WorldOfPixel world =
          test::worldFromDepth(out.renders[static_cast<size_t>(k)].depth, out.K, out.poses[static_cast<size_t>(k)]);
      for (size_t i = 0; i < keypoints.size(); ++i) {
        Eigen::Vector3d X;
        if (!world(keypoints[i].pt.x, keypoints[i].pt.y, &X)) continue;
        out.mapDescriptors.push_back(descriptors.row(static_cast<int>(i)));
        out.mapPoints.emplace_back(float(X.x()), float(X.y()), float(X.z()));
      }
    }
    return out;
  }();
  return s;
}

bool accurate(const test::PoseError& e, double depth) { return e.degrees < 1.0 && e.centre < 0.02 * depth; }

void reportFrameTimes(benchmark::State& state, std::vector<double>& ms, int good, int total) {
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
  state.counters["tracked"] = total > 0 ? double(good) / total : 0.0;
}

double millisecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

/// Our side of the frame runs: the camera, the true map (copied into the
/// working map per iteration), a ring of three frames and the images.
struct OursRig {
  Camera camera;
  vxMap source, map;
  std::vector<std::unique_ptr<Frame>> ring;
  std::vector<GrayImage> images;

  explicit OursRig(const Sequence& s) {
    test::resetTrackerPool();
    Frame probe;
    test::fillFrame(probe, s.renders[0].gray);
    camera.setDirectImageSize(probe.getStandardLayer()->getWidth(), probe.getStandardLayer()->getHeight());
    test::setStandardCamera(camera, probe, s.K);
    for (int k : KEYFRAMES) {
      test::addTrueKeyframe(source, camera, s.renders[static_cast<size_t>(k)], s.poses[static_cast<size_t>(k)], k + 1,
                            0, 0, s.K);
    }
    for (int i = 0; i < 3; ++i) {
      ring.push_back(std::make_unique<Frame>());
      ring.back()->allocate(WIDTH, HEIGHT);
    }
    for (const test::RoomFrame& r : s.renders) images.emplace_back(WIDTH, HEIGHT, r.gray.data, false);
  }
  /// A fresh working map and frame 0 at its true pose measuring the map.
  Frame& restart(const Sequence& s) {
    map.clear();
    source.copyTo(&map);
    Frame& f0 = *ring[0];
    f0.reset();
    f0.setPyramid(&images[0]);
    f0.setFrameId(1);
    f0.setSensorData(s.samples[0].data());
    f0.setPose(test::toSE3(s.poses[0]));
    test::measureVisiblePoints(map, camera, f0, s.poses[0]);
    camera.setPose(f0.getPose());
    return f0;
  }
  /// Ring frame of frame i with its image, id and sample.
  Frame& next(const Sequence& s, int i) {
    Frame& f = *ring[static_cast<size_t>(i % 3)];
    f.reset();
    f.setPyramid(&images[static_cast<size_t>(i)]);
    f.setFrameId(i + 1);
    f.setSensorData(s.samples[static_cast<size_t>(i)].data());
    return f;
  }
};

template <class Tracker>
void trackerFrames(benchmark::State& state) {
  const Sequence& s = sequence();
  OursRig rig(s);
  Camera& camera = rig.camera;
  std::vector<double> ms;
  int good = 0, total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Tracker tracker;
    tracker.setCamera(&camera);
    tracker.setMap(&rig.map);
    Frame& f0 = rig.restart(s);
    Eigen::Matrix3f S0;
    tracker.normalizeSensorData(S0, f0.getSensorData());
    tracker.setPrevFrame(&f0, SO3(S0));
    tracker.setMode(VIO_MODE_TRACKING);
    state.ResumeTiming();
    for (int i = 1; i < FRAMES; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      Frame& f = rig.next(s, i);
      const VIOTrackerMode mode = tracker.process(&f);
      ms.push_back(millisecondsSince(t0));
      ++total;
      if ((mode == VIO_MODE_TRACKING || mode == VIO_MODE_SENSOR) && accurate(test::errorOf(camera.getPose(), s.poses[static_cast<size_t>(i)]), s.depth))
        ++good;
    }
  }
  reportFrameTimes(state, ms, good, total);
}
void VIOTrackerFrames_ours(benchmark::State& state) { trackerFrames<VIOTracker>(state); }
BENCHMARK(VIOTrackerFrames_ours)->Name("VIOTrackerFrames/ours")->Unit(benchmark::kMillisecond);

void AnchorTrackerFrames_ours(benchmark::State& state) { trackerFrames<VVIOTracker>(state); }
BENCHMARK(AnchorTrackerFrames_ours)->Name("AnchorTrackerFrames/ours")->Unit(benchmark::kMillisecond);

void VIOTrackerFrames_opencv(benchmark::State& state) {
  const Sequence& s = sequence();
  SingleThreadedOpenCV single;
  cv::Ptr<cv::ORB> orb = cv::ORB::create(500);
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  cv::Mat K = (cv::Mat_<double>(3, 3) << s.K.fx, 0, s.K.cx, 0, s.K.fy, s.K.cy, 0, 0, 1);
  std::vector<double> ms;
  int good = 0, total = 0;
  for (auto _ : state) {
    for (int i = 1; i < FRAMES; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<cv::KeyPoint> keypoints;
      cv::Mat descriptors;
      orb->detectAndCompute(s.renders[static_cast<size_t>(i)].gray, cv::noArray(), keypoints, descriptors);
      std::vector<std::vector<cv::DMatch>> knn;
      if (!descriptors.empty()) matcher.knnMatch(descriptors, s.mapDescriptors, knn, 2);
      std::vector<cv::Point3f> object;
      std::vector<cv::Point2f> image;
      for (const auto& m : knn) {
        if (m.size() < 2 || m[0].distance >= 0.8f * m[1].distance) continue;
        object.push_back(s.mapPoints[static_cast<size_t>(m[0].trainIdx)]);
        image.push_back(keypoints[static_cast<size_t>(m[0].queryIdx)].pt);
      }
      cv::Mat rvec, tvec;
      bool ok = object.size() >= 6 &&
                cv::solvePnPRansac(object, image, K, cv::noArray(), rvec, tvec, false, 100, 3.0f, 0.99);
      ms.push_back(millisecondsSince(t0));
      ++total;
      if (ok) {
        cv::Mat R;
        cv::Rodrigues(rvec, R);
        test::ScenePose estimate;
        cv::cv2eigen(R, estimate.R);
        cv::cv2eigen(tvec, estimate.t);
        if (accurate(test::poseError(estimate, s.poses[static_cast<size_t>(i)]), s.depth)) ++good;
      }
    }
  }
  reportFrameTimes(state, ms, good, total);
}
BENCHMARK(VIOTrackerFrames_opencv)->Name("VIOTrackerFrames/opencv")->Unit(benchmark::kMillisecond);

void SlamTrackingFrames_ours(benchmark::State& state) {
  const Sequence& s = sequence();
  OursRig rig(s);  // its pool holds more than the mode's 150 keyframes
  std::vector<double> ms;
  int good = 0, total = 0;
  VSMapper mapper;
  if (!mapper.initialize()) {
    state.SkipWithError("the mapper does not initialise");
    return;
  }
  mapper.setMap(&rig.map);
  mapper.setCamera(&rig.camera);
  for (auto _ : state) {
    state.PauseTiming();
    mapper.clear();
    VSTracker tracker;
    tracker.setCamera(&rig.camera);
    tracker.setMap(&rig.map);
    tracker.setMapper(&mapper);
    tracker.setPrevFrame(&rig.restart(s));
    tracker.setMode(VS_MODE_TRACKING);
    state.ResumeTiming();
    for (int i = 1; i < FRAMES; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const VSTrackerMode mode = tracker.process(&rig.next(s, i));
      ms.push_back(millisecondsSince(t0));
      ++total;
      if (mode == VS_MODE_TRACKING &&
          accurate(test::errorOf(rig.camera.getPose(), s.poses[static_cast<size_t>(i)]), s.depth))
        ++good;
    }
    state.PauseTiming();
    tracker.clear();
    mapper.clear();
    state.ResumeTiming();
  }
  reportFrameTimes(state, ms, good, total);
}
BENCHMARK(SlamTrackingFrames_ours)->Name("SlamTrackingFrames/ours")->Unit(benchmark::kMillisecond);

void SlamTrackingFrames_opencvOdometry(benchmark::State& state) {
  const Sequence& s = sequence();
  SingleThreadedOpenCV single;
  std::vector<double> ms;
  int answered = 0, total = 0;
  for (auto _ : state) {
    bench::OpenCvOdometry odometry(s.K.matrix());
    for (int i = 0; i < FRAMES; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = odometry.track(s.renders[static_cast<size_t>(i)].gray).has_value();
      if (i == 0) continue;
      ms.push_back(millisecondsSince(t0));
      ++total;
      if (ok) ++answered;
    }
  }
  reportFrameTimes(state, ms, answered, total);
}
BENCHMARK(SlamTrackingFrames_opencvOdometry)->Name("SlamTrackingFrames/opencvOdometry")->Unit(benchmark::kMillisecond);
BENCHMARK(SlamTrackingFrames_opencvOdometry)->Name("AnchorTrackerFrames/opencvOdometry")->Unit(benchmark::kMillisecond);

/// Frames 0 and 1 with 300 measured points of the true map on frame 0.
struct Pair {
  Camera camera;
  vxMap map;
  Frame frame0, frame1;
  std::vector<cv::Point2f> pixels;  ///< base-layer pixels of the 300 points
  std::vector<cv::Point3f> world;
};

Pair& pair() {
  static Pair* p = [] {
    const Sequence& s = sequence();
    test::resetTrackerPool();
    auto* out = new Pair();
    test::fillFrame(out->frame0, s.renders[0].gray);
    test::fillFrame(out->frame1, s.renders[1].gray);
    out->camera.setDirectImageSize(out->frame0.getStandardLayer()->getWidth(),
                                   out->frame0.getStandardLayer()->getHeight());
    test::setStandardCamera(out->camera, out->frame0, s.K);
    test::addTrueKeyframe(out->map, out->camera, s.renders[0], s.poses[0], 1, 300, 0, s.K);
    out->frame0.setPose(test::toSE3(s.poses[0]));
    out->frame0.setFrameId(1);
    out->frame1.setFrameId(2);
    out->frame0.setSensorData(s.samples[0].data());
    out->frame1.setSensorData(s.samples[1].data());
    test::measureVisiblePoints(out->map, out->camera, out->frame0, s.poses[0]);
    const int level = out->frame0.getStandardLayerCount();
    for (const auto& entry : out->frame0.getMeasurements()) {
      out->pixels.emplace_back(float(test::basePixel(entry.second.u, level)), float(test::basePixel(entry.second.v, level)));
      const Eigen::Vector3f& X = entry.first->position;
      out->world.emplace_back(X.x(), X.y(), X.z());
    }
    return out;
  }();
  return *p;
}

void FrameToFrame_ours(benchmark::State& state) {
  Pair& p = pair();
  const Sequence& s = sequence();
  VIOTracker tracker;
  tracker.setCamera(&p.camera);
  tracker.setMap(&p.map);
  Eigen::Matrix3f S0;
  tracker.normalizeSensorData(S0, p.frame0.getSensorData());
  tracker.setPrevFrame(&p.frame0, SO3(S0));
  tracker.integrateSensorInfo(&p.frame1);
  double degrees = 0;
  for (auto _ : state) {
    p.camera.setPose(p.frame0.getPose());
    benchmark::DoNotOptimize(tracker.trackFrameToFrame(&p.frame0, &p.frame1));
  }
  degrees = test::errorOf(p.camera.getPose(), s.poses[1]).degrees;
  state.counters["points"] = double(p.pixels.size());
  state.counters["error_deg"] = degrees;
}
BENCHMARK(FrameToFrame_ours)->Name("FrameToFrame/ours")->Unit(benchmark::kMicrosecond);

void AnchorFrameToFrame_ours(benchmark::State& state) {
  Pair& p = pair();
  const Sequence& s = sequence();
  VVIOTracker tracker;
  tracker.setCamera(&p.camera);
  tracker.setMap(&p.map);
  tracker.setPrevFrame(&p.frame0);
  tracker.setMode(VIO_MODE_TRACKING);
  for (auto _ : state) {
    p.camera.setPose(p.frame0.getPose());
    benchmark::DoNotOptimize(tracker.trackF2F(&p.frame0, &p.frame1));
  }
  state.counters["points"] = double(p.pixels.size());
  state.counters["error_deg"] = test::errorOf(p.camera.getPose(), s.poses[1]).degrees;
}
BENCHMARK(AnchorFrameToFrame_ours)->Name("AnchorFrameToFrame/ours")->Unit(benchmark::kMicrosecond);

void FrameToFrame_opencv(benchmark::State& state) {
  Pair& p = pair();
  const Sequence& s = sequence();
  SingleThreadedOpenCV single;
  cv::Mat K = (cv::Mat_<double>(3, 3) << s.K.fx, 0, s.K.cx, 0, s.K.fy, s.K.cy, 0, 0, 1);
  cv::Mat R0, rvec0, tvec0;
  cv::eigen2cv(s.poses[0].R, R0);
  cv::Rodrigues(R0, rvec0);
  cv::eigen2cv(s.poses[0].t, tvec0);
  cv::Mat rvec, tvec;
  for (auto _ : state) {
    std::vector<cv::Point2f> next;
    std::vector<uint8_t> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(s.renders[0].gray, s.renders[1].gray, p.pixels, next, status, error, cv::Size(21, 21), 3);
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (size_t i = 0; i < next.size(); ++i) {
      if (!status[i]) continue;
      object.push_back(p.world[i]);
      image.push_back(next[i]);
    }
    rvec = rvec0.clone();
    tvec = tvec0.clone();
    benchmark::DoNotOptimize(cv::solvePnP(object, image, K, cv::noArray(), rvec, tvec, true));
  }
  cv::Mat R;
  cv::Rodrigues(rvec, R);
  test::ScenePose estimate;
  cv::cv2eigen(R, estimate.R);
  cv::cv2eigen(tvec, estimate.t);
  state.counters["points"] = double(p.pixels.size());
  state.counters["error_deg"] = test::poseError(estimate, s.poses[1]).degrees;
}
BENCHMARK(FrameToFrame_opencv)->Name("FrameToFrame/opencv")->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameToFrame_opencv)->Name("AnchorFrameToFrame/opencv")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvexAR
