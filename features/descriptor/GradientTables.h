#pragma once
// Constant lookup tables of the 36-byte gradient-histogram descriptor.
//
// Their values come from atan2f, expf, sinf and cosf, whose last bits differ
// between maths libraries; the descriptors stored in map files depend on
// every entry, so the tables are kept as constants (GradientTables.cpp) and
// never recomputed at run time. Definitions (single precision throughout):
//   orientation(dy, dx) = (trunc(atan2f(dy, dx) * 11.459156f) + 1) >> 1
//   window(r, c)        = expf(-((r - 7)^2 + (c - 7)^2) / 98.0f)
//   descriptor(r, c)    = window(r, c) * expf(-(((r % 5) - 2)^2 + ((c % 5) - 2)^2) / 8.0f)
//   theta_b = b * (float)pi / 18; for grid row u and column v in -7 .. 8:
//   rotatedX(b, u, v)   = trunc(256 * (v * cosf(theta_b) + u * sinf(theta_b)))
//   rotatedY(b, u, v)   = trunc(256 * (u * cosf(theta_b) - v * sinf(theta_b)))

#include <cstdint>

namespace orvexAR::gradient_tables {

/// Side of the orientation table (gradient magnitudes 0 to 255).
inline constexpr int kPixRange = 256;
/// Orientations of 10 degrees.
inline constexpr int kOrientations = 36;
/// Side of the orientation window and descriptor grid.
inline constexpr int kWindow = 15;
/// Grid points of a rotated sample (16 x 16).
inline constexpr int kGridPoints = 256;

/// orientation(dy, dx) at index dy * 256 + dx, as the characters '0' to '9'.
extern const char kOrientation[kPixRange * kPixRange + 1];
/// window(r, c) at index r * 15 + c.
extern const float kWindowWeight[kWindow * kWindow];
/// descriptor(r, c) at index r * 15 + c.
extern const float kDescriptorWeight[kWindow * kWindow];
/// rotatedX and rotatedY (1/256 pixel) of orientation b at index
/// (u + 7) * 16 + (v + 7).
extern const int16_t kRotatedX[kOrientations][kGridPoints];
extern const int16_t kRotatedY[kOrientations][kGridPoints];

}  // namespace orvexAR::gradient_tables
