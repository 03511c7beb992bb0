#include "markers/qr/QrFinderCheck.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/image/GrayImage.h"
#include "markers/MapPointSample.h"

namespace orvexAR {

namespace {

/// Sample offsets from a finder's centre, in modules: the dark 3 x 3
/// centre and the dark outer ring (Chebyshev distance 0, 1 and 3), the
/// light inner ring and the light separator beyond the ring (2 and 4).
struct Offset {
  int dx, dy;
};
constexpr Offset kOffsets[] = {{0, 0},  {1, 0},   {-1, 0}, {0, 1},   {0, -1},  {3, 0},  {-3, 0},
                               {0, 3},  {0, -3},  {3, 3},  {-3, 3},  {3, -3},  {-3, -3}, {2, 0},
                               {-2, 0}, {0, 2},   {0, -2}, {2, 2},   {-2, 2},  {2, -2}, {-2, -2},
                               {4, 0},  {-4, 0},  {0, 4},  {0, -4},  {4, 4},   {-4, 4}, {4, -4},
                               {-4, -4}};

bool dark(const Offset& o) {
  const int d = std::max(std::abs(o.dx), std::abs(o.dy));
  return d <= 1 || d == 3;
}

/// Light mean minus dark mean of the finder pattern centred on map point
/// (cx, cy); false when a sample is outside the image or behind the camera
/// (`behind` set for the latter).
bool contrastAt(const Camera& camera, const GrayImage& image, float scale, float W, float cx, float cy,
                float* contrast, bool* behind) {
  float darkSum = 0.0f, lightSum = 0.0f;
  int darkCount = 0, lightCount = 0;
  for (const Offset& o : kOffsets) {
    const float x = cx + static_cast<float>(o.dx) / W, y = cy + static_cast<float>(o.dy) / W;
    if (!mapPointInFront(camera, x, y)) {
      *behind = true;
      return false;
    }
    float value;
    if (!sampleMapPoint(camera, image, scale, x, y, &value)) return false;
    if (dark(o)) {
      darkSum += value;
      ++darkCount;
    } else {
      lightSum += value;
      ++lightCount;
    }
  }
  *contrast = lightSum / static_cast<float>(lightCount) - darkSum / static_cast<float>(darkCount);
  return true;
}

}  // namespace

bool qrFindersShow(const Camera& camera, const GrayImage& image, float scale, int modules) {
  if (modules < 21) return false;
  const float W = static_cast<float>(modules);
  const float near = 3.5f / W - 0.5f, far = (W - 3.5f) / W - 0.5f;
  const float centres[3][2] = {{near, near}, {far, near}, {near, far}};
  int measured = 0;
  for (const auto& c : centres) {
    float here = 0.0f;
    bool behind = false;
    if (!contrastAt(camera, image, scale, W, c[0], c[1], &here, &behind)) {
      if (behind) return false;
      continue;
    }
    if (here < QR_FINDER_MIN_CONTRAST) return false;
    // The pattern is stronger where the pose puts it than a few modules
    // beside: a pose that far off finds it stronger at one of the shifts.
    // (A module's lag, as under a fast turn, is left to the tracker.)
    const int r = QR_FINDER_SHIFT_MODULES;
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
        float beside = 0.0f;
        if (contrastAt(camera, image, scale, W, c[0] + static_cast<float>(dx) / W, c[1] + static_cast<float>(dy) / W,
                       &beside, &behind) &&
            here < QR_FINDER_PEAK_SHARE * beside)
          return false;
      }
    }
    ++measured;
  }
  return measured >= 2;
}

}  // namespace orvexAR
