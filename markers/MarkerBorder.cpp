#include "markers/MarkerBorder.h"

#include "foundation/image/GrayImage.h"
#include "markers/MapPointSample.h"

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
      const float xi = s[0] * kInside + s[2] * a, yi = s[1] * kInside + s[3] * a;
      const float xo = s[0] * kOutside + s[2] * a, yo = s[1] * kOutside + s[3] * a;
      if (!mapPointInFront(camera, xi, yi) || !mapPointInFront(camera, xo, yo)) return false;
      float inside, outside;
      if (!sampleMapPoint(camera, image, 1.0f, xi, yi, &inside) ||
          !sampleMapPoint(camera, image, 1.0f, xo, yo, &outside))
        continue;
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
