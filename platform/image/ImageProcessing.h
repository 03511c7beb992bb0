#pragma once
// Gray and colour kernels of the platform layer in plain, vector and
// vector-image forms, kept side by side so that they can be timed against
// each other (timeCheck). Nothing in the engine calls them.
//
// Images are 8-bit planes or 4-byte BGRA pixels (blue, green, red, alpha).
// In the 3 x 3 kernels rows are `stride` bytes apart in source and
// destination alike; each destination pixel (x, y) with 1 <= x <= width - 2
// and 1 <= y <= height - 2 gets its formula and the border pixels are not
// written (the vector-image forms excepted). Sizes below 3 do nothing, as do
// null planes. Every width is served: the vector forms work in blocks and
// finish each row in plain code of the same arithmetic.
//
// The vector forms use 128-bit Arm vector intrinsics (native on 64-bit Arm,
// translated elsewhere); their plain references, in the same arithmetic, are
// in ImageProcessingReference.h. No operation allocates its output; all are
// stateless and may run on any thread.

#include <cstdint>
#include <functional>

namespace orvexAR {

struct ImageProcessing {
  /// Runs block and writes "executionTime = %f" with the seconds it took to
  /// the platform log. An empty block takes no time.
  static void timeCheck(const std::function<void()>& block);

  // --- colour conversions ---

  /// Gray of width x height consecutive BGRA pixels: (29 B + 150 G + 77 R) >> 8.
  static void ImgUtil_ConvertBGRA888ToY8(const uint8_t* source, int32_t width, int32_t height,
                                         uint8_t* dest);
  /// Gray of the first 8 x floor(n / 8) BGRA pixels: (28 B + 151 G + 77 R) >> 8;
  /// the last n mod 8 destination bytes are not written.
  static void neon_convert_bgra_to_grayscale(uint8_t* dest, const uint8_t* source,
                                             int32_t pixelSize);
  /// BGRA of width x height gray pixels: B = G = R = the gray value, A = 1.
  static void ImgUtil_ConvertY8ToBGRA(const uint8_t* source, int32_t width, int32_t height,
                                      uint8_t* dest);
  /// As ImgUtil_ConvertY8ToBGRA for the first 8 x floor(n / 8) pixels.
  static void neon_convert_grayscale_to_bgra(uint8_t* dest, const uint8_t* source,
                                             int32_t pixelSize);

  // --- 3 x 3 kernels on the interior ---

  /// Gaussian [1 2 1; 2 4 2; 1 2 1], sum >> 4.
  static void gaussian_3x3(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                           uint8_t* dest);
  /// The same result in 16-bit vector sums.
  static void neon_gaussian_3x3(int32_t width, int32_t height, int32_t stride,
                                const uint8_t* source, uint8_t* dest);
  /// vImage_function::vImage_gaussian_3x3: every pixel written, edges
  /// extended, rows width bytes apart (stride not used).
  static void vImage_gaussian_3x3(int32_t width, int32_t height, int32_t stride,
                                  const uint8_t* source, uint8_t* dest);
  /// Sum of the 3 x 3 neighbourhood / 9, truncated.
  static void boxblur(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                      uint8_t* dest);
  /// Top-left + bottom-right - top-right - bottom-left, clamped to 0..255.
  static void edgeDection1(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                           uint8_t* dest);
  /// Top + left + right + bottom - 4 centre, clamped to 0..255.
  static void edgeDection2(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                           uint8_t* dest);
  /// 8 centre - the sum of the eight neighbours, clamped to 0..255.
  static void edgeDection3(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                           uint8_t* dest);
  /// 5 centre - top - left - right - bottom, clamped to 0..255.
  static void sharpen(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                      uint8_t* dest);
  /// The same sum in 8-bit arithmetic that wraps around (modulo 256, no clamp).
  static void neon_sharpen(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                           uint8_t* dest);
  /// The sharpen kernel through the platform's 3 x 3 convolution (divisor 1,
  /// clamped, edges extended): every pixel written, rows width bytes apart
  /// (stride not used).
  static void vImage_sharpen(int32_t width, int32_t height, int32_t stride, const uint8_t* source,
                             uint8_t* dest);

  // --- half-size images: output rows destStride bytes apart ---

  /// Output (j, i) = (sum of the 2 x 2 block at (2j, 2i)) >> 2 for
  /// i < height / 2 and j < width / 2; nothing when height < 2.
  static void halfImage(int32_t width, int32_t height, int32_t stride, int32_t destStride,
                        const uint8_t* source, uint8_t* dest);
  /// Output (j, i) = (((a + c) >> 1) + ((b + d) >> 1)) >> 1 of the block
  /// (a, b upper row, c, d lower row), same extent as halfImage.
  static void neon_halfImage(int32_t width, int32_t height, int32_t stride, int32_t destStride,
                             const uint8_t* source, uint8_t* dest);
  /// Pixel-area scaling of the width x height plane (rows width bytes apart)
  /// into a width / 2 x height / 2 plane with rows width / 2 bytes apart
  /// (stride and destStride not used); nothing when either half is 0.
  static void vImage_halfImage(int32_t width, int32_t height, int32_t stride, int32_t destStride,
                               const uint8_t* source, uint8_t* dest);
};

}  // namespace orvexAR
