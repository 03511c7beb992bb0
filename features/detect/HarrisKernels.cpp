/*
 * Computes the Harris response map in two ways, a direct scalar one and a vector one that shares
 * work between windows. The vector path squares the gradients of one image row, adds them in
 * threes horizontally, and keeps the results of three consecutive rows in a ring; adding those
 * rows gives each 3 x 3 window sum. Both paths feed the same formula in the same order of
 * operations, which keeps their rounding alike.
 */
#include "features/detect/HarrisKernels.h"

#include <simde/arm/neon.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvexAR::harris {

float responseMapScalar(const unsigned char* data, int width, int height, int stride, float k, float* out) {
  float best = 0.0f;
  // A window reaches one pixel from its centre and the gradient one more, so a side under 5 leaves
  // no pixel to compute.
  if (width < 5 || height < 5) return best;
  for (int y = 2; y <= height - 3; ++y) {
    for (int x = 2; x <= width - 3; ++x) {
      int sxx = 0;
      int sxy = 0;
      int syy = 0;
      for (int v = y - 1; v <= y + 1; ++v) {
        for (int u = x - 1; u <= x + 1; ++u) {
          const unsigned char* p = data + static_cast<long>(v) * stride + u;
          const int dx = int(p[1]) - int(p[-1]);
          const int dy = int(p[stride]) - int(p[-stride]);
          sxx += dx * dx;
          sxy += dx * dy;
          syy += dy * dy;
        }
      }
      const float r = response(sxx, sxy, syy, k);
      out[static_cast<long>(y) * stride + x] = r;
      best = std::max(best, r);
    }
  }
  return best;
}

namespace {

// Window sums of one image row: for columns 2 .. width - 3, the products of
// columns x - 1 .. x + 1 summed, one array per product.
struct RowSums {
  // The pointers refer into the caller's scratch block and own nothing; their contents last until
  // the same ring slot is refilled.
  int32_t* xx;
  int32_t* xy;
  int32_t* yy;
};

// Products of row r (1 .. height - 2) at columns 1 .. width - 2 into the
// scratch arrays, then their horizontal 3-sums into sums.
void rowSums(const unsigned char* data, int width, int stride, int r, int32_t* pxx, int32_t* pxy, int32_t* pyy,
             RowSums sums) {
  const unsigned char* row = data + static_cast<long>(r) * stride;
  const unsigned char* up = row - stride;
  const unsigned char* down = row + stride;
  int x = 1;
  // The right-hand load reads columns x + 1 .. x + 8, so this bound keeps it at or before width -
  // 1. At width 20 the vector loop covers columns 1 .. 16 and the scalar tail 17 and 18.
  for (; x + 7 <= width - 2; x += 8) {
    // The unsigned widening subtraction wraps modulo 65536 and the reinterpretation restores the
    // sign: 10 - 20 gives 65526, read as -10.
    const simde_int16x8_t dx =
        simde_vreinterpretq_s16_u16(simde_vsubl_u8(simde_vld1_u8(row + x + 1), simde_vld1_u8(row + x - 1)));
    const simde_int16x8_t dy =
        simde_vreinterpretq_s16_u16(simde_vsubl_u8(simde_vld1_u8(down + x), simde_vld1_u8(up + x)));
    const simde_int16x4_t dxl = simde_vget_low_s16(dx);
    const simde_int16x4_t dxh = simde_vget_high_s16(dx);
    const simde_int16x4_t dyl = simde_vget_low_s16(dy);
    const simde_int16x4_t dyh = simde_vget_high_s16(dy);
    // Widening multiply, since a square can reach 255^2 = 65025, too large for a signed 16-bit
    // lane.
    simde_vst1q_s32(pxx + x, simde_vmull_s16(dxl, dxl));
    simde_vst1q_s32(pxx + x + 4, simde_vmull_s16(dxh, dxh));
    simde_vst1q_s32(pxy + x, simde_vmull_s16(dxl, dyl));
    simde_vst1q_s32(pxy + x + 4, simde_vmull_s16(dxh, dyh));
    simde_vst1q_s32(pyy + x, simde_vmull_s16(dyl, dyl));
    simde_vst1q_s32(pyy + x + 4, simde_vmull_s16(dyh, dyh));
  }
  for (; x <= width - 2; ++x) {
    const int dx = int(row[x + 1]) - int(row[x - 1]);
    const int dy = int(down[x]) - int(up[x]);
    pxx[x] = dx * dx;
    pxy[x] = dx * dy;
    pyy[x] = dy * dy;
  }
  x = 2;
  // sum3 reads products up to column x + 4, which this bound holds to width - 2, the last column
  // filled above.
  for (; x + 3 <= width - 3; x += 4) {
    const auto sum3 = [x](const int32_t* p) {
      return simde_vaddq_s32(simde_vaddq_s32(simde_vld1q_s32(p + x - 1), simde_vld1q_s32(p + x)),
                             simde_vld1q_s32(p + x + 1));
    };
    simde_vst1q_s32(sums.xx + x, sum3(pxx));
    simde_vst1q_s32(sums.xy + x, sum3(pxy));
    simde_vst1q_s32(sums.yy + x, sum3(pyy));
  }
  for (; x <= width - 3; ++x) {
    sums.xx[x] = pxx[x - 1] + pxx[x] + pxx[x + 1];
    sums.xy[x] = pxy[x - 1] + pxy[x] + pxy[x + 1];
    sums.yy[x] = pyy[x - 1] + pyy[x] + pyy[x + 1];
  }
}

// (a - b) - k * t^2 on two lanes, the order of response().
inline simde_float64x2_t responseLanes(simde_float64x2_t sxx, simde_float64x2_t sxy, simde_float64x2_t syy,
                                       simde_float64x2_t k) {
  const simde_float64x2_t a = simde_vmulq_f64(sxx, syy);
  const simde_float64x2_t b = simde_vmulq_f64(sxy, sxy);
  const simde_float64x2_t t = simde_vaddq_f64(sxx, syy);
  // The products of the sums are exact in double, but the term with k rounds, so changing the
  // order or fusing steps could make these lanes differ from the scalar tail.
  return simde_vsubq_f64(simde_vsubq_f64(a, b), simde_vmulq_f64(k, simde_vmulq_f64(t, t)));
}

}  // namespace

float responseMap(const unsigned char* data, int width, int height, int stride, float k, float* out) {
  float best = 0.0f;
  // Also protects the two priming calls below, which read image rows 0 .. 3 without further
  // checks.
  if (width < 5 || height < 5) return best;
  const size_t w = static_cast<size_t>(width);
  // Twelve rows of width entries: three for the products of the current row, then three ring slots
  // of three sum arrays each.
  std::vector<int32_t> scratch(12 * w);
  int32_t* pxx = scratch.data();
  int32_t* pxy = pxx + w;
  int32_t* pyy = pxy + w;
  const auto slot = [&](int r) {
    // Row r lives in slot r % 3. For y = 2, rows 1, 2, 3 occupy slots 1, 2, 0; at y = 3, row 4
    // overwrites slot 1, whose row 1 is no longer needed.
    int32_t* base = pyy + w + static_cast<size_t>(r % 3) * 3 * w;
    return RowSums{base, base + w, base + 2 * w};
  };
  // The loop adds only row y + 1 on each pass, so rows 1 and 2 must be in place before y = 2.
  rowSums(data, width, stride, 1, pxx, pxy, pyy, slot(1));
  rowSums(data, width, stride, 2, pxx, pxy, pyy, slot(2));
  // Sums of 2^24 or more never occur (9 x 255^2), so int32 -> float is exact.
  const simde_float64x2_t kk = simde_vdupq_n_f64(double(k));
  simde_float32x4_t bestv = simde_vdupq_n_f32(0.0f);
  for (int y = 2; y <= height - 3; ++y) {
    rowSums(data, width, stride, y + 1, pxx, pxy, pyy, slot(y + 1));
    const RowSums a = slot(y - 1);
    const RowSums b = slot(y);
    const RowSums c = slot(y + 1);
    float* dst = out + static_cast<long>(y) * stride;
    int x = 2;
    for (; x + 3 <= width - 3; x += 4) {
      // The member pointer m picks which of the three sums to add, so one lambda serves xx, xy and
      // yy.
      const auto column = [x](const RowSums& p, const RowSums& q, const RowSums& s, int32_t* RowSums::*m) {
        return simde_vcvtq_f32_s32(simde_vaddq_s32(simde_vaddq_s32(simde_vld1q_s32(p.*m + x), simde_vld1q_s32(q.*m + x)),
                                                   simde_vld1q_s32(s.*m + x)));
      };
      const simde_float32x4_t sxx = column(a, b, c, &RowSums::xx);
      const simde_float32x4_t sxy = column(a, b, c, &RowSums::xy);
      const simde_float32x4_t syy = column(a, b, c, &RowSums::yy);
      // Widened to double before multiplying: a product of two sums can reach about 3.4e11, beyond
      // the 2^24 up to which float holds every integer.
      const simde_float64x2_t lo =
          responseLanes(simde_vcvt_f64_f32(simde_vget_low_f32(sxx)), simde_vcvt_f64_f32(simde_vget_low_f32(sxy)),
                        simde_vcvt_f64_f32(simde_vget_low_f32(syy)), kk);
      const simde_float64x2_t hi =
          responseLanes(simde_vcvt_f64_f32(simde_vget_high_f32(sxx)), simde_vcvt_f64_f32(simde_vget_high_f32(sxy)),
                        simde_vcvt_f64_f32(simde_vget_high_f32(syy)), kk);
      const simde_float32x4_t r = simde_vcombine_f32(simde_vcvt_f32_f64(lo), simde_vcvt_f32_f64(hi));
      simde_vst1q_f32(dst + x, r);
      bestv = simde_vmaxq_f32(bestv, r);
    }
    // Handles the last one to three columns, or the whole row when the image has fewer than four
    // interior columns.
    for (; x <= width - 3; ++x) {
      const float r = response(a.xx[x] + b.xx[x] + c.xx[x], a.xy[x] + b.xy[x] + c.xy[x],
                               a.yy[x] + b.yy[x] + c.yy[x], k);
      dst[x] = r;
      best = std::max(best, r);
    }
  }
  // Vector and tail columns track their maxima separately, so both must be merged. Each starts at
  // 0, so an image with only negative responses returns 0.
  return std::max(best, simde_vmaxvq_f32(bestv));
}

}  // namespace orvexAR::harris
