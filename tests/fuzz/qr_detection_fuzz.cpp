// Fuzz target: arbitrary bytes as camera images for QR-code detection.
// Byte 0 and 1 give the width and height (1 .. 256), byte 2 the colour
// type (8, 12, 24 or 32 by its low two bits, or an unsupported one when bit
// 2 is set); the rest fills the image, repeated when short. Detection must
// read only inside the buffer (an overrun is an ASan report), never fail by
// an exception, and leave every stored code's vertices finite.

#include <cmath>
#include <cstdint>
#include <vector>

#include "markers/Marker.h"
#include "markers/qr/QrCodeDetector.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using orvexAR::fuzz::check;

constexpr size_t kHeader = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const int w = 1 + data[0], h = 1 + data[1];
  const orvexAR::ColorType types[4] = {orvexAR::COLOR_TYPE_GRAY, orvexAR::COLOR_TYPE_YUV420, orvexAR::COLOR_TYPE_RGB,
                                       orvexAR::COLOR_TYPE_RGBA};
  const bool unsupported = (data[2] & 4) != 0;
  const orvexAR::ColorType type = unsupported ? static_cast<orvexAR::ColorType>(16) : types[data[2] & 3];
  const uint64_t bytes = orvexAR::colorTypeByteSize(unsupported ? orvexAR::COLOR_TYPE_GRAY : type, w, h);
  // Exactly the image's bytes: an overrun of the buffer is an ASan report.
  std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = size > kHeader ? data[kHeader + i % (size - kHeader)] : 0;
  }
  orvexAR::QrCodeDetector::setIntrinsic(static_cast<float>(w), 0.5f * w, 0.5f * h);
  const bool found = orvexAR::QrCodeDetector::Detection(pixels.data(), w, h, type);
  check(!unsupported || !found);
  auto store = orvexAR::QrCodeDetector::lockStore();
  check(store->vecInfo.size() == store->vecMark.size());
  for (const auto& m : store->vecMark) {
    for (const auto& v : m->vertices) check(std::isfinite(v.x) && std::isfinite(v.y));
  }
  return 0;
}
