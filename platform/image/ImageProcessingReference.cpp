#include "platform/image/ImageProcessingReference.h"

namespace orvexAR {

void ImageProcessingReference::neon_convert_bgra_to_grayscale(uint8_t* dest, const uint8_t* source,
                                                              int32_t pixelSize) {
  if (dest == nullptr || source == nullptr) return;
  const int32_t n = 8 * (pixelSize / 8);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = source + 4 * int64_t(i);
    dest[i] = static_cast<uint8_t>((28u * p[0] + 151u * p[1] + 77u * p[2]) >> 8);
  }
}

void ImageProcessingReference::neon_convert_grayscale_to_bgra(uint8_t* dest, const uint8_t* source,
                                                              int32_t pixelSize) {
  if (dest == nullptr || source == nullptr) return;
  const int32_t n = 8 * (pixelSize / 8);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* p = dest + 4 * int64_t(i);
    p[0] = p[1] = p[2] = source[i];
    p[3] = 1;
  }
}

void ImageProcessingReference::neon_sharpen(int32_t width, int32_t height, int32_t stride,
                                            const uint8_t* source, uint8_t* dest) {
  forEachInterior3x3(width, height, stride, source, dest, sharpenWrapped);
}

void ImageProcessingReference::neon_halfImage(int32_t width, int32_t height, int32_t stride,
                                              int32_t destStride, const uint8_t* source,
                                              uint8_t* dest) {
  if (height < 2 || source == nullptr || dest == nullptr) return;
  for (int32_t i = 0; i < height / 2; ++i) {
    const uint8_t* up = source + int64_t(2 * i) * stride;
    const uint8_t* low = up + stride;
    uint8_t* out = dest + int64_t(i) * destStride;
    for (int32_t j = 0; j < width / 2; ++j)
      out[j] = halvingAverage(up[2 * j], up[2 * j + 1], low[2 * j], low[2 * j + 1]);
  }
}

}  // namespace orvexAR
