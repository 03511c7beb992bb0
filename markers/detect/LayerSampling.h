#pragma once
// Bilinear reads of the recogniser's layer shared by identification and
// detection: the readability test of a 2 x 2 block and the sample itself.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundation/image/GrayImage.h"
#include "foundation/mesh/Delaunay.h"  // Point2f

namespace orvexAR {
namespace layer {

inline bool finite(const Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

/// Inside [0, width - 1) x [0, height - 1): the bilinear block of p lies in
/// the image, on p's own row and the next (no wrap into another row).
inline bool blockInside(const Point2f& p, const GrayImage& image) {
  return finite(p) && p.x >= 0.0f && p.y >= 0.0f &&
         p.x < static_cast<float>(image.getWidth() - 1) &&
         p.y < static_cast<float>(image.getHeight() - 1);
}

/// Bilinear value at p; p must satisfy blockInside. `atPixel`, when given,
/// receives the pixel at the truncated position.
inline float bilinear(const GrayImage& image, const Point2f& p, float* atPixel = nullptr) {
  const int32_t ix = static_cast<int32_t>(p.x), iy = static_cast<int32_t>(p.y);
  const float fx = p.x - static_cast<float>(ix), fy = p.y - static_cast<float>(iy);
  const int32_t stride = image.getStride();
  const uint8_t* q = image.getData() + static_cast<size_t>(iy) * static_cast<size_t>(stride) +
                     static_cast<size_t>(ix);
  if (atPixel) *atPixel = q[0];
  return (1.0f - fy) * ((1.0f - fx) * q[0] + fx * q[1]) +
         fy * ((1.0f - fx) * q[stride] + fx * q[stride + 1]);
}

}  // namespace layer
}  // namespace orvexAR
