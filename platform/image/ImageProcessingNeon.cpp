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

namespace {

#if !defined(SIMDE_ARM_NEON_A64V8_NATIVE)

// Where the vector instructions are translated, de-interleaving loads go lane
// by lane; this form reads four BGRA pixels per vector as 16-bit lanes
// (blue | green << 8, red | alpha << 8) instead, which translates to single
// instructions, and gives the same bytes.

/// 28 B + 151 G + 77 R of the four pixels of v, one sum per pair of lanes
/// before the pairwise add: even lanes 28 B + 151 G, odd lanes 77 R.
inline uint16x8_t grayTerms(uint8x16_t v) {
  static constexpr uint16_t LOW_WEIGHTS[8] = {28, 77, 28, 77, 28, 77, 28, 77};
  static constexpr uint16_t HIGH_WEIGHTS[8] = {151, 0, 151, 0, 151, 0, 151, 0};
  const uint16x8_t lanes = vreinterpretq_u16_u8(v);
  const uint16x8_t low = vandq_u16(lanes, vdupq_n_u16(0xff));
  const uint16x8_t high = vshrq_n_u16(lanes, 8);
  return vmlaq_u16(vmulq_u16(low, vld1q_u16(LOW_WEIGHTS)), high, vld1q_u16(HIGH_WEIGHTS));
}

/// Gray of 16 BGRA pixels; sums reach at most 65,280, so the upper byte of
/// each 16-bit sum is sum >> 8.
inline uint8x16_t grayOf16(const uint8_t* p) {
  const uint16x8_t first = vpaddq_u16(grayTerms(vld1q_u8(p)), grayTerms(vld1q_u8(p + 16)));
  const uint16x8_t second = vpaddq_u16(grayTerms(vld1q_u8(p + 32)), grayTerms(vld1q_u8(p + 48)));
  return vuzp2q_u8(vreinterpretq_u8_u16(first), vreinterpretq_u8_u16(second));
}

#endif

/// Gray of 8 BGRA pixels through the de-interleaving load.
inline uint8x8_t grayOf8(const uint8_t* p) {
  const uint8x8x4_t px = vld4_u8(p);
  uint16x8_t sum = vmull_u8(px.val[0], vdup_n_u8(28));
  sum = vmlal_u8(sum, px.val[1], vdup_n_u8(151));
  sum = vmlal_u8(sum, px.val[2], vdup_n_u8(77));
  return vshrn_n_u16(sum, 8);
}

}  // namespace

void ImageProcessing::neon_convert_bgra_to_grayscale(uint8_t* dest, const uint8_t* source,
                                                     int32_t pixelSize) {
  if (dest == nullptr || source == nullptr) return;
  const int64_t count = 8 * int64_t(pixelSize / 8);
  int64_t i = 0;
#if !defined(SIMDE_ARM_NEON_A64V8_NATIVE)
  for (; i + 16 <= count; i += 16) vst1q_u8(dest + i, grayOf16(source + 4 * i));
#endif
  for (; i < count; i += 8) vst1_u8(dest + i, grayOf8(source + 4 * i));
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
