// The ".3dmap" file of a 30-keyframe scene map beside the image codec it
// is built on, one thread: <what>/ours and <what>/<peer>.
//   SceneMapSave: kvMap::save to memory (30 keyframes of 640 x 480, 200
//     measurements and a comparable feature each, 2000 points, anchors, a
//     30-entry database block) against cv::imencode of the 30 keyframe
//     images at quality 80 alone.
//   SceneMapLoad: kvMap::load of that file from memory, with its database
//     block, into an empty map against cv::imdecode of its 30 JPEGs alone
//     (freeing the map and emptying the database are not timed).
// Goal: ratios of at most 1.2 (the records, pyramids and checks cost at most
// a fifth of the codec).

#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "bench/SingleThreadedOpenCV.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

using namespace orvexAR;

constexpr int kKeyframes = 30;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPoints = 2000;
constexpr int kMeasurementsPerKeyframe = 200;

/// The keyframe images: crops of a photo, shifted per keyframe.
std::vector<cv::Mat> keyframeImages() {
  cv::Mat photo = test::loadTestImage("fruits.jpg");
  if (photo.empty()) photo = cv::Mat(kHeight + 64, kWidth + 64, CV_8UC1, cv::Scalar(128));
  cv::resize(photo, photo, cv::Size(kWidth + 64, kHeight + 64));
  std::vector<cv::Mat> images;
  for (int k = 0; k < kKeyframes; ++k) images.push_back(photo(cv::Rect(2 * k, k, kWidth, kHeight)).clone());
  return images;
}

/// Sends standard output (the map's diagnostic lines) to /dev/null for its
/// scope; the benchmark's own report is printed outside it.
struct QuietStdout {
  QuietStdout() {
    std::fflush(stdout);
    saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved >= 0) {
      ::dup2(saved, 1);
      ::close(saved);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
  int saved = -1;
};

struct Scene {
  std::unique_ptr<reloctoolkit::DB> database = std::make_unique<reloctoolkit::DB>();
  kvMap map;
  std::vector<cv::Mat> images = keyframeImages();

  Scene() {
    database->loadVocabulary("", true);
    map.setDatabase(database.get());
    const float box[6] = {0.0f, 0.0f, 2.0f, 10.0f, 10.0f, 10.0f};
    map.setBoundingBox(box);
    std::mt19937 rng(46);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    std::vector<kvPoint*> points;
    for (int i = 0; i < kPoints; ++i) {
      kvPoint* p = map.createMappoint();
      p->position = Eigen::Vector3d(coordinate(rng), coordinate(rng), 2.0 + coordinate(rng));
      p->state = kvPoint::GOOD;
      p->minDistance = 0.5;
      p->maxDistance = 5.0;
      map.addMappoint(p);
      points.push_back(p);
    }
    for (int k = 0; k < kKeyframes; ++k) {
      kvKeyframe* keyframe = new kvKeyframe();
      keyframe->pyramid = new Frame();
      keyframe->ownsPyramid = true;
      keyframe->pyramid->setLayersWithoutClone(new GrayImage(kWidth, kHeight, images[size_t(k)].data, false));
      keyframe->camera.setParameter(kWidth, kHeight, 520.0f, 520.0f, 320.0f, 240.0f, nullptr);
      keyframe->quaternion = Eigen::Quaterniond::Identity();
      keyframe->translation = Eigen::Vector3d(0.01 * k, 0.0, 0.0);
      reloctoolkit::DescriptorList descriptors;
      std::vector<xy> keypoints;
      for (int i = 0; i < kMeasurementsPerKeyframe; ++i) {
        kvPoint* p = points[size_t((k * 37 + i * 11) % kPoints)];
        kvMea* m = new kvMea();
        m->frame = keyframe;
        m->point = p;
        m->u = 5.0 + double(i % 20) * 31.0;
        m->v = 5.0 + double(i / 20) * 45.0;
        m->level = i % 3;
        m->descriptor = new uint8_t[kvMea::DESCRIPTOR_BYTES];
        for (int b = 0; b < kvMea::DESCRIPTOR_BYTES; ++b) m->descriptor[b] = uint8_t(rng());
        keyframe->addFeature(m);
        p->addFrameRef(m);
        descriptors.emplace_back(m->descriptor, m->descriptor + kvMea::DESCRIPTOR_BYTES);
        keypoints.push_back({int32_t(m->u), int32_t(m->v), 0});
      }
      kvMea* f = new kvMea();
      f->frame = keyframe;
      f->point = points[size_t(k)];
      f->u = 10.0;
      f->v = 10.0;
      f->descriptor = new uint8_t[kvMea::DESCRIPTOR_BYTES]();
      keyframe->comparableFeatures.push_back(f);
      map.addFrame(keyframe);
      int id = 0;
      database->add(id, keypoints, descriptors);
    }
    for (int a = 0; a < 3; ++a) {
      TagAnchor anchor;
      anchor.setName("anchor " + std::to_string(a));
      map.addTagAnchor(anchor);
    }
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

std::string savedFile() {
  const QuietStdout quiet;
  std::ostringstream out;
  scene().map.save(out);
  return out.str();
}

void SceneMapSaveOurs(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  Scene& s = scene();
  size_t bytes = 0;
  const QuietStdout quiet;
  for (auto _ : state) {
    std::ostringstream out;
    if (!s.map.save(out)) state.SkipWithError("save failed");
    bytes = out.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = double(bytes);
}

void SceneMapSaveOpenCv(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  Scene& s = scene();
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const cv::Mat& image : s.images) {
      std::vector<uchar> jpeg;
      cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80});
      bytes += jpeg.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = double(bytes);
}

void SceneMapLoadOurs(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  std::string file = savedFile();
  reloctoolkit::DB database;
  database.loadVocabulary("", true);
  size_t keyframes = 0;
  for (auto _ : state) {
    auto map = std::make_unique<kvMap>();
    map->setDatabase(&database);
    std::FILE* f = fmemopen(&file[0], file.size(), "rb");
    if (!map->load(f, true)) state.SkipWithError("load failed");
    std::fclose(f);
    keyframes = map->getFrames().size();
    benchmark::DoNotOptimize(keyframes);
    // Releasing the map and emptying the database are not the load.
    state.PauseTiming();
    map.reset();
    database.clear();
    state.ResumeTiming();
  }
  state.counters["keyframes"] = double(keyframes);
}

void SceneMapLoadOpenCv(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  Scene& s = scene();
  std::vector<std::vector<uchar>> jpegs;
  for (const cv::Mat& image : s.images) {
    jpegs.emplace_back();
    cv::imencode(".jpg", image, jpegs.back(), {cv::IMWRITE_JPEG_QUALITY, 80});
  }
  size_t keyframes = 0;
  for (auto _ : state) {
    keyframes = 0;
    for (const auto& jpeg : jpegs) keyframes += cv::imdecode(jpeg, cv::IMREAD_UNCHANGED).empty() ? 0 : 1;
    benchmark::DoNotOptimize(keyframes);
  }
  state.counters["keyframes"] = double(keyframes);
}

BENCHMARK(SceneMapSaveOurs)->Name("SceneMapSave/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(SceneMapSaveOpenCv)->Name("SceneMapSave/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(SceneMapLoadOurs)->Name("SceneMapLoad/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(SceneMapLoadOpenCv)->Name("SceneMapLoad/opencv")->Unit(benchmark::kMillisecond);

}  // namespace
