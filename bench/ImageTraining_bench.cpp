// Training an image target and loading its map file, side by side with what
// a user would otherwise assemble from OpenCV: ORB (1000 features) on the
// same 640-wide image plus a FLANN index over its descriptors, and the
// same content (keyframe image, keypoints, descriptors) read back from
// OpenCV's file storage. One thread; map loads report bytes per second.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "bench/SingleThreadedOpenCV.h"
#include "foundation/frame/Frame.h"
#include "imagetarget/ImageTrainer.h"
#include "imagetarget/Map.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

using bench::SingleThreadedOpenCV;

const cv::Mat& graf1() {
  static const cv::Mat image = test::loadTestImage("graf1.png");
  return image;
}

void BM_ImageTraining_ours(benchmark::State& state) {
  SingleThreadedOpenCV single;
  Frame::setStandardSize(640, 480);
  const cv::Mat& photo = graf1();
  ImageTrainer trainer;
  for (auto _ : state) {
    Map* map = nullptr;
    trainer.trainDirectly(photo.data, photo.cols, photo.rows, 5, false, &map);
    benchmark::DoNotOptimize(map);
    delete map;
  }
}
BENCHMARK(BM_ImageTraining_ours)->Name("ImageTraining/graf1/ours")->Unit(benchmark::kMillisecond);

void BM_ImageTraining_orbFlann(benchmark::State& state) {
  SingleThreadedOpenCV single;
  const cv::Mat& photo = graf1();
  cv::Ptr<cv::ORB> orb = cv::ORB::create(1000);
  for (auto _ : state) {
    cv::Mat gray;
    cv::resize(photo, gray, cv::Size(640, static_cast<int>(640.0f / photo.cols * photo.rows)), 0, 0,
               cv::INTER_LINEAR);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
    cv::flann::Index index(descriptors, cv::flann::LshIndexParams(12, 20, 2), cvflann::FLANN_DIST_HAMMING);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_ImageTraining_orbFlann)->Name("ImageTraining/graf1/orb_flann")->Unit(benchmark::kMillisecond);

/// The trained graf1 map's file bytes.
const std::string& mapBytes() {
  static const std::string bytes = [] {
    Frame::setStandardSize(640, 480);
    const cv::Mat& photo = graf1();
    ImageTrainer trainer;
    Map* map = nullptr;
    trainer.trainDirectly(photo.data, photo.cols, photo.rows, 5, false, &map);
    std::ostringstream out;
    if (map != nullptr) map->save(out, "");
    delete map;
    return out.str();
  }();
  return bytes;
}

void BM_MapLoad_ours(benchmark::State& state) {
  const std::string& bytes = mapBytes();
  for (auto _ : state) {
    std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    Map map;
    benchmark::DoNotOptimize(map.load(file));
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MapLoad_ours)->Name("MapLoad/graf1/ours")->Unit(benchmark::kMillisecond);

/// The same content in OpenCV's file storage (keyframe image, ORB keypoints
/// and descriptors of the 640-wide image).
const std::string& storageText() {
  static const std::string text = [] {
    const cv::Mat& photo = graf1();
    cv::Mat gray;
    cv::resize(photo, gray, cv::Size(640, static_cast<int>(640.0f / photo.cols * photo.rows)));
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    cv::ORB::create(1000)->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
    cv::Mat level;
    cv::resize(gray, level, cv::Size(gray.cols / 2, gray.rows / 2));
    cv::FileStorage storage(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    storage << "keyframe" << level << "keypoints" << keypoints << "descriptors" << descriptors;
    return storage.releaseAndGetString();
  }();
  return text;
}

void BM_MapLoad_fileStorage(benchmark::State& state) {
  const std::string& text = storageText();
  for (auto _ : state) {
    cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::Mat level, descriptors;
    std::vector<cv::KeyPoint> keypoints;
    storage["keyframe"] >> level;
    cv::read(storage["keypoints"], keypoints);
    storage["descriptors"] >> descriptors;
    benchmark::DoNotOptimize(descriptors.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MapLoad_fileStorage)->Name("MapLoad/graf1/opencv_filestorage")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
