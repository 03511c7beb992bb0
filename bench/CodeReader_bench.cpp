// One scan of the code reader (crop copy and decode of the centred square)
// against reading the whole frame with the barcode library's default
// settings, on camera frames holding one QR code.

#include <benchmark/benchmark.h>

#include <ZXing/ReadBarcode.h>

#include <vector>

#include "markers/code/CodeReader.h"
#include "markers/code/CodeTracker.h"
#include "tests/markers/CodeImages.h"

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

}  // namespace
}  // namespace orvexAR
