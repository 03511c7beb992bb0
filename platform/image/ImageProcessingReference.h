#pragma once
// Plain references of ImageProcessing's vector forms: the same arguments and
// the same output bytes, written as direct loops over their arithmetic.
// Tests hold every vector form equal to its reference (the Gaussian's is
// scalar::gaussian_3x3 of the image kernels). The interior loop also serves
// ImageProcessing's plain kernels.

#include <cstdint>

namespace orvexAR {

/// Calls out[x] = pixel(up + x, row + x, down + x) for every interior pixel of
/// a width x height plane (rows stride bytes apart), where up, row and down
/// point to rows y - 1, y and y + 1 of the source. Sizes below 3 or null
/// planes do nothing.
template <typename Pixel>
void forEachInterior3x3(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                        uint8_t* dest, Pixel pixel) {
  if (width < 3 || height < 3 || source == nullptr || dest == nullptr) return;
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint8_t* up = source + int64_t(y - 1) * stride;
    const uint8_t* row = up + stride;
    const uint8_t* down = row + stride;
    uint8_t* out = dest + int64_t(y) * stride;
    for (int32_t x = 1; x < width - 1; ++x) out[x] = pixel(up + x, row + x, down + x);
  }
}

/// 5 centre - top - left - right - bottom modulo 256.
inline uint8_t sharpenWrapped(const uint8_t* up, const uint8_t* row, const uint8_t* down) {
  return static_cast<uint8_t>(5u * row[0] - up[0] - row[-1] - row[1] - down[0]);
}

/// The vector half-size average of a 2 x 2 block: a, b upper row, c, d lower.
inline uint8_t halvingAverage(unsigned a, unsigned b, unsigned c, unsigned d) {
  return static_cast<uint8_t>((((a + c) >> 1) + ((b + d) >> 1)) >> 1);
}

struct ImageProcessingReference {
  /// Reference of ImageProcessing::neon_convert_bgra_to_grayscale.
  static void neon_convert_bgra_to_grayscale(uint8_t* dest, const uint8_t* source,
                                             int32_t pixelSize);
  /// Reference of ImageProcessing::neon_convert_grayscale_to_bgra.
  static void neon_convert_grayscale_to_bgra(uint8_t* dest, const uint8_t* source,
                                             int32_t pixelSize);
  /// Reference of ImageProcessing::neon_sharpen.
  static void neon_sharpen(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                           uint8_t* dest);
  /// Reference of ImageProcessing::neon_halfImage.
  static void neon_halfImage(int32_t width, int32_t height, int32_t stride, int32_t destStride,
                             const uint8_t* source, uint8_t* dest);
};

}  // namespace orvexAR
