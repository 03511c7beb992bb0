// QR-code detection per frame, one thread, beside what a user would
// otherwise pick: zxing-cpp's ReadBarcode on the whole frame (QR only;
// try-harder, rotation and downscaling off), zbar (QR only) and OpenCV's
// QRCodeDetector::detect (corners only: this OpenCV has no QR decoder).
//
// Frames: rendered codes of versions 1, 3 and 7 on sample photos at known
// poses (pans, tilts, rolls, distances; blur, noise, a lighting gradient),
// 640 x 480 and 1280 x 720. Our side runs twice: "first" (a first sighting:
// binarisation, finder search, sampling, finder check and decoding; the
// store's map training is left out) and "known" (the code already stored:
// whole Detection calls recognising it by its sample image). Counters:
// rate (frames whose code was found), read (frames whose text was read
// right), error (mean corner error in px: ours at the finder centres, the
// peers at the outer corners, each against its own truth).

#include <benchmark/benchmark.h>

#include <ZXing/ReadBarcode.h>

#include <opencv2/objdetect.hpp>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "markers/Marker.h"
#include "markers/qr/QrCandidate.h"
#include "markers/qr/QrCodeDetector.h"
#include "markers/qr/QrFinderSearch.h"
#include "markers/qr/QrGridDecoder.h"
#include "tests/markers/QrScenes.h"
#include "tests/markers/ZbarReading.h"

namespace orvexAR {
namespace {

struct QrFrame {
  cv::Mat image;
  std::string text;
  std::array<cv::Point2d, 4> centres;  ///< finder centres and the fourth point (marker order)
  std::array<cv::Point2d, 4> outer;    ///< the symbol's outer corners, same order
};

/// The bench's frames at one size (built once per size).
const std::vector<QrFrame>& framesAt(cv::Size size) {
  static std::vector<std::pair<int, std::vector<QrFrame>>> cache;
  for (const auto& c : cache)
    if (c.first == size.width) return c.second;
  std::vector<QrFrame> frames;
  const char* photos[] = {"fruits.jpg", "building.jpg", "baboon.jpg"};
  const std::string texts[] = {"https://example.org/v1", std::string(50, 'q') + " v3", std::string(130, 'w') + " v7"};
  int n = 0;
  for (const std::string& text : texts) {
    const test::WrittenQr code = test::writeQr(text, 2);
    for (const char* photo : photos) {
      const test::QrPhoto pasted = test::pasteQr(code, photo, code.width() > 40 ? 4 : 6, {200, 130});
      for (double tilt : {0.0, 25.0, -35.0}) {
        for (double roll : {0.0, 40.0, 160.0}) {
          ++n;
          test::RenderOptions options;
          options.blurSigma = (n % 3) * 0.5;
          options.noiseSigma = 2.0 + (n % 4);
          options.lightingGradient = (n % 5 == 0) ? 0.5 : 0.0;
          options.seed = uint32_t(n);
          const double distance = 0.7 + 0.1 * (n % 4);
          const test::View view = test::viewOfCode(pasted, distance, tilt, roll, 0.02 * (n % 3 - 1), 0.0);
          const test::QrView v = test::renderQr(pasted, view, options, size);
          const double W = code.width();
          frames.push_back({v.image, text, v.corners(pasted),
                            {v.project(pasted, 0, 0), v.project(pasted, W, 0), v.project(pasted, W, W),
                             v.project(pasted, 0, W)}});
        }
      }
    }
  }
  cache.emplace_back(size.width, std::move(frames));
  return cache.back().second;
}

/// Mean corner distance, whichever corner a side starts from and whichever
/// way it runs.
double cornerError(const std::vector<cv::Point2d>& found, const std::array<cv::Point2d, 4>& truth) {
  if (found.size() != 4) return -1.0;
  double best = 1e9;
  for (int dir : {1, -1})
    for (int shift = 0; shift < 4; ++shift) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) {
        const cv::Point2d d = found[size_t(((shift + dir * k) % 4 + 4) % 4)] - truth[size_t(k)];
        sum += std::hypot(d.x, d.y);
      }
      best = std::min(best, sum / 4);
    }
  return best;
}

/// One side's reading of a frame.
struct Reading {
  bool found = false;
  std::string text;
  std::vector<cv::Point2d> corners;
};
using Reader = std::function<Reading(const QrFrame&)>;

/// Runs `read` over the frames; `useCentres` compares with the finder
/// centres, else with the outer corners.
void runQr(benchmark::State& state, cv::Size size, bool useCentres, const Reader& read,
           const std::function<void()>& prepare = {}) {
  bench::SingleThreadedOpenCV oneThread;
  const std::vector<QrFrame>& frames = framesAt(size);
  if (prepare) prepare();
  int found = 0, readRight = 0, measured = 0;
  double error = 0;
  for (auto _ : state) {
    found = readRight = measured = 0;
    error = 0;
    for (const QrFrame& f : frames) {
      const Reading r = read(f);
      if (!r.found) continue;
      ++found;
      if (r.text == f.text) ++readRight;
      const double e = cornerError(r.corners, useCentres ? f.centres : f.outer);
      if (e >= 0) {
        error += e;
        ++measured;
      }
    }
  }
  const double n = double(frames.size());
  state.counters["rate"] = found / n;
  state.counters["read"] = readRight / n;
  state.counters["error"] = measured ? error / measured : 0.0;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames.size()));
}

cv::Size sizeOf(const benchmark::State& state) { return {int(state.range(0)), int(state.range(1))}; }

void setCamera(cv::Size size) {
  const test::PinholeIntrinsics K = test::renderIntrinsicsAt(size);
  QrCodeDetector::setIntrinsic(float(K.fx), float(K.cx), float(K.cy));
}

/// A first sighting: the detection pipeline up to the decoded text.
void BM_QrFirst_ours(benchmark::State& state) {
  const cv::Size size = sizeOf(state);
  QrCodeDetector probe(std::make_shared<BitMatrix>(1, 1));  // the finder template
  runQr(state, size, true, [](const QrFrame& f) {
    Reading r;
    cv::Mat gray = f.image;
    const auto bits = QrCodeDetector::Binarization(gray.data, gray.cols, gray.rows, COLOR_TYPE_GRAY, true);
    if (!bits) return r;
    int examined = 0;
    for (const QrFinderTriple& t : findFinderTriples(*bits, false)) {
      if (examined++ >= QrCodeDetector::DETECTED_MAX) break;
      QrCandidate c;
      const QrSampleResult s = sampleCandidate(*bits, t, &c);
      if (s == QrSampleResult::BadModuleSize) break;
      if (s != QrSampleResult::Sampled || !QrCodeDetector::acceptsGrid(c.bits)) continue;
      cv::Mat sampled(c.bits.height(), c.bits.width(), CV_8UC1);
      for (int y = 0; y < sampled.rows; ++y)
        for (int x = 0; x < sampled.cols; ++x) sampled.at<uint8_t>(y, x) = c.bits.get(x, y) ? 0 : 255;
      if (!QrCodeDetector::checkFinders(sampled)) continue;
      if (!decodeQrGrid(c.bits, &r.text)) break;
      r.found = true;
      for (const Point2f& p : c.corners) r.corners.emplace_back(p.x, p.y);
      break;
    }
    return r;
  });
}

/// Known codes: whole Detection calls on codes the store holds.
void BM_QrKnown_ours(benchmark::State& state) {
  const cv::Size size = sizeOf(state);
  runQr(
      state, size, true,
      [](const QrFrame& f) {
        Reading r;
        cv::Mat gray = f.image.clone();
        // Lost before each frame, as the mode's recognising frames see them.
        for (int i = 0; i < QrCodeDetector::getSize(); ++i) QrCodeDetector::setVisible(i, false);
        r.found = QrCodeDetector::Detection(gray.data, gray.cols, gray.rows, COLOR_TYPE_GRAY);
        if (!r.found) return r;
        auto store = QrCodeDetector::lockStore();
        for (size_t i = 0; i < store->vecMark.size(); ++i) {
          if (!store->vecMark[i]->visible) continue;
          r.text = store->vecInfo[i].getText();
          for (const Point2f& p : store->vecMark[i]->vertices) r.corners.emplace_back(p.x, p.y);
          break;
        }
        return r;
      },
      [size] {
        setCamera(size);
        QrCodeDetector::clear(true);
        for (const QrFrame& f : framesAt(size)) {  // the first sightings, untimed
          cv::Mat gray = f.image.clone();
          QrCodeDetector::Detection(gray.data, gray.cols, gray.rows, COLOR_TYPE_GRAY);
        }
      });
  QrCodeDetector::clear(true);
}

Reading zxingRead(const QrFrame& f) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(false);
  hints.setTryRotate(false);
  hints.setTryDownscale(false);
  const ZXing::Result result =
      ZXing::ReadBarcode(ZXing::ImageView(f.image.data, f.image.cols, f.image.rows, ZXing::ImageFormat::Lum), hints);
  Reading r;
  if (!result.isValid()) return r;
  r.found = true;
  r.text = result.text();
  const ZXing::Position& p = result.position();
  for (int i = 0; i < 4; ++i) r.corners.emplace_back(p[i].x, p[i].y);
  return r;
}

void BM_QrFirst_zxing(benchmark::State& state) { runQr(state, sizeOf(state), false, zxingRead); }
void BM_QrKnown_zxing(benchmark::State& state) { runQr(state, sizeOf(state), false, zxingRead); }

Reading zbarReading(const QrFrame& f) {
  Reading r;
  const std::vector<test::ZbarSymbol> symbols = test::zbarReadSymbols(f.image.data, f.image.cols, f.image.rows);
  if (symbols.empty()) return r;
  r.found = true;
  r.text = symbols.front().text;
  for (const auto& c : symbols.front().corners) r.corners.emplace_back(c.first, c.second);
  return r;
}

void BM_QrFirst_zbar(benchmark::State& state) { runQr(state, sizeOf(state), false, zbarReading); }
void BM_QrKnown_zbar(benchmark::State& state) { runQr(state, sizeOf(state), false, zbarReading); }

Reading opencvDetect(const QrFrame& f) {
  static cv::QRCodeDetector detector;
  std::vector<cv::Point2f> points;
  Reading r;
  if (!detector.detect(f.image, points) || points.size() != 4) return r;
  r.found = true;
  for (const cv::Point2f& p : points) r.corners.emplace_back(p.x, p.y);
  return r;
}

void BM_QrFirst_opencv(benchmark::State& state) { runQr(state, sizeOf(state), false, opencvDetect); }
void BM_QrKnown_opencv(benchmark::State& state) { runQr(state, sizeOf(state), false, opencvDetect); }

void sizes(benchmark::internal::Benchmark* b) { b->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond); }

}  // namespace

BENCHMARK(BM_QrFirst_ours)->Name("QrDetectionFirst/ours")->Apply(sizes);
BENCHMARK(BM_QrFirst_zxing)->Name("QrDetectionFirst/zxing")->Apply(sizes);
BENCHMARK(BM_QrFirst_zbar)->Name("QrDetectionFirst/zbar")->Apply(sizes);
BENCHMARK(BM_QrFirst_opencv)->Name("QrDetectionFirst/opencv")->Apply(sizes);
BENCHMARK(BM_QrKnown_ours)->Name("QrDetectionKnown/ours")->Apply(sizes);
BENCHMARK(BM_QrKnown_zxing)->Name("QrDetectionKnown/zxing")->Apply(sizes);
BENCHMARK(BM_QrKnown_zbar)->Name("QrDetectionKnown/zbar")->Apply(sizes);
BENCHMARK(BM_QrKnown_opencv)->Name("QrDetectionKnown/opencv")->Apply(sizes);

}  // namespace orvexAR
