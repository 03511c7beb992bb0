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

/// Whether rows r and 8 - r of a kernel are equal (sign +1) or opposite (-1).
constexpr bool rowsMirror(const HessianKernel& k, int sign) {
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 9; ++c) {
      if (k.w[8 - r][c] != sign * k.w[r][c]) return false;
    }
  }
  return true;
}

// The sums fold the mirrored rows before multiplying: the pixels of rows
// r and 8 - r are added (second derivatives, equal rows) or subtracted
// (mixed derivative, opposite rows, centre row zero). The folded values fit
// 16 bits (-255 .. 510), so the multiply-accumulates stay widening 16-bit
// ones and the sums stay exact.
static_assert(rowsMirror(HESSIAN_DXX, 1) && rowsMirror(HESSIAN_DYY, 1) && rowsMirror(HESSIAN_DXY, -1),
              "the folded sums rely on mirrored kernel rows");

#if defined(SIMDE_ARM_NEON_A64V8_NATIVE)

/// Rows 0 .. 4 of each kernel: the first eight weights as vectors, and the ninth.
struct KernelVectors {
  int16x8_t head[3][5];
  int32_t tail[3][5];

  KernelVectors() {
    const HessianKernel* kernels[3] = {&HESSIAN_DXX, &HESSIAN_DYY, &HESSIAN_DXY};
    for (int k = 0; k < 3; ++k) {
      for (int r = 0; r < 5; ++r) {
        head[k][r] = vld1q_s16(kernels[k]->w[r]);
        tail[k][r] = kernels[k]->w[r][8];
      }
    }
  }
};

/// Eight pixels widened to 16 bits.
inline int16x8_t widened8(const uint8_t* p) { return vreinterpretq_s16_u16(vmovl_u8(vld1_u8(p))); }

/// Eight folded pixel values in 16 bits, their products with the weights
/// added to two 32-bit halves.
struct Accumulator {
  int32x4_t low = vdupq_n_s32(0);
  int32x4_t high = vdupq_n_s32(0);
  void add(int16x8_t values, int16x8_t weights) {
    low = vmlal_s16(low, vget_low_s16(values), vget_low_s16(weights));
    high = vmlal_high_s16(high, values, weights);
  }
  int64_t total() const { return vaddvq_s64(vaddq_s64(vpaddlq_s32(low), vpaddlq_s32(high))); }
};

using Pixels8 = int16x8_t;
inline Pixels8 load8(const uint8_t* p) { return widened8(p); }
inline Pixels8 add8(Pixels8 a, Pixels8 b) { return vaddq_s16(a, b); }
inline Pixels8 subtract8(Pixels8 a, Pixels8 b) { return vsubq_s16(a, b); }

#else

// Where the vector instructions are translated, every 16-bit widening
// multiply becomes lane shuffles around a 32-bit multiply; this form widens
// the pixels to 32 bits once and keeps the weights widened, which
// translates to plain 32-bit multiply-adds. The sums are the same.

/// Rows 0 .. 4 of each kernel: the first eight weights in two 32-bit
/// halves, and the ninth.
struct KernelVectors {
  int32x4_t head[3][5][2];
  int32_t tail[3][5];

  KernelVectors() {
    const HessianKernel* kernels[3] = {&HESSIAN_DXX, &HESSIAN_DYY, &HESSIAN_DXY};
    for (int k = 0; k < 3; ++k) {
      for (int r = 0; r < 5; ++r) {
        const int16x8_t w = vld1q_s16(kernels[k]->w[r]);
        head[k][r][0] = vmovl_s16(vget_low_s16(w));
        head[k][r][1] = vmovl_s16(vget_high_s16(w));
        tail[k][r] = kernels[k]->w[r][8];
      }
    }
  }
};

/// Eight pixel values in two 32-bit halves.
struct Pixels8 {
  int32x4_t low;
  int32x4_t high;
};

inline Pixels8 load8(const uint8_t* p) {
  const uint16x8_t wide = vmovl_u8(vld1_u8(p));
  return {vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(wide))),
          vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(wide)))};
}
inline Pixels8 add8(Pixels8 a, Pixels8 b) { return {vaddq_s32(a.low, b.low), vaddq_s32(a.high, b.high)}; }
inline Pixels8 subtract8(Pixels8 a, Pixels8 b) {
  return {vsubq_s32(a.low, b.low), vsubq_s32(a.high, b.high)};
}

struct Accumulator {
  int32x4_t low = vdupq_n_s32(0);
  int32x4_t high = vdupq_n_s32(0);
  void add(const Pixels8& values, const int32x4_t (&weights)[2]) {
    low = vmlaq_s32(low, values.low, weights[0]);
    high = vmlaq_s32(high, values.high, weights[1]);
  }
  // Every partial sum is below 2^31 in magnitude (the weights' absolute
  // sums times 255 stay below 4.2e7), so 32-bit lanes add exactly.
  int64_t total() const { return vaddvq_s32(vaddq_s32(low, high)); }
};

#endif

inline HessianSums sumsAt(const KernelVectors& kv, const uint8_t* image, int32_t stride, int32_t x,
                          int32_t y) {
  Accumulator xxSum, yySum, xySum;
  const uint8_t* top = image + int64_t(y - 4) * stride + (x - 4);
  const uint8_t* bottom = image + int64_t(y + 4) * stride + (x - 4);
  int32_t xx = 0, yy = 0, xy = 0;
  for (int r = 0; r < 4; ++r, top += stride, bottom -= stride) {
    const Pixels8 a = load8(top);
    const Pixels8 b = load8(bottom);
    const Pixels8 sum = add8(a, b);
    xxSum.add(sum, kv.head[0][r]);
    yySum.add(sum, kv.head[1][r]);
    xySum.add(subtract8(a, b), kv.head[2][r]);
    const int32_t lastSum = top[8] + bottom[8];
    const int32_t lastDifference = top[8] - bottom[8];
    xx += kv.tail[0][r] * lastSum;
    yy += kv.tail[1][r] * lastSum;
    xy += kv.tail[2][r] * lastDifference;
  }
  const Pixels8 centre = load8(top);  // row y
  xxSum.add(centre, kv.head[0][4]);
  yySum.add(centre, kv.head[1][4]);
  xx += kv.tail[0][4] * top[8];
  yy += kv.tail[1][4] * top[8];
  HessianSums s;
  s.xx = static_cast<int32_t>(xxSum.total() + xx);
  s.yy = static_cast<int32_t>(yySum.total() + yy);
  s.xy = static_cast<int32_t>(xySum.total() + xy);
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
    storeResponse(sumsAt(kv, image, stride, x, y), threshold, response[x - x0], sign[x - x0]);
  }
}

}  // namespace orvexAR::cloudclient
