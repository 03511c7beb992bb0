#include "platform/image/Convolution3x3.h"

#include <algorithm>

namespace orvexAR {

namespace {

inline uint8_t finish(int32_t sum, int32_t divisor) {
  const int32_t v = sum / divisor;  // truncates toward zero
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

void convolvePlanar8Extend3x3(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                              int32_t destinationRowBytes, int32_t width, int32_t height,
                              const int16_t kernel[9], int32_t divisor) {
  if (width < 1 || height < 1) return;
  if (divisor == 0) divisor = 1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* rows[3] = {source + int64_t(std::max(y - 1, 0)) * sourceRowBytes,
                              source + int64_t(y) * sourceRowBytes,
                              source + int64_t(std::min(y + 1, height - 1)) * sourceRowBytes};
    uint8_t* out = destination + int64_t(y) * destinationRowBytes;
    // Border columns with clamped neighbours.
    const auto edgePixel = [&](int32_t x) {
      const int32_t cols[3] = {std::max(x - 1, 0), x, std::min(x + 1, width - 1)};
      int32_t sum = 0;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += kernel[3 * r + c] * int32_t(rows[r][cols[c]]);
      out[x] = finish(sum, divisor);
    };
    edgePixel(0);
    for (int32_t x = 1; x < width - 1; ++x) {
      int32_t sum = 0;
      for (int r = 0; r < 3; ++r) {
        const uint8_t* p = rows[r] + x;
        sum += kernel[3 * r] * int32_t(p[-1]) + kernel[3 * r + 1] * int32_t(p[0]) +
               kernel[3 * r + 2] * int32_t(p[1]);
      }
      out[x] = finish(sum, divisor);
    }
    if (width > 1) edgePixel(width - 1);
  }
}

}  // namespace orvexAR
