// Saving and loading a 100-keyframe SLAM map (320 x 240 keyframe images,
// 10000 points, features and observations) against OpenCV's file storage
// writing and reading the same images, poses, points, descriptors and
// tables as base64 binary blocks. Our load uses the linear matcher, so it is
// timed up to the matcher's training; training the double-forest matcher on
// the same features is timed apart. One thread.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/SingleThreadedOpenCV.h"
#include "features/match/DoubleForestMatcher.h"
#include "tests/slam/vxMapFileFixture.h"

namespace orvexAR {
namespace {

using bench::SingleThreadedOpenCV;

// Times both formats on one map that is built once and shared. benchMap() sizes the pool and makes
// the map, mapBytes() serialises it, and tables() cuts that byte string into matrices, so our side
// and the peer carry the same data. These function-local statics build each other on first use,
// and the benchmarks touch them before their loops so that setup stays untimed. All four save and
// load rates count bytes of our format.
constexpr int kKeyframes = 100;
constexpr int kPoints = 10000;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Must run before any map takes pool objects. The doubled counts (20000 and 200) leave room for a
// second map of this size, since loading fills one while benchMap() still holds its own.
void sizePool() {
  Frame::setStandardSize(400, 300);
  MemoryPool::getInstance()->setSize(2 * kPoints, 2 * kKeyframes, 0);
}

/// The benchmark map (built once; its pool objects stay lent).
vxMap& benchMap() {
  // Never deleted, so no destructor of the map runs at exit, whatever the order in which other
  // statics go.
  static vxMap* map = [] {
    sizePool();
    vxMap* m = new vxMap();
    test::makeSmallMap(*m, kKeyframes, kPoints, MATCH_TYPE_LINEAR, 5, kWidth, kHeight);
    return m;
  }();
  return *map;
}

// Serialised once, so the map must stay unchanged afterwards: tables() takes images from the map
// but everything else from these bytes.
const std::string& mapBytes() {
  static const std::string bytes = test::mapBytes(benchMap());
  return bytes;
}

/// The same content as matrices.
struct Tables {
  std::vector<cv::Mat> images;
  cv::Mat poses, features, descriptors, points, featurePoint, pointKeyframe, observations;
};

const Tables& tables() {
  static const Tables t = [] {
    Tables out;
    vxMap& map = benchMap();
    const std::string& bytes = mapBytes();
    // Byte offsets of the sections in mapBytes(); the counts must be those given to makeSmallMap,
    // or the copies below read the wrong places.
    const test::SlamFileLayout l(kKeyframes, kWidth, kHeight, kPoints, kPoints, kPoints);
    out.poses = cv::Mat(kKeyframes, 6, CV_32F);
    for (int k = 0; k < kKeyframes; ++k) {
      const GrayImage* level = map.getFrames()[static_cast<size_t>(k)]->getStandardLayer();
      // The header only borrows the level's pixels and honours its stride; clone() then gives a
      // packed copy that owns its memory.
      out.images.push_back(cv::Mat(kHeight, kWidth, CV_8U, const_cast<uint8_t*>(level->getData()),
                                   static_cast<size_t>(level->getStride()))
                               .clone());
      // 24 bytes are one row of six 4-byte floats.
      std::memcpy(out.poses.ptr(k), bytes.data() + l.pose[static_cast<size_t>(k)], 24);
    }
    // A newly allocated matrix is continuous, so one copy fills it. bytesPerRow must equal cols
    // times the element size, as in 13 x 4 = 52 for the points; a larger value would write past
    // the end.
    auto block = [&](size_t at, int rows, int cols, int type, size_t bytesPerRow) {
      cv::Mat m(rows, cols, type);
      std::memcpy(m.data, bytes.data() + at, static_cast<size_t>(rows) * bytesPerRow);
      return m;
    };
    out.features = block(l.features, kPoints, 8, CV_8U, 8);
    out.descriptors = block(l.descriptors, kPoints, 36, CV_8U, 36);
    out.points = block(l.points, kPoints, 13, CV_32F, 52);
    out.featurePoint = block(l.featurePoint, kPoints, 1, CV_32S, 4);
    out.pointKeyframe = block(l.pointKeyframe, kPoints, 1, CV_32S, 4);
    out.observations = block(l.observations, kPoints, 4, CV_32S, 16);
    return out;
  }();
  return t;
}

std::string storageBytes() {
  const Tables& t = tables();
  // With MEMORY the name opens no file; its extension only selects YAML.
  cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::BASE64);
  // The images are unnamed elements of one sequence, while the tables are found by key, so the
  // loading benchmark must use these same names.
  fs << "keyframes" << "[";
  for (const cv::Mat& image : t.images) fs << image;
  fs << "]";
  fs << "poses" << t.poses << "features" << t.features << "descriptors" << t.descriptors << "points" << t.points
     << "featurePoint" << t.featurePoint << "pointKeyframe" << t.pointKeyframe << "observations" << t.observations;
  return fs.releaseAndGetString();
}

void BM_SlamMapSave_ours(benchmark::State& state) {
  vxMap& map = benchMap();
  size_t written = 0;
  for (auto _ : state) {
    std::ostringstream out;
    benchmark::DoNotOptimize(map.save(out, "0123456789ABCDEF0123456789ABCDEF"));
    // str() copies the whole stream, and that copy falls inside the timed loop.
    written = out.str().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
  state.counters["MB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_SlamMapSave_ours)->Name("SlamMapSave/ours")->Unit(benchmark::kMillisecond);

void BM_SlamMapSave_fileStorage(benchmark::State& state) {
  SingleThreadedOpenCV single;
  (void)tables();
  size_t written = 0;
  for (auto _ : state) {
    const std::string text = storageBytes();
    written = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  // Per MB of our file, as the load sides count, so that the rates compare.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mapBytes().size()));
  // Size of the text itself, unlike the rate above; base64 alone turns every 3 bytes into 4
  // characters.
  state.counters["MB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_SlamMapSave_fileStorage)->Name("SlamMapSave/opencv_filestorage")->Unit(benchmark::kMillisecond);

void BM_SlamMapLoad_ours(benchmark::State& state) {
  const std::string& bytes = mapBytes();
  for (auto _ : state) {
    // A new stream per iteration starts at the first byte. Mode "rb" only reads, so the shared
    // string stays intact despite the cast.
    std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    vxMap map;
    benchmark::DoNotOptimize(map.load(file));
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_SlamMapLoad_ours)->Name("SlamMapLoad/ours")->Unit(benchmark::kMillisecond);

void BM_SlamMapLoad_fileStorage(benchmark::State& state) {
  SingleThreadedOpenCV single;
  const std::string text = storageBytes();
  for (auto _ : state) {
    // The constructor parses the text, so it belongs inside the timed loop.
    cv::FileStorage fs(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    std::vector<cv::Mat> images;
    for (const cv::FileNode& node : fs["keyframes"]) {
      // Declared per element on purpose: copies of a cv::Mat share pixels, and reading into one
      // reused matrix of equal size would overwrite the images already stored.
      cv::Mat image;
      node >> image;
      images.push_back(image);
    }
    Tables t;
    fs["poses"] >> t.poses;
    fs["features"] >> t.features;
    fs["descriptors"] >> t.descriptors;
    fs["points"] >> t.points;
    fs["featurePoint"] >> t.featurePoint;
    fs["pointKeyframe"] >> t.pointKeyframe;
    fs["observations"] >> t.observations;
    benchmark::DoNotOptimize(images.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mapBytes().size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_SlamMapLoad_fileStorage)->Name("SlamMapLoad/opencv_filestorage")->Unit(benchmark::kMillisecond);

/// Training the double-forest matcher of a loaded map, apart from the load.
void BM_SlamMapTraining(benchmark::State& state) {
  vxMap& map = benchMap();
  for (auto _ : state) {
    // A new matcher each time, so no iteration starts from an earlier training; its construction
    // and destruction are timed too.
    DoubleForestMatcher matcher;
    benchmark::DoNotOptimize(matcher.setFeatures(&map.getFeatures()));
  }
}
BENCHMARK(BM_SlamMapTraining)->Name("SlamMapTraining/double_forest")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
