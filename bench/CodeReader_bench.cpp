// One scan of the code reader (crop copy and decode of the centred square)
// against reading the whole frame with the barcode library's default
// settings, on camera frames holding one QR code; and both on a rendered set
// of printed QR, EAN-13, UPC-A, Code 128 and Code 39 labels on sample photos
// (tilt, blur, noise, JPEG loss), with read rate and wrong reads.
//
// On the rendered set each label is seen in four camera frames. The reader
// scans each frame once, as the tracking thread drives it (every second
// scan turns the crop), and a label counts as read when its code is
// published after the fourth scan, as wrong when another text was published
// at any time. The library reads each whole frame; a label counts as read
// when the last frame gives its text, as wrong when any frame gives another.
// Counters: read (share of labels read), wrong (labels with a wrong read),
// and per format read_<format>.

#include <benchmark/benchmark.h>

#include <ZXing/ReadBarcode.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "markers/code/CodeReader.h"
#include "markers/code/CodeTracker.h"
#include "tests/markers/CodeImages.h"
#include "tests/markers/CodeScenes.h"

namespace orvexAR {
namespace {

std::vector<unsigned char> qrFrame(int width, int height) {
  const int side = height * 6 / 10;
  return test::codeImage(ZXing::BarcodeFormat::QRCode, "https://example.org/orvex", width, height,
                         (width - side) / 2, height / 20, side, side);
}

void frameSizes(benchmark::internal::Benchmark* b) {
  b->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);
}

void CodeScan_ours(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const auto frame = qrFrame(w, h);
  const int side = static_cast<int>(static_cast<float>(h) * 0.8f);
  std::vector<unsigned char> crop(static_cast<size_t>(side) * side);
  Trackable trackable;
  TrackingResult result;
  result.addTrackable(&trackable);
  for (auto _ : state) {
    CodeTracker::copyToCroppedImage(frame.data(), crop.data(), (w - side) / 2, w, side, side,
                                    COLOR_TYPE_GRAY);
    benchmark::DoNotOptimize(getCodeResult(crop.data(), side, side, COLOR_TYPE_GRAY, result));
  }
  if (!trackable.isEnabled()) state.SkipWithError("no code read");
}
BENCHMARK(CodeScan_ours)->Name("CodeScan/ours")->Apply(frameSizes);

void CodeScan_zxing(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const auto frame = qrFrame(w, h);
  const ZXing::ImageView view(frame.data(), w, h, ZXing::ImageFormat::Lum);
  bool read = false;
  for (auto _ : state) {
    const ZXing::Result r = ZXing::ReadBarcode(view);
    read = r.isValid();
    benchmark::DoNotOptimize(read);
  }
  if (!read) state.SkipWithError("no code read");
}
BENCHMARK(CodeScan_zxing)->Name("CodeScan/zxing")->Apply(frameSizes);

constexpr int SET_LABELS_PER_FORMAT = 24;
constexpr int SET_FRAMES_PER_LABEL = 4;
constexpr int SET_WIDTH = 640;
constexpr int SET_HEIGHT = 480;

/// The rendered set: labels and their camera frames, made once.
struct RenderedSet {
  std::vector<test::CodeScene> scenes;
  std::vector<std::vector<std::vector<unsigned char>>> frames;  ///< per scene

  static const RenderedSet& get() {
    static const RenderedSet set = [] {
      RenderedSet s;
      s.scenes = test::codeSceneSet(SET_LABELS_PER_FORMAT, 20261231u);
      for (size_t i = 0; i < s.scenes.size(); ++i) {
        s.frames.emplace_back();
        for (int f = 0; f < SET_FRAMES_PER_LABEL; ++f) {
          s.frames.back().push_back(test::renderCodeFrame(
              s.scenes[i], SET_WIDTH, SET_HEIGHT, static_cast<uint32_t>(i * 100 + f)));
        }
      }
      return s;
    }();
    return set;
  }
};

/// Tallies of one pass over the set.
struct SetScore {
  int read = 0;
  int wrong = 0;
  std::vector<int> readPerFormat = std::vector<int>(5, 0);

  void report(benchmark::State& state, const RenderedSet& set) const {
    const double labels = static_cast<double>(set.scenes.size());
    state.counters["read"] = read / labels;
    state.counters["wrong"] = wrong;
    const char* names[] = {"qr", "ean13", "upca", "code128", "code39"};
    for (int k = 0; k < 5; ++k) {
      state.counters[std::string("read_") + names[k]] =
          readPerFormat[static_cast<size_t>(k)] / static_cast<double>(SET_LABELS_PER_FORMAT);
    }
  }
};

std::string expectedId(const test::CodeScene& scene) {
  return codeResultText(codeFormatName(scene.format), scene.text);
}

void CodeScanSet_ours(benchmark::State& state) {
  const RenderedSet& set = RenderedSet::get();
  SetScore score;
  for (auto _ : state) {
    score = SetScore();
    CameraFrameCache frames;
    CodeTracker tracker(frames);
    tracker.init(SET_WIDTH, SET_HEIGHT, COLOR_FORMAT_GRAY8);
    Trackable* code = tracker.getTrackingResult()->getTrackableInternal(0);
    auto scan = [&tracker] {
      tracker.trackFrame(nullptr, nullptr, 0, 0, COLOR_FORMAT_GRAY8);
      while (!tracker.isScanFinished()) std::this_thread::yield();
    };
    for (size_t i = 0; i < set.scenes.size(); ++i) {
      tracker.setEnable(true);
      const std::string expected = expectedId(set.scenes[i]);
      bool wrong = false;
      for (const auto& frame : set.frames[i]) {
        frames.setNewFrame(frame.data(), static_cast<int>(frame.size()), SET_WIDTH, SET_HEIGHT,
                           COLOR_FORMAT_GRAY8);
        scan();
        wrong = wrong || (code->isEnabled() && code->getId() != expected);
      }
      frames.clear();
      scan();  // publishes the fourth scan; this one finds no frame
      wrong = wrong || (code->isEnabled() && code->getId() != expected);
      if (code->isEnabled() && code->getId() == expected) {
        ++score.read;
        ++score.readPerFormat[i / SET_LABELS_PER_FORMAT];
      }
      if (wrong) ++score.wrong;
      tracker.setEnable(false);  // the next label starts afresh
    }
  }
  score.report(state, set);
}
BENCHMARK(CodeScanSet_ours)->Name("CodeScan/ours/rendered")->Unit(benchmark::kMillisecond)->Iterations(1);

void CodeScanSet_zxing(benchmark::State& state) {
  const RenderedSet& set = RenderedSet::get();
  SetScore score;
  for (auto _ : state) {
    score = SetScore();
    for (size_t i = 0; i < set.scenes.size(); ++i) {
      bool wrong = false;
      bool read = false;
      for (const auto& frame : set.frames[i]) {
        const ZXing::Result r = ZXing::ReadBarcode(
            ZXing::ImageView(frame.data(), SET_WIDTH, SET_HEIGHT, ZXing::ImageFormat::Lum));
        read = r.isValid() && r.text() == set.scenes[i].text;
        wrong = wrong || (r.isValid() && !read);
      }
      if (read) {
        ++score.read;
        ++score.readPerFormat[i / SET_LABELS_PER_FORMAT];
      }
      if (wrong) ++score.wrong;
    }
  }
  score.report(state, set);
}
BENCHMARK(CodeScanSet_zxing)->Name("CodeScan/zxing/rendered")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace orvexAR
