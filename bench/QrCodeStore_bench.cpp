// Recognising a QR code seen before: the store's image test of one sampled
// grid (21 modules, 3 of them differing from the stored sample) against
// the stored codes, the known one last, beside decoding the same grid with
// the barcode library (pure image, QR codes only), which is what
// recognising it would cost without the store. The argument is the number
// of stored codes; the library's side does not depend on it.
// Counters: compared (sample images compared), found (1 when recognised),
// decoded (1 when the library read the text).

#include <benchmark/benchmark.h>

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <map>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "markers/Marker.h"
#include "markers/qr/QrCodeStore.h"
#include "tests/markers/QrGrids.h"

namespace orvexAR {
namespace {

constexpr int kModules = 21;
/// Quiet zone, in modules, of the image the library decodes.
constexpr int kQuietZone = 4;

/// Text of the known code.
const std::string kKnownText = "code 100";
/// Differing modules above which another stored code cannot be taken for the
/// known one by the image test (it accepts up to 44).
constexpr int kDistinct = 60;

/// The module grid of a real QR code (255 light, 0 dark), one byte a module.
cv::Mat qrGrid(const std::string& text) {
  const ZXing::BitMatrix bits =
      ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(0).encode(text, kModules, kModules);
  cv::Mat grid(bits.height(), bits.width(), CV_8UC1);
  for (int y = 0; y < bits.height(); ++y) {
    for (int x = 0; x < bits.width(); ++x) grid.at<uint8_t>(y, x) = bits.get(x, y) ? 0 : 255;
  }
  return grid;
}

/// A store of `count` codes, the last one being the known code; the others
/// are codes whose grids differ from it in more than kDistinct modules.
/// Built once per count (training their maps is not timed).
QrCodeStore& storeOf(int count) {
  static std::map<int, std::unique_ptr<QrCodeStore>> stores;
  std::unique_ptr<QrCodeStore>& store = stores[count];
  if (!store) {
    store = std::make_unique<QrCodeStore>();
    const cv::Mat known = qrGrid(kKnownText);
    for (int n = 101; store->size() < count - 1; ++n) {
      const std::string text = "code " + std::to_string(n);
      const cv::Mat grid = qrGrid(text);
      if (grid.size() != known.size() || cv::countNonZero(grid != known) <= kDistinct) continue;
      store->admit(grid, text, std::make_shared<Marker>(store->nextId()), kModules);
    }
    store->admit(known, kKnownText, std::make_shared<Marker>(store->nextId()), kModules);
  }
  return *store;
}

void storedCounts(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(10)->Arg(100); }

void QrRecognise_ours(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const cv::Mat known = qrGrid(kKnownText);
  if (known.cols != kModules) {
    state.SkipWithError("the code is not 21 modules wide");
    return;
  }
  QrCodeStore& store = storeOf(count);
  const cv::Mat sighting = test::flipModules(known, 3, 1);
  int found = -1;
  for (auto _ : state) {
    found = store.findByImage(sighting, 0);
    benchmark::DoNotOptimize(found);
  }
  if (found != count - 1) state.SkipWithError("the known code was not recognised");
  state.counters["compared"] = count;
  state.counters["found"] = found == count - 1 ? 1 : 0;
}
BENCHMARK(QrRecognise_ours)->Name("QrRecognise/ours")->Apply(storedCounts);

void QrRecognise_zxing(benchmark::State& state) {
  const cv::Mat known = qrGrid(kKnownText);
  // The grid with its quiet zone, one pixel a module.
  cv::Mat image(known.rows + 2 * kQuietZone, known.cols + 2 * kQuietZone, CV_8UC1, cv::Scalar(255));
  known.copyTo(image(cv::Rect(kQuietZone, kQuietZone, known.cols, known.rows)));
  const ZXing::ImageView view(image.data, image.cols, image.rows, ZXing::ImageFormat::Lum);
  const ZXing::DecodeHints hints =
      ZXing::DecodeHints().setIsPure(true).setFormats(ZXing::BarcodeFormat::QRCode);
  bool decoded = false;
  for (auto _ : state) {
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    decoded = result.isValid();
    benchmark::DoNotOptimize(decoded);
  }
  if (!decoded) state.SkipWithError("the library did not read the code");
  state.counters["decoded"] = decoded ? 1 : 0;
}
BENCHMARK(QrRecognise_zxing)->Name("QrRecognise/zxing")->Apply(storedCounts);

}  // namespace
}  // namespace orvexAR
