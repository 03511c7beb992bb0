// The ORB extractor beside OpenCV's ORB with the same parameters (500
// features, scale factor 2, 2 levels, FAST score, threshold 12) on one
// thread: <what>/ours and <what>/opencv.
//   ORB_<size>:      detect then compute, against detectAndCompute.
//   ORBTwice_<size>: one detect and two computes on the kept pyramid (a
//                    keyframe described again later), against two
//                    detectAndCompute calls.

#include "features/orb/ORBExtractor.h"

#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

/// The sample photo scaled to a camera size, gray.
cv::Mat cameraPhoto(int width, int height) {
  const cv::Mat source = orvexAR::test::loadTestImage("graf1.png");
  cv::Mat scaled;
  if (!source.empty()) cv::resize(source, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return scaled;
}

/// OpenCV on one thread for the scope of one benchmark.
struct OneOpenCvThread {
  OneOpenCvThread() : previous(cv::getNumThreads()) { cv::setNumThreads(1); }
  ~OneOpenCvThread() { cv::setNumThreads(previous); }
  int previous;
};

void orbOurs(benchmark::State& state, int width, int height, int computes) {
  const OneOpenCvThread single;
  const cv::Mat image = cameraPhoto(width, height);
  if (image.empty()) return state.SkipWithError("graf1.png missing");
  const orvexAR::ORBExtractor orb(500, 2.0, 2, 31, 0, 2, orvexAR::ORBExtractor::FAST_SCORE, 31, 12);
  std::vector<cv::KeyPoint> keypoints;
  std::vector<cv::KeyPoint> described;
  cv::Mat pyramid;
  cv::Mat maskPyramid;
  std::vector<cv::Rect> rects;
  std::vector<float> scales;
  cv::Mat descriptors;
  for (auto _ : state) {
    orb.detect(image, cv::noArray(), keypoints, pyramid, maskPyramid, rects, scales);
    for (int i = 0; i < computes; ++i) {
      described = keypoints;
      orb.compute(pyramid, rects, scales, i > 0, described, descriptors);
      benchmark::DoNotOptimize(descriptors.data);
    }
  }
  state.counters["keypoints"] = double(keypoints.size());
}

void orbOpenCv(benchmark::State& state, int width, int height, int computes) {
  const OneOpenCvThread single;
  const cv::Mat image = cameraPhoto(width, height);
  if (image.empty()) return state.SkipWithError("graf1.png missing");
  cv::Ptr<cv::ORB> orb = cv::ORB::create(500, 2.0f, 2, 31, 0, 2, cv::ORB::FAST_SCORE, 31, 12);
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  for (auto _ : state) {
    for (int i = 0; i < computes; ++i) {
      orb->detectAndCompute(image, cv::noArray(), keypoints, descriptors);
      benchmark::DoNotOptimize(descriptors.data);
    }
  }
  state.counters["keypoints"] = double(keypoints.size());
}

const bool registered = [] {
  for (const auto& size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
    const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
    const int w = size.width;
    const int h = size.height;
    benchmark::RegisterBenchmark(("ORB_" + tag + "/ours").c_str(), orbOurs, w, h, 1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ORB_" + tag + "/opencv").c_str(), orbOpenCv, w, h, 1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ORBTwice_" + tag + "/ours").c_str(), orbOurs, w, h, 2)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ORBTwice_" + tag + "/opencv").c_str(), orbOpenCv, w, h, 2)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
