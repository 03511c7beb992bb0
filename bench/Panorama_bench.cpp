// The panorama tracker beside what a user would otherwise pick from OpenCV,
// on the same 640 x 480 frames of the room's "pan" sweep (rotation only, 6 s,
// 180 frames, exact motion samples), one thread:
//  - Ours: the pyramid and PanoTracker::process per frame (rotation-only
//    alignment one layer finer than the coarsest, then the gravity
//    correction from the frame's sample).
//  - OpenCV: the homography chain, ORB (1000) on every frame, brute-force
//    Hamming matches with the previous frame (0.8 ratio), findHomography
//    (RANSAC, 3 px), the rotation R = K^-1 H K made orthonormal (SVD) and
//    chained onto the previous camera rotation.
// Both start at the first frame's true camera-from-gravity rotation.
// Counters: heading drift (degrees; the camera's optical axis about the
// vertical against the truth) at the last frame and its largest value over
// the sweep, the median per-frame time (ms). Goal: at most 0.2 of the
// chain's time at no more drift.

#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <Eigen/SVD>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/features2d.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "slam/PanoTracker.h"
#include "tests/support/AttitudeStream.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/SharedRoomScene.h"

namespace orvexAR {
namespace {

using bench::SingleThreadedOpenCV;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

struct Sweep {
  test::PinholeIntrinsics K;
  std::vector<Eigen::Matrix3d> truth;  ///< camera from gravity frame
  std::vector<cv::Mat> gray;
  std::vector<test::MotionSample> samples;
};

const Sweep& sweep() {
  static const Sweep s = [] {
    Sweep out;
    test::RoomRenderOptions options;
    options.width = WIDTH;
    options.height = HEIGHT;
    out.K = options.resolvedIntrinsics();
    const auto path = test::CameraPath::named("pan");
    const test::AttitudeStream stream(*path);
    const Eigen::Matrix3d W = test::AttitudeStream::worldFromGravity(0.0);
    for (int i = 0; i < path->frameCount(); ++i) {
      const test::PathFrame f = path->frame(i);
      out.truth.push_back(f.pose.R * W);
      out.gray.push_back(test::roomScene().render(f.pose, options).gray);
      out.samples.push_back(stream.sampleAt(f.timestampUs));
    }
    return out;
  }();
  return s;
}

/// Heading (degrees) of a camera-from-gravity rotation: the optical axis in
/// the gravity frame, about its vertical.
double heading(const Eigen::Matrix3d& camFromGravity) {
  const Eigen::Vector3d axis = camFromGravity.transpose().col(2);
  return std::atan2(axis.y(), axis.x()) * 180.0 / M_PI;
}

double headingError(const Eigen::Matrix3d& estimate, const Eigen::Matrix3d& truth) {
  double d = std::fabs(heading(estimate) - heading(truth));
  return d > 180.0 ? 360.0 - d : d;
}

double millisecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& state, std::vector<double>& ms, double last, double largest) {
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["drift_deg"] = last;
  state.counters["max_drift_deg"] = largest;
}

void Panorama_ours(benchmark::State& state) {
  const Sweep& s = sweep();
  std::vector<GrayImage> images;
  for (const cv::Mat& g : s.gray) images.emplace_back(WIDTH, HEIGHT, g.data, false);
  Frame ring[2];
  for (Frame& f : ring) f.allocate(WIDTH, HEIGHT);
  Camera camera;
  camera.setDirectImageSize(WIDTH, HEIGHT);
  camera.setParameter(float(s.K.fx), float(s.K.fy), float(s.K.cx), float(s.K.cy));
  std::vector<double> ms;
  double last = 0, largest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ms.clear();
    largest = 0;
    PanoTracker tracker;
    tracker.setCamera(&camera);
    tracker.setMode(PANO_MODE_TRACKING);
    camera.setPose(SE3(SO3(s.truth[0].cast<float>()), Eigen::Vector3f::Zero()));
    state.ResumeTiming();
    for (size_t i = 0; i < images.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      Frame& f = ring[i % 2];
      f.reset();
      f.setPyramid(&images[i]);
      f.setFrameId(static_cast<int>(i) + 1);
      f.setSensorData(s.samples[i].data());
      tracker.process(&f);
      ms.push_back(millisecondsSince(t0));
      state.PauseTiming();
      last = headingError(camera.getPose().getRotation().getMatrix().cast<double>(), s.truth[i]);
      largest = std::max(largest, last);
      state.ResumeTiming();
    }
  }
  report(state, ms, last, largest);
}
BENCHMARK(Panorama_ours)->Name("Panorama/ours")->Unit(benchmark::kMillisecond);

void Panorama_opencv_homography(benchmark::State& state) {
  SingleThreadedOpenCV single;
  const Sweep& s = sweep();
  cv::Matx33d K(s.K.fx, 0, s.K.cx, 0, s.K.fy, s.K.cy, 0, 0, 1);
  const cv::Matx33d Kinv = K.inv();
  cv::Ptr<cv::ORB> orb = cv::ORB::create(1000);
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<double> ms;
  double last = 0, largest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ms.clear();
    largest = 0;
    Eigen::Matrix3d R = s.truth[0];
    std::vector<cv::KeyPoint> previousKeypoints;
    cv::Mat previousDescriptors;
    state.ResumeTiming();
    for (size_t i = 0; i < s.gray.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<cv::KeyPoint> keypoints;
      cv::Mat descriptors;
      orb->detectAndCompute(s.gray[i], cv::noArray(), keypoints, descriptors);
      if (i > 0 && !descriptors.empty() && !previousDescriptors.empty()) {
        std::vector<std::vector<cv::DMatch>> knn;
        matcher.knnMatch(previousDescriptors, descriptors, knn, 2);
        std::vector<cv::Point2f> from, to;
        for (const auto& m : knn) {
          if (m.size() < 2 || m[0].distance >= 0.8f * m[1].distance) continue;
          from.push_back(previousKeypoints[static_cast<size_t>(m[0].queryIdx)].pt);
          to.push_back(keypoints[static_cast<size_t>(m[0].trainIdx)].pt);
        }
        if (from.size() >= 4) {
          const cv::Mat H = cv::findHomography(from, to, cv::RANSAC, 3.0);
          if (!H.empty()) {
            const cv::Matx33d G = Kinv * cv::Matx33d(H) * K;
            Eigen::Matrix3d M;
            cv::cv2eigen(cv::Mat(G), M);
            // The nearest rotation: U V^T of the SVD (a reflection flipped).
            Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
            Eigen::Matrix3d Q = svd.matrixU() * svd.matrixV().transpose();
            if (Q.determinant() < 0) Q = -Q;
            R = Q * R;
          }
        }
      }
      previousKeypoints = std::move(keypoints);
      previousDescriptors = descriptors;
      ms.push_back(millisecondsSince(t0));
      state.PauseTiming();
      last = headingError(R, s.truth[i]);
      largest = std::max(largest, last);
      state.ResumeTiming();
    }
  }
  report(state, ms, last, largest);
}
BENCHMARK(Panorama_opencv_homography)->Name("Panorama/opencvHomography")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
