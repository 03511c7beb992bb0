#pragma once
// Determinant-of-Hessian kernels of the cloud feature detector: three fixed
// 9 x 9 integer kernels (second derivatives along the row and the column
// direction, and the mixed derivative) correlated with an 8-bit image, and
// the response of a row of pixels.
//
// The sums are exact integers (at most about 4.2e7 in magnitude); the
// response is the upper 32 bits of Syy Sxx - Sxy^2 in 64 bits (floor of
// D / 2^32). The vector forms use 128-bit Arm intrinsics (native on 64-bit
// Arm, translated elsewhere); HessianKernelsScalar.h holds their plain
// references, which give the same values. Stateless, allocation-free, any
// thread.
//
// Weight [r][c] multiplies the pixel at column x - 4 + c and row y - 4 + r
// for the sums at (x, y); the whole 9 x 9 window must lie inside the image
// (rows `stride` bytes apart).

#include <cstdint>

namespace orvexAR::cloudclient {

/// One 9 x 9 table of weights.
struct HessianKernel {
  int16_t w[9][9];
};

/// Second derivative along the row direction.
constexpr HessianKernel HESSIAN_DXX = {{
    {0, 1, 4, 0, -11, 0, 4, 1, 0},
    {2, 32, 148, 0, -364, 0, 148, 32, 2},
    {22, 394, 1800, 0, -4435, 0, 1800, 394, 22},
    {100, 1766, 8069, 0, -19874, 0, 8069, 1766, 100},
    {165, 2912, 13304, 0, -32767, 0, 13304, 2912, 165},
    {100, 1766, 8069, 0, -19874, 0, 8069, 1766, 100},
    {22, 394, 1800, 0, -4435, 0, 1800, 394, 22},
    {2, 32, 148, 0, -364, 0, 148, 32, 2},
    {0, 1, 4, 0, -11, 0, 4, 1, 0},
}};

/// The transpose of `k`.
constexpr HessianKernel transposed(const HessianKernel& k) {
  HessianKernel t{};
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 9; ++c) t.w[r][c] = k.w[c][r];
  }
  return t;
}

/// Second derivative along the column direction.
constexpr HessianKernel HESSIAN_DYY = transposed(HESSIAN_DXX);

/// Mixed derivative (symmetric, antisymmetric about the centre row and column).
constexpr HessianKernel HESSIAN_DXY = {{
    {0, -1, -12, -27, 0, 27, 12, 1, 0},
    {-1, -36, -296, -662, 0, 662, 296, 36, 1},
    {-12, -296, -2401, -5379, 0, 5379, 2401, 296, 12},
    {-27, -662, -5379, -12054, 0, 12054, 5379, 662, 27},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {27, 662, 5379, 12054, 0, -12054, -5379, -662, -27},
    {12, 296, 2401, 5379, 0, -5379, -2401, -296, -12},
    {1, 36, 296, 662, 0, -662, -296, -36, -1},
    {0, 1, 12, 27, 0, -27, -12, -1, 0},
}};

/// The three sums at one pixel.
struct HessianSums {
  int32_t xx = 0;
  int32_t yy = 0;
  int32_t xy = 0;
};

inline bool operator==(const HessianSums& a, const HessianSums& b) {
  return a.xx == b.xx && a.yy == b.yy && a.xy == b.xy;
}

/// Upper 32 bits of Syy Sxx - Sxy Sxy computed exactly in 64 bits.
inline int32_t hessianResponse(const HessianSums& s) {
  const int64_t d = int64_t(s.yy) * s.xx - int64_t(s.xy) * s.xy;
  return static_cast<int32_t>(d >> 32);  // arithmetic shift: floor(d / 2^32)
}

/// Stores the response of `s` where it exceeds `threshold` (with the sign
/// of Sxx + Syy: 1 when zero or positive), else a response of 0.
inline void storeResponse(const HessianSums& s, int32_t threshold, int32_t& response, uint8_t& sign) {
  const int32_t r = hessianResponse(s);
  if (r > threshold) {
    response = r;
    sign = (s.xx + s.yy >= 0) ? 1 : 0;
  } else {
    response = 0;
  }
}

/// The three sums at (x, y): per kernel row the eight pixels x - 4 .. x + 3
/// through widening 16-bit multiply-accumulates into 32-bit lanes (mirrored
/// rows folded first), the ninth tap scalar, the lanes added in 64 bits.
HessianSums neon_hessian_sums(const uint8_t* image, int32_t stride, int32_t x, int32_t y);

/// Response pass over columns x0 .. x1 - 1 of row y: response[x - x0] = R
/// and sign[x - x0] = 1 when Sxx + Syy >= 0, else 0, where R > threshold;
/// response[x - x0] = 0 (sign not written) elsewhere.
void neon_hessian_response_row(const uint8_t* image, int32_t stride, int32_t y, int32_t x0,
                               int32_t x1, int32_t threshold, int32_t* response, uint8_t* sign);

}  // namespace orvexAR::cloudclient
