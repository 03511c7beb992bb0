#include "markers/MarkerBorder.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "foundation/camera/Camera.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {

namespace {

/// Map coordinates, off the centre, of the samples across a side: the
/// middle of the black band (0.335 .. 0.45: the inner field starts 23 of
/// the square's 180 drawing pixels inside) and of the quiet zone
/// (0.45 .. 0.5).
constexpr float kInside = 0.39f, kOutside = 0.475f;
/// Samples along a side, spread over the middle of its length.
constexpr int kAlong = 7;
constexpr float kAlongHalfSpan = 0.33f;

/// Bilinear gray value at (u, v); false outside the image (a one-pixel
/// margin kept for the right and lower neighbours).
bool sample(const GrayImage& image, float u, float v, float* value) {
  if (!(u >= 0.0f && v >= 0.0f && u < static_cast<float>(image.getWidth() - 1) &&
        v < static_cast<float>(image.getHeight() - 1)))
    return false;
  const int x = static_cast<int>(u), y = static_cast<int>(v);
  const float fx = u - static_cast<float>(x), fy = v - static_cast<float>(y);
  const uint8_t* r0 = image.getData() + static_cast<std::ptrdiff_t>(y) * image.getStride() + x;
  const uint8_t* r1 = r0 + image.getStride();
  const float top = static_cast<float>(r0[0]) * (1.0f - fx) + static_cast<float>(r0[1]) * fx;
  const float bottom = static_cast<float>(r1[0]) * (1.0f - fx) + static_cast<float>(r1[1]) * fx;
  *value = top * (1.0f - fy) + bottom * fy;
  return true;
}

/// Pixel of map point (x, y, 0); false behind the camera.
bool pixelOf(const Camera& camera, float x, float y, float* u, float* v) {
  const Eigen::Vector3f h = camera.transform(Eigen::Vector3f(x, y, 0.0f));
  if (!(h.z() > 1e-6f)) return false;
  *u = h.x() / h.z();
  *v = h.y() / h.z();
  return true;
}

}  // namespace

bool markerBorderShows(const Camera& camera, const GrayImage& image) {
  if (image.getData() == nullptr || image.getWidth() < 2 || image.getHeight() < 2) return false;
  // Each side: its outward normal (nx, ny) and its direction along (ax, ay).
  const float sides[4][4] = {{0, -1, 1, 0}, {1, 0, 0, 1}, {0, 1, 1, 0}, {-1, 0, 0, 1}};
  int measured = 0;
  for (const auto& s : sides) {
    float sum = 0.0f;
    int n = 0;
    for (int k = 0; k < kAlong; ++k) {
      const float a = -kAlongHalfSpan + 2.0f * kAlongHalfSpan * static_cast<float>(k) / (kAlong - 1);
      float ui, vi, uo, vo, inside, outside;
      if (!pixelOf(camera, s[0] * kInside + s[2] * a, s[1] * kInside + s[3] * a, &ui, &vi) ||
          !pixelOf(camera, s[0] * kOutside + s[2] * a, s[1] * kOutside + s[3] * a, &uo, &vo))
        return false;
      if (!sample(image, ui, vi, &inside) || !sample(image, uo, vo, &outside)) continue;
      sum += outside - inside;
      ++n;
    }
    if (n < 3) continue;
    if (sum / static_cast<float>(n) < MARKER_BORDER_MIN_CONTRAST) return false;
    ++measured;
  }
  return measured >= 2;
}

}  // namespace orvexAR
