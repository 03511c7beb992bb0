// Corner detectors and descriptors side by side with OpenCV on the same
// photos: <what>/ours and <what>/opencv.

#include "Tracker/UnifiedTracker/kvKeypoint.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "features/descriptor/DescriptorBinary.h"
#include "features/descriptor/DescriptorExtractor.h"
#include "features/detect/Agast.h"
#include "features/detect/Fast10.h"
#include "features/records/Feature.h"
#include "features/records/Keypoint.h"
#include "foundation/image/GrayImage.h"

#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <ctime>
#include <string>
#include <vector>

namespace {

// This thread's processor time in milliseconds (the time the benchmarks
// report, unaffected by other load on the machine).
double threadMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Corners found and corners per millisecond of detection (over the timed
// loop that began at `startMs`): detectors that find different numbers of
// corners compare by both.
void reportCorners(benchmark::State& state, double corners, double startMs) {
  const double ms = threadMilliseconds() - startMs;
  state.counters["corners"] = corners;
  if (ms > 0) state.counters["corners_per_ms"] = corners * double(state.iterations()) / ms;
}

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
  const double start = threadMilliseconds();
  for (auto _ : state) {
    orvexAR::CornerArray<xys> corners(afd(img.data, img.cols, img.rows, int(img.step), 12, true, OAST_9_16, count));
    benchmark::DoNotOptimize(corners.get());
  }
  reportCorners(state, count, start);
}

// One OpenCV corner detector over the photo (with suppression), timed and
// counted like ours.
template <class Detect>
void openCvCorners(benchmark::State& state, int width, int height, Detect detect) {
  const cv::Mat& img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  std::vector<cv::KeyPoint> kps;
  const double start = threadMilliseconds();
  for (auto _ : state) {
    kps.clear();
    detect(img, kps);
    benchmark::DoNotOptimize(kps.data());
  }
  reportCorners(state, double(kps.size()), start);
}

void agastOpenCv(benchmark::State& state, int width, int height) {
  openCvCorners(state, width, height, [](const cv::Mat& img, std::vector<cv::KeyPoint>& kps) {
    cv::AGAST(img, kps, 12, true, cv::AgastFeatureDetector::OAST_9_16);
  });
}

// OpenCV's FAST-9 at AGAST's threshold on the same photo: the speed a plain
// 9-of-16 segment test reaches (AGAST's circle and run are the same).
void agastAsFast9OpenCv(benchmark::State& state, int width, int height) {
  openCvCorners(state, width, height, [](const cv::Mat& img, std::vector<cv::KeyPoint>& kps) {
    cv::FAST(img, kps, 12, true, cv::FastFeatureDetector::TYPE_9_16);
  });
}

void fastOurs(benchmark::State& state, int width, int height) {
  const cv::Mat& img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  int count = 0;
  const double start = threadMilliseconds();
  for (auto _ : state) {
    orvexAR::CornerArray<xys> corners(
        fast10_detect_nonmax_with_score(img.data, img.cols, img.rows, int(img.step), 10, &count));
    benchmark::DoNotOptimize(corners.get());
  }
  reportCorners(state, count, start);
}

void fastOpenCv(benchmark::State& state, int width, int height) {
  openCvCorners(state, width, height, [](const cv::Mat& img, std::vector<cv::KeyPoint>& kps) {
    cv::FAST(img, kps, 10, true, cv::FastFeatureDetector::TYPE_9_16);
  });
}

// Up to 1000 AGAST corners of the photo away from every border.
std::vector<cv::KeyPoint> benchCorners(const cv::Mat& img) {
  int n = 0;
  orvexAR::CornerArray<xys> corners(afd(img.data, img.cols, img.rows, int(img.step), 20, true, OAST_9_16, n));
  std::vector<cv::KeyPoint> out;
  for (int i = 0; i < n && out.size() < 1000; ++i) {
    const int x = corners[i].x;
    const int y = corners[i].y;
    if (x >= 40 && y >= 40 && x < img.cols - 40 && y < img.rows - 40) {
      out.emplace_back(float(x), float(y), 31.0f, 0.0f, 0.0f, 0);
    }
  }
  return out;
}

// The 36-byte descriptor (orientation and description, no blur) per keypoint.
void gradientOurs(benchmark::State& state, int width, int height) {
  const cv::Mat& img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  std::vector<orvexAR::Keypoint> keypoints;
  for (const auto& k : benchCorners(img)) keypoints.emplace_back(int(k.pt.x), int(k.pt.y), 1);
  std::vector<orvexAR::Keypoint*> pointers;
  for (auto& k : keypoints) pointers.push_back(&k);
  const orvexAR::GrayImage image(img.cols, img.rows, img.data, false);
  orvexAR::DescriptorExtractor extractor;
  std::vector<orvexAR::Feature*> features;
  for (auto _ : state) {
    extractor.extractWithoutBlur(features, &image, pointers, false);
    benchmark::DoNotOptimize(features.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keypoints.size()));
}

// The 32-byte binary descriptor (orientation and description, no blur).
void binaryOurs(benchmark::State& state, int width, int height) {
  const cv::Mat& img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  std::vector<orvexAR::kvKeypoint> keypoints;
  for (const auto& k : benchCorners(img)) {
    orvexAR::kvKeypoint p;
    p.x = int(k.pt.x);
    p.y = int(k.pt.y);
    keypoints.push_back(p);
  }
  std::vector<orvexAR::kvKeypoint*> pointers;
  for (auto& k : keypoints) pointers.push_back(&k);
  const orvexAR::GrayImage image(img.cols, img.rows, img.data, false);
  orvexAR::DescriptorBinary extractor;
  std::vector<orvexAR::kvMea*> measurements;
  for (auto _ : state) {
    extractor.clear();
    measurements.clear();
    extractor.extractWithoutBlur(measurements, &image, pointers);
    benchmark::DoNotOptimize(measurements.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keypoints.size()));
}

// ORB's compute on the same keypoints (it blurs the image, then describes).
void orbCompute(benchmark::State& state, int width, int height) {
  const cv::Mat& img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  const std::vector<cv::KeyPoint> keypoints = benchCorners(img);
  cv::Ptr<cv::ORB> orb = cv::ORB::create(1000, 1.2f, 1);
  cv::Mat descriptors;
  for (auto _ : state) {
    std::vector<cv::KeyPoint> k = keypoints;
    orb->compute(img, k, descriptors);
    benchmark::DoNotOptimize(descriptors.data);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keypoints.size()));
}

const bool registered = [] {
  for (const auto& size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
    const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
    const int w = size.width;
    const int h = size.height;
    benchmark::RegisterBenchmark(("AGAST_" + tag + "/ours").c_str(), agastOurs, w, h)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("AGAST_" + tag + "/opencv").c_str(), agastOpenCv, w, h)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("AGAST_" + tag + "/opencv_fast9").c_str(), agastAsFast9OpenCv, w, h)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("FAST10_" + tag + "/ours").c_str(), fastOurs, w, h)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("FAST10_" + tag + "/opencv").c_str(), fastOpenCv, w, h)
        ->Unit(benchmark::kMicrosecond);
  }
  // Descriptors of the same 1000 corners of the 640 x 480 photo.
  benchmark::RegisterBenchmark("GradientDescriptor_1000/ours", gradientOurs, 640, 480)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("GradientDescriptor_1000/opencv", orbCompute, 640, 480)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BinaryDescriptor_1000/ours", binaryOurs, 640, 480)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BinaryDescriptor_1000/opencv", orbCompute, 640, 480)->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
