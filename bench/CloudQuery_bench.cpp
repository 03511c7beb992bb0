// Cloud query building per capture preset, one thread: the frame's centre
// crop (from 1280 wide), feature extraction, descriptor bytes and the packet
// (CloudQuery_<preset>/ours), beside OpenCV's SIFT detectAndCompute on the
// same analysed image with its keypoints and descriptors packed as bytes,
// 8 + 128 a feature (/sift). The counter "bytes" is the query's size.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "cloud/CloudRecognitionClient.h"
#include "tests/support/TestData.h"

namespace {

using orvexAR::CloudRecognitionClient;

/// The sample photo scaled to a capture preset.
cv::Mat frameAt(int width, int height) {
  static const cv::Mat photo = cv::imread(orvexAR::test::testDataPath("graf1.png"), cv::IMREAD_GRAYSCALE);
  if (photo.empty()) return photo;
  cv::Mat scaled;
  cv::resize(photo, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return scaled;
}

/// The image the query analyses: the centre block from 1280 pixels wide.
cv::Mat analysed(const cv::Mat& frame) {
  if (frame.cols < CloudRecognitionClient::CROP_MIN_WIDTH) return frame;
  return frame(cv::Rect(frame.cols / 4, frame.rows / 4, frame.cols / 2, frame.rows / 2)).clone();
}

void oursQuery(benchmark::State& state, int width, int height) {
  const cv::Mat frame = frameAt(width, height);
  if (frame.empty()) return state.SkipWithError("graf1.png missing");
  std::vector<unsigned char> packet(CloudRecognitionClient::PACKET_CAPACITY);
  int length = 0;
  for (auto _ : state) {
    if (!CloudRecognitionClient::ExtractSerializedFeatureClient(frame.data, width, height, width, packet.data(),
                                                                length)) {
      return state.SkipWithError("no packet");
    }
    benchmark::DoNotOptimize(packet.data());
  }
  state.counters["bytes"] = length;
}

void siftQuery(benchmark::State& state, int width, int height) {
  const cv::Mat frame = frameAt(width, height);
  if (frame.empty()) return state.SkipWithError("graf1.png missing");
  const cv::Mat image = analysed(frame);
  const orvexAR::bench::SingleThreadedOpenCV single;
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;
  std::vector<unsigned char> packed;
  for (auto _ : state) {
    keypoints.clear();
    sift->detectAndCompute(image, cv::noArray(), keypoints, descriptors);
    // x and y as floats, then the 128 values as saturated bytes.
    packed.resize(keypoints.size() * (8 + 128));
    unsigned char* out = packed.data();
    for (size_t i = 0; i < keypoints.size(); ++i, out += 8 + 128) {
      std::memcpy(out, &keypoints[i].pt.x, 4);
      std::memcpy(out + 4, &keypoints[i].pt.y, 4);
      const float* d = descriptors.ptr<float>(int(i));
      for (int k = 0; k < 128; ++k) out[8 + k] = cv::saturate_cast<unsigned char>(d[k]);
    }
    benchmark::DoNotOptimize(packed.data());
  }
  state.counters["bytes"] = double(packed.size());
}

const bool registered = [] {
  for (const auto& size : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
    const std::string tag = "CloudQuery_" + std::to_string(size.width) + "x" + std::to_string(size.height);
    benchmark::RegisterBenchmark((tag + "/ours").c_str(), oursQuery, size.width, size.height)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((tag + "/sift").c_str(), siftQuery, size.width, size.height)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
