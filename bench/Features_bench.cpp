// Corner detectors and descriptors side by side with OpenCV on the same
// photos: <what>/ours and <what>/opencv.

#include "features/detect/Agast.h"
#include "features/detect/Fast10.h"

#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

// The sample photo scaled to a camera size.
const cv::Mat& photo(int width, int height) {
  static cv::Mat source = cv::imread(orvexAR::test::testDataPath("graf1.png"), cv::IMREAD_GRAYSCALE);
  static std::vector<std::pair<cv::Size, cv::Mat>> cache;
  for (const auto& e : cache) {
    if (e.first == cv::Size(width, height)) return e.second;
  }
  cv::Mat scaled;
  if (!source.empty()) cv::resize(source, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  cache.push_back({cv::Size(width, height), scaled});
  return cache.back().second;
}

void agastOurs(benchmark::State& state, int width, int height) {
  const cv::Mat& img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  int count = 0;
  for (auto _ : state) {
    orvexAR::CornerArray<xys> corners(afd(img.data, img.cols, img.rows, int(img.step), 12, true, OAST_9_16, count));
    benchmark::DoNotOptimize(corners.get());
  }
  state.counters["corners"] = count;
}

void agastOpenCv(benchmark::State& state, int width, int height) {
  const cv::Mat& img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  std::vector<cv::KeyPoint> kps;
  for (auto _ : state) {
    kps.clear();
    cv::AGAST(img, kps, 12, true, cv::AgastFeatureDetector::OAST_9_16);
    benchmark::DoNotOptimize(kps.data());
  }
  state.counters["corners"] = double(kps.size());
}

void fastOurs(benchmark::State& state, int width, int height) {
  const cv::Mat& img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  int count = 0;
  for (auto _ : state) {
    orvexAR::CornerArray<xys> corners(
        fast10_detect_nonmax_with_score(img.data, img.cols, img.rows, int(img.step), 10, &count));
    benchmark::DoNotOptimize(corners.get());
  }
  state.counters["corners"] = count;
}

void fastOpenCv(benchmark::State& state, int width, int height) {
  const cv::Mat& img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  std::vector<cv::KeyPoint> kps;
  for (auto _ : state) {
    kps.clear();
    cv::FAST(img, kps, 10, true, cv::FastFeatureDetector::TYPE_9_16);
    benchmark::DoNotOptimize(kps.data());
  }
  state.counters["corners"] = double(kps.size());
}

const bool registered = [] {
  for (const auto& size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
    const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
    const int w = size.width;
    const int h = size.height;
    benchmark::RegisterBenchmark(("AGAST_" + tag + "/ours").c_str(), agastOurs, w, h)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("AGAST_" + tag + "/opencv").c_str(), agastOpenCv, w, h)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("FAST10_" + tag + "/ours").c_str(), fastOurs, w, h)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("FAST10_" + tag + "/opencv").c_str(), fastOpenCv, w, h)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
