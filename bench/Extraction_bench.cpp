// Keypoint extraction side by side with OpenCV on the same level image, one
// thread: <what>/ours and <what>/opencv.
//   OastExtract150: the standard-level extraction of the 150 best OAST-9-16
//     corners against OpenCV's AGAST detector followed by retainBest(150).
//   HarrisScore: the Harris response map (with its threshold pass) against
//     cv::cornerHarris with block 3 and aperture 1.

#include "features/detect/Harris.h"
#include "features/extract/KeypointExtractor.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"

#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

// The sample photo scaled to a camera size.
cv::Mat photo(int width, int height) {
  // The file is decoded on the first call only. A missing file leaves the source empty, so the
  // result stays empty too and callers must test empty() before using its pixels.
  static const cv::Mat source = cv::imread(orvexAR::test::testDataPath("graf1.png"), cv::IMREAD_GRAYSCALE);
  cv::Mat scaled;
  if (!source.empty()) cv::resize(source, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return scaled;
}

// Makes the given size the standard level while it lives.
class StandardSize {
 public:
  // The initialisers read the current size before the body replaces it, so the destructor can put
  // it back. Nested instances therefore unwind in reverse order.
  StandardSize(int width, int height)
      : width_(orvexAR::Frame::STD_WIDTH.load()), height_(orvexAR::Frame::STD_HEIGHT.load()) {
    orvexAR::Frame::setStandardSize(width, height);
  }
  ~StandardSize() { orvexAR::Frame::setStandardSize(width_, height_); }

 private:
  int width_;
  int height_;
};

void extractOurs(benchmark::State& state, int width, int height) {
  // This setting is global to OpenCV and is not restored on return.
  cv::setNumThreads(1);
  const cv::Mat img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  // Declared before the frame, so it is destroyed after it: the previous size comes back only once
  // the frame is gone.
  const StandardSize standard(width, height);
  orvexAR::Frame frame;
  // The image gets a bare pointer and no row step, which works because resize allocates tightly
  // packed rows. The photo must outlive the frame, and its earlier declaration ensures that.
  frame.setLayersWithoutClone(new orvexAR::GrayImage(width, height, img.data, false));
  // At any other width the extractor would work on a different number of pixels than the OpenCV
  // side, and the two times could not be compared.
  if (frame.getLayer(frame.getStandardLayerCount())->getWidth() != width) {
    return state.SkipWithError("standard level is not the full image");
  }
  orvexAR::KeypointExtractor extractor;
  std::vector<orvexAR::Keypoint*> out;
  for (auto _ : state) {
    extractor.extract(&frame, 1.0f, 150, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["keypoints"] = double(out.size());
}

void extractOpenCv(benchmark::State& state, int width, int height) {
  cv::setNumThreads(1);
  const cv::Mat img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  // Built outside the loop, so its construction is not timed. It uses threshold 12 with
  // non-maximum suppression on.
  cv::Ptr<cv::AgastFeatureDetector> agast =
      cv::AgastFeatureDetector::create(12, true, cv::AgastFeatureDetector::OAST_9_16);
  std::vector<cv::KeyPoint> kps;
  for (auto _ : state) {
    kps.clear();
    agast->detect(img, kps);
    // Corners that tie with the 150th response are kept as well, so the reported count can exceed
    // 150.
    cv::KeyPointsFilter::retainBest(kps, 150);
    benchmark::DoNotOptimize(kps.data());
  }
  state.counters["keypoints"] = double(kps.size());
}

void harrisOurs(benchmark::State& state, int width, int height) {
  cv::setNumThreads(1);
  const cv::Mat img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  float threshold = 0.0f;
  for (auto _ : state) {
    // The holder is destroyed at the end of every pass, so its clean-up counts towards the
    // measured time. The 0.04 matches the Harris constant given to cornerHarris.
    orvexAR::CornerArray<float> map(harris_score(img.data, width, height, int(img.step), 0.04f, 0.01f, threshold));
    benchmark::DoNotOptimize(map.get());
  }
}

void harrisOpenCv(benchmark::State& state, int width, int height) {
  cv::setNumThreads(1);
  const cv::Mat img = photo(width, height);
  if (img.empty()) return state.SkipWithError("graf1.png missing");
  // Kept outside the loop so that the first pass allocates it and later passes reuse the same
  // buffer.
  cv::Mat response;
  for (auto _ : state) {
    cv::cornerHarris(img, response, 3, 1, 0.04);
    benchmark::DoNotOptimize(response.data);
  }
}

// Initialising this constant registers the benchmarks before main runs. Two sizes with four
// entries give eight benchmarks, such as OastExtract150_640x480/ours. The library keeps its own
// copies of the name and of w and h, so these locals may go out of scope.
const bool registered = [] {
  for (const auto& size : {cv::Size(640, 480), cv::Size(1280, 720)}) {
    const std::string tag = std::to_string(size.width) + "x" + std::to_string(size.height);
    const int w = size.width;
    const int h = size.height;
    benchmark::RegisterBenchmark(("OastExtract150_" + tag + "/ours").c_str(), extractOurs, w, h)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("OastExtract150_" + tag + "/opencv").c_str(), extractOpenCv, w, h)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("HarrisScore_" + tag + "/ours").c_str(), harrisOurs, w, h)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("HarrisScore_" + tag + "/opencv").c_str(), harrisOpenCv, w, h)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
