// Vector forms of the image-processing kernels, written with 128-bit Arm
// vector intrinsics (native on 64-bit Arm, translated elsewhere with the same
// results). Each row's columns past the last whole block go through plain
// code in the same arithmetic.

#include "foundation/image/ImageKernels.h"
#include "platform/image/ImageProcessing.h"
#include "platform/image/ImageProcessingReference.h"

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>

#if defined(__aarch64__) && !defined(SIMDE_ARM_NEON_A64V8_NATIVE)
#error "64-bit Arm builds must use the native vector instructions"
#endif

namespace orvexAR {

void ImageProcessing::neon_convert_bgra_to_grayscale(uint8_t* dest, const uint8_t* source,
                                                     int32_t pixelSize) {
  if (dest == nullptr || source == nullptr) return;
  const int32_t groups = pixelSize / 8;
  for (int32_t g = 0; g < groups; ++g) {
    const uint8x8x4_t p = vld4_u8(source + 32 * int64_t(g));
    uint16x8_t sum = vmull_u8(p.val[0], vdup_n_u8(28));
    sum = vmlal_u8(sum, p.val[1], vdup_n_u8(151));
    sum = vmlal_u8(sum, p.val[2], vdup_n_u8(77));
    vst1_u8(dest + 8 * int64_t(g), vshrn_n_u16(sum, 8));
  }
}

void ImageProcessing::neon_convert_grayscale_to_bgra(uint8_t* dest, const uint8_t* source,
                                                     int32_t pixelSize) {
  if (dest == nullptr || source == nullptr) return;
  const int32_t groups = pixelSize / 8;
  uint8x8x4_t p;
  p.val[3] = vdup_n_u8(1);
  for (int32_t g = 0; g < groups; ++g) {
    const uint8x8_t gray = vld1_u8(source + 8 * int64_t(g));
    p.val[0] = p.val[1] = p.val[2] = gray;
    vst4_u8(dest + 32 * int64_t(g), p);
  }
}

void ImageProcessing::neon_gaussian_3x3(int32_t width, int32_t height, int32_t stride,
                                        const uint8_t* source, uint8_t* dest) {
  // The image kernels' blur: the same 16-bit sums and shift.
  if (source == nullptr || dest == nullptr) return;
  orvexAR::neon_gaussian_3x3(width, stride, height, source, dest);
}

void ImageProcessing::neon_sharpen(int32_t width, int32_t height, int32_t stride,
                                   const uint8_t* source, uint8_t* dest) {
  if (width < 3 || height < 3 || source == nullptr || dest == nullptr) return;
  const uint8x16_t five = vdupq_n_u8(5);
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint8_t* up = source + int64_t(y - 1) * stride;
    const uint8_t* row = up + stride;
    const uint8_t* down = row + stride;
    uint8_t* out = dest + int64_t(y) * stride;
    int32_t x = 1;
    // Sixteen outputs per step, reading columns x - 1 to x + 16.
    for (; x + 16 <= width - 1; x += 16) {
      uint8x16_t sum = vmulq_u8(vld1q_u8(row + x), five);
      sum = vsubq_u8(sum, vld1q_u8(up + x));
      sum = vsubq_u8(sum, vld1q_u8(row + x - 1));
      sum = vsubq_u8(sum, vld1q_u8(row + x + 1));
      sum = vsubq_u8(sum, vld1q_u8(down + x));
      vst1q_u8(out + x, sum);
    }
    for (; x < width - 1; ++x) out[x] = sharpenWrapped(up + x, row + x, down + x);
  }
}

void ImageProcessing::neon_halfImage(int32_t width, int32_t height, int32_t stride,
                                     int32_t destStride, const uint8_t* source, uint8_t* dest) {
  if (height < 2 || source == nullptr || dest == nullptr) return;
  // The image kernels' halving writes 8 outputs per 16 source columns.
  const int32_t vectorColumns = 8 * (width >> 4);
  for (int32_t i = 0; i < height / 2; ++i) {
    const uint8_t* up = source + int64_t(2 * i) * stride;
    const uint8_t* low = up + stride;
    uint8_t* out = dest + int64_t(i) * destStride;
    orvexAR::neon_resize_half(width, stride, 2, up, out);
    for (int32_t j = vectorColumns; j < width / 2; ++j)
      out[j] = halvingAverage(up[2 * j], up[2 * j + 1], low[2 * j], low[2 * j + 1]);
  }
}

}  // namespace orvexAR
