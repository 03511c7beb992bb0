/*
 * Draws a sampled module grid as a grey image and lets the ZXing reader turn it into text. The
 * buffer starts out all light (255), so the quiet zone and light modules need no drawing and only
 * dark modules are painted. `*text` is written only on success.
 */
#include "markers/qr/QrGridDecoder.h"

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <exception>
#include <vector>

namespace orvexAR {

bool decodeQrGrid(const BitMatrix& bits, std::string* text) {
  if (text == nullptr || bits.empty() || bits.width() != bits.height()) return false;
  // The quiet zone counts on both sides: a 21-module grid gives (21 + 2 * 4) * 3 = 87 pixels.
  const int side = (bits.width() + 2 * QR_DECODE_QUIET_ZONE) * QR_DECODE_MODULE_PIXELS;
  std::vector<uint8_t> symbol(static_cast<size_t>(side) * static_cast<size_t>(side), 255);
  for (int y = 0; y < bits.height(); ++y) {
    for (int x = 0; x < bits.width(); ++x) {
      if (!bits.get(x, y)) continue;
      const int px = (x + QR_DECODE_QUIET_ZONE) * QR_DECODE_MODULE_PIXELS;
      const int py = (y + QR_DECODE_QUIET_ZONE) * QR_DECODE_MODULE_PIXELS;
      for (int r = 0; r < QR_DECODE_MODULE_PIXELS; ++r) {
        uint8_t* row = symbol.data() + static_cast<size_t>(py + r) * static_cast<size_t>(side);
        for (int c = 0; c < QR_DECODE_MODULE_PIXELS; ++c) row[px + c] = 0;
      }
    }
  }
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setIsPure(true);
  hints.setTryHarder(false);
  hints.setTryRotate(false);
  hints.setTryDownscale(false);
  // An exception from the library counts as a code that does not decode, so it never reaches the
  // caller.
  try {
    const ZXing::Result result =
        ZXing::ReadBarcode(ZXing::ImageView(symbol.data(), side, side, ZXing::ImageFormat::Lum), hints);
    if (!result.isValid()) return false;
    *text = result.text();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace orvexAR
