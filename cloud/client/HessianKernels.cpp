// Vector forms of the Hessian kernels, written with 128-bit Arm vector
// intrinsics: native on 64-bit Arm, translated lane by lane elsewhere, with
// identical integer results.

#include "cloud/client/HessianKernels.h"

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>

#if defined(__aarch64__) && !defined(SIMDE_ARM_NEON_A64V8_NATIVE)
#error "64-bit Arm builds must use the native vector instructions"
#endif

namespace orvexAR::cloudclient {

namespace {

/// The first eight weights of every kernel row, as vectors, and the ninth.
struct KernelVectors {
  int16x8_t head[3][9];
  int32_t tail[3][9];

  KernelVectors() {
    const HessianKernel* kernels[3] = {&HESSIAN_DXX, &HESSIAN_DYY, &HESSIAN_DXY};
    for (int k = 0; k < 3; ++k) {
      for (int r = 0; r < 9; ++r) {
        head[k][r] = vld1q_s16(kernels[k]->w[r]);
        tail[k][r] = kernels[k]->w[r][8];
      }
    }
  }
};

/// Sum of four 32-bit lanes in 64 bits.
inline int64_t laneSum(int32x4_t a, int32x4_t b) {
  return vaddvq_s64(vaddq_s64(vpaddlq_s32(a), vpaddlq_s32(b)));
}

inline HessianSums sumsAt(const KernelVectors& kv, const uint8_t* image, int32_t stride, int32_t x,
                          int32_t y) {
  int32x4_t xxLow = vdupq_n_s32(0), xxHigh = xxLow;
  int32x4_t yyLow = xxLow, yyHigh = xxLow;
  int32x4_t xyLow = xxLow, xyHigh = xxLow;
  int32_t xx = 0, yy = 0, xy = 0;
  const uint8_t* row = image + int64_t(y - 4) * stride + (x - 4);
  for (int r = 0; r < 9; ++r, row += stride) {
    const int16x8_t px = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(row)));
    const int16x4_t pxLow = vget_low_s16(px);
    xxLow = vmlal_s16(xxLow, pxLow, vget_low_s16(kv.head[0][r]));
    xxHigh = vmlal_high_s16(xxHigh, px, kv.head[0][r]);
    yyLow = vmlal_s16(yyLow, pxLow, vget_low_s16(kv.head[1][r]));
    yyHigh = vmlal_high_s16(yyHigh, px, kv.head[1][r]);
    xyLow = vmlal_s16(xyLow, pxLow, vget_low_s16(kv.head[2][r]));
    xyHigh = vmlal_high_s16(xyHigh, px, kv.head[2][r]);
    const int32_t last = row[8];
    xx += kv.tail[0][r] * last;
    yy += kv.tail[1][r] * last;
    xy += kv.tail[2][r] * last;
  }
  HessianSums s;
  s.xx = static_cast<int32_t>(laneSum(xxLow, xxHigh) + xx);
  s.yy = static_cast<int32_t>(laneSum(yyLow, yyHigh) + yy);
  s.xy = static_cast<int32_t>(laneSum(xyLow, xyHigh) + xy);
  return s;
}

const KernelVectors& kernelVectors() {
  static const KernelVectors kv;
  return kv;
}

}  // namespace

HessianSums neon_hessian_sums(const uint8_t* image, int32_t stride, int32_t x, int32_t y) {
  return sumsAt(kernelVectors(), image, stride, x, y);
}

void neon_hessian_response_row(const uint8_t* image, int32_t stride, int32_t y, int32_t x0,
                               int32_t x1, int32_t threshold, int32_t* response, uint8_t* sign) {
  const KernelVectors& kv = kernelVectors();
  for (int32_t x = x0; x < x1; ++x) {
    const HessianSums s = sumsAt(kv, image, stride, x, y);
    const int32_t r = hessianResponse(s);
    if (r > threshold) {
      response[x - x0] = r;
      sign[x - x0] = (s.xx + s.yy >= 0) ? 1 : 0;
    } else {
      response[x - x0] = 0;
    }
  }
}

}  // namespace orvexAR::cloudclient
