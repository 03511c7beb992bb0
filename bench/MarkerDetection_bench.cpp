// Square-marker detection on whole frames, one thread, beside what a user
// would otherwise pick: OpenCV's aruco detector (4 x 4 dictionary of 250,
// default parameters, and with sub-pixel corner refinement) and the
// apriltag detector (36h11 family, one thread, default decimation).
//
// Every side runs on the same rendered camera paths (tests/support/
// MarkerScene.h: plain, blur, noise, lighting gradient and partial
// occlusion, far to near) with its own family's marker in place of ours at
// the same size and quiet zone. One iteration detects every frame of the
// five paths. Counters, over frames whose marker is at least 40 px wide:
// rate (found with its identifier, plain, blur and noise paths),
// rateGradient and rateOcclusion (those paths apart), error (mean of the
// largest corner error in px over the found markers of the first three),
// wrongIds (detections with another identifier), fp (detections per frame
// on the test-data photos, which hold none of the family's markers).

#include <apriltag/apriltag.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/MarkerPeers.h"
#include "foundation/image/GrayImage.h"
#include "markers/Marker.h"
#include "markers/detect/MarkerRecognizer.h"
#include "tests/support/MarkerScene.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

using test::MarkerPathFrame;
using test::MarkerPathKind;

constexpr int kFramesPerPath = 30;
constexpr float kMinSide = 40.0f;
constexpr MarkerPathKind kKinds[] = {MarkerPathKind::Plain, MarkerPathKind::Blur,
                                     MarkerPathKind::Noise, MarkerPathKind::Gradient,
                                     MarkerPathKind::Occlusion};
const char* const kPhotos[] = {"left01.jpg", "left07.jpg", "singlemarkersoriginal.jpg",
                               "graf1.png",  "box.png",    "box_in_scene.png"};

/// One detection: identifier and the four outer corners.
struct Detection {
  int id;
  std::array<cv::Point2f, 4> corners;
};

/// Detects every marker of one frame; a new detector per path (ours keeps
/// its found-marker set across the frames of a path).
using Detector = std::function<std::vector<Detection>(const cv::Mat&)>;
using DetectorFactory = std::function<Detector()>;

struct Paths {
  std::vector<std::vector<MarkerPathFrame>> paths;  // one per kind
  std::vector<cv::Mat> photos;                      // at the frame size
};

Paths makePaths(const cv::Mat& square, cv::Size size) {
  Paths p;
  uint32_t seed = 11;
  for (MarkerPathKind kind : kKinds)
    p.paths.push_back(
        test::renderMarkerPath(square, "graf1.png", kind, kFramesPerPath, size, seed++));
  for (const char* name : kPhotos) {
    cv::Mat photo = test::loadTestImage(name), resized;
    if (photo.empty()) continue;
    cv::resize(photo, resized, size, 0, 0, cv::INTER_AREA);
    p.photos.push_back(resized);
  }
  return p;
}

void runDetector(benchmark::State& state, const Paths& paths, int id, const DetectorFactory& make) {
  bench::SingleThreadedOpenCV oneThread;
  // Per kind: frames with a marker of at least kMinSide, and those found.
  std::array<int, std::size(kKinds)> frames{}, found{};
  int falseIds = 0, errorCount = 0;
  double errorSum = 0;
  for (auto _ : state) {
    frames.fill(0);
    found.fill(0);
    falseIds = errorCount = 0;
    errorSum = 0;
    for (size_t k = 0; k < paths.paths.size(); ++k) {
      Detector detect = make();
      const bool cornersCount =
          kKinds[k] != MarkerPathKind::Gradient && kKinds[k] != MarkerPathKind::Occlusion;
      for (const MarkerPathFrame& f : paths.paths[k]) {
        const std::vector<Detection> detections = detect(f.image);
        if (f.side < kMinSide) continue;
        ++frames[k];
        bool hit = false;
        for (const Detection& d : detections) {
          if (d.id != id) {
            ++falseIds;
            continue;
          }
          if (hit) continue;
          hit = true;
          if (cornersCount) {
            errorSum += bench::cornerError(d.corners, f.corners);
            ++errorCount;
          }
        }
        if (hit) ++found[k];
      }
    }
  }
  int fp = 0;
  for (const cv::Mat& photo : paths.photos) {
    Detector detect = make();
    fp += static_cast<int>(detect(photo).size());
  }
  auto rate = [&](std::initializer_list<MarkerPathKind> kinds) {
    int n = 0, hits = 0;
    for (size_t k = 0; k < std::size(kKinds); ++k)
      if (std::find(kinds.begin(), kinds.end(), kKinds[k]) != kinds.end()) {
        n += frames[k];
        hits += found[k];
      }
    return n ? static_cast<double>(hits) / n : 0.0;
  };
  state.counters["rate"] =
      rate({MarkerPathKind::Plain, MarkerPathKind::Blur, MarkerPathKind::Noise});
  state.counters["rateGradient"] = rate({MarkerPathKind::Gradient});
  state.counters["rateOcclusion"] = rate({MarkerPathKind::Occlusion});
  state.counters["error"] = errorCount ? errorSum / errorCount : 0;
  state.counters["fp"] = paths.photos.empty() ? 0 : static_cast<double>(fp) / paths.photos.size();
  state.counters["wrongIds"] = falseIds;
}

// --- ours -----------------------------------------------------------------

constexpr int kOurId = 1234;

DetectorFactory ours() {
  return [] {
    auto recognizer = std::make_shared<MarkerRecognizer>();
    return [recognizer](const cv::Mat& frame) {
      GrayImage layer(frame.cols, frame.rows, const_cast<uint8_t*>(frame.data), false, false);
      recognizer->recognize(&layer, false);
      std::vector<Detection> out;
      for (const auto& m : recognizer->foundMarkers()) {
        if (!m->visible) continue;
        Detection d{m->id, {}};
        for (int i = 0; i < 4; ++i)
          d.corners[static_cast<size_t>(i)] = cv::Point2f(m->getVertexAt(i).x, m->getVertexAt(i).y);
        out.push_back(d);
      }
      return out;
    };
  };
}

// --- aruco ----------------------------------------------------------------

constexpr int kArucoId = 23;

cv::Ptr<cv::aruco::Dictionary> arucoDictionary() {
  return cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_250);
}

DetectorFactory aruco(bool subpix) {
  return [subpix] {
    auto dictionary = arucoDictionary();
    auto parameters = cv::aruco::DetectorParameters::create();
    if (subpix) parameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
    return [dictionary, parameters](const cv::Mat& frame) {
      std::vector<std::vector<cv::Point2f>> corners;
      std::vector<int> ids;
      cv::aruco::detectMarkers(frame, dictionary, corners, ids, parameters);
      std::vector<Detection> out;
      for (size_t i = 0; i < ids.size(); ++i) {
        Detection d{ids[i], {}};
        // aruco gives pixel-centre positions of the border's outer edge.
        for (size_t k = 0; k < 4; ++k) d.corners[k] = corners[i][k];
        out.push_back(d);
      }
      return out;
    };
  };
}

cv::Mat arucoSquare() {
  cv::Mat img;
  cv::aruco::drawMarker(arucoDictionary(), kArucoId, 180, img, 1);
  return img;
}

// --- apriltag -------------------------------------------------------------

constexpr int kAprilId = 42;

DetectorFactory apriltag() {
  return [] {
    auto tag = std::make_shared<bench::AprilTag>();
    return [tag](const cv::Mat& frame) {
      image_u8_t image{frame.cols, frame.rows, static_cast<int32_t>(frame.step[0]),
                       const_cast<uint8_t*>(frame.data)};
      zarray_t* detections = apriltag_detector_detect(tag->detector, &image);
      std::vector<Detection> out;
      for (int i = 0; i < zarray_size(detections); ++i) {
        apriltag_detection_t* det = nullptr;
        zarray_get(detections, i, &det);
        Detection d{det->id, {}};
        for (size_t k = 0; k < 4; ++k)
          d.corners[k] =
              cv::Point2f(static_cast<float>(det->p[k][0]), static_cast<float>(det->p[k][1]));
        out.push_back(d);
      }
      apriltag_detections_destroy(detections);
      return out;
    };
  };
}

const Paths& pathsFor(int side, cv::Size size) {
  // side: 0 ours, 1 aruco, 2 apriltag.
  static std::array<std::array<std::unique_ptr<Paths>, 2>, 3> cache;
  auto& slot = cache[static_cast<size_t>(side)][size.width > 640 ? 1 : 0];
  if (!slot) {
    const cv::Mat square = side == 0   ? test::ourMarkerSquare(kOurId)
                           : side == 1 ? arucoSquare()
                                       : bench::aprilSquare(kAprilId);
    slot = std::make_unique<Paths>(makePaths(square, size));
  }
  return *slot;
}

void BM_Markers_Ours(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  runDetector(state, pathsFor(0, size), kOurId, ours());
}
void BM_Markers_Aruco(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  runDetector(state, pathsFor(1, size), kArucoId, aruco(false));
}
void BM_Markers_ArucoSubpix(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  runDetector(state, pathsFor(1, size), kArucoId, aruco(true));
}
void BM_Markers_AprilTag(benchmark::State& state) {
  const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  runDetector(state, pathsFor(2, size), kAprilId, apriltag());
}

BENCHMARK(BM_Markers_Ours)
    ->Name("markerpaths/ours")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markers_Aruco)
    ->Name("markerpaths/aruco")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markers_ArucoSubpix)
    ->Name("markerpaths/aruco_subpix")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markers_AprilTag)
    ->Name("markerpaths/apriltag")
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
