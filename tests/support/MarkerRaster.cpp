/*
 * Draws markers by asking, for many sample points per pixel, which colour the marker's geometry
 * has there. colourAt answers for one point, render averages the answers into an image, and
 * rasterMarker assembles a marker from cached pieces of such images, choosing each cell's piece by
 * markerCellDirection. Canvas coordinates put pixel centres at whole numbers, so each conversion
 * to another size shifts by half a pixel before and after scaling.
 */
#include "tests/support/MarkerRaster.h"

#include <cmath>
#include <map>
#include <utility>

namespace orvexAR {
namespace test {

namespace {

constexpr float kCanvas = 200.0f;
constexpr float kSquareFirst = 10.0f, kSquareLast = 189.0f;  // pixel centres, canvas units
constexpr float kFieldFirst = 10.0f + 23.0f, kFieldLast = 10.0f + 158.0f;
constexpr float kRadius = 18.0f;
constexpr float kCentres[3] = {10.0f + 45.0f, 10.0f + 90.0f, 10.0f + 135.0f};

// Takes first and last as pixel centres and covers those pixels whole: 10 and 189 span 9.5 up to,
// but not including, 189.5, which is 180 units.
bool inPixelRange(float c, float first, float last) { return c >= first - 0.5f && c < last + 0.5f; }

/// Colour of canvas point (x, y) (pixel-centre units) with every disc
/// carrying the mouth `dirs[j]` (-1 none).
uint8_t colourAt(float x, float y, bool bright, const std::array<int, 9>& dirs) {
  // Later layers overwrite earlier ones: white canvas, black square, white field in the dark
  // variant, disc, then mouth. The bright variant has no field and swaps the colours of disc and
  // mouth.
  if (!inPixelRange(x, kSquareFirst, kSquareLast) || !inPixelRange(y, kSquareFirst, kSquareLast)) return 255;
  uint8_t colour = 0;
  if (!bright && inPixelRange(x, kFieldFirst, kFieldLast) && inPixelRange(y, kFieldFirst, kFieldLast)) colour = 255;
  for (int j = 0; j < 9; ++j) {
    const float dx = x - kCentres[j % 3], dy = y - kCentres[j / 3];
    if (dx * dx + dy * dy > kRadius * kRadius) continue;
    colour = bright ? 255 : 0;
    if (dirs[static_cast<size_t>(j)] >= 0) {
      // Mouth of direction d: angles 90 d - 135 .. 90 d - 45 (y down).
      const double angle = std::atan2(dy, dx) * 180.0 / M_PI;
      // Angle from the middle of the mouth, wrapped to -180 .. 180. For d = 3 the middle is 180,
      // so a point at -170 gives -350, wraps to 10 and counts as inside.
      double rel = angle - (90.0 * dirs[static_cast<size_t>(j)] - 90.0);
      while (rel > 180.0) rel -= 360.0;
      while (rel < -180.0) rel += 360.0;
      if (std::fabs(rel) <= 45.0) colour = bright ? 0 : 255;
    }
  }
  return colour;
}

cv::Mat render(int side, int supersample, bool bright, const std::array<int, 9>& dirs) {
  cv::Mat out(side, side, CV_8UC1);
  const float scale = kCanvas / static_cast<float>(side);
  for (int py = 0; py < side; ++py) {
    for (int px = 0; px < side; ++px) {
      int sum = 0;
      for (int sy = 0; sy < supersample; ++sy)
        for (int sx = 0; sx < supersample; ++sx) {
          // At side 200 with 4 samples, pixel 0 is probed at -0.375, -0.125, 0.125 and 0.375,
          // evenly around its centre.
          const float cx = (static_cast<float>(px) + (sx + 0.5f) / supersample) * scale - 0.5f;
          const float cy = (static_cast<float>(py) + (sy + 0.5f) / supersample) * scale - 0.5f;
          sum += colourAt(cx, cy, bright, dirs);
        }
      // Adding half the divisor rounds to nearest: 8 white samples of 16 give (2040 + 8) / 16 =
      // 128.
      out.at<uchar>(py, px) = static_cast<uchar>((sum + supersample * supersample / 2) / (supersample * supersample));
    }
  }
  return out;
}

}  // namespace

// Maps the disc plus one canvas unit of margin to pixels and rounds outwards, so blended edge
// pixels are included. At side 200, cell 0 spans 55 - 19 = 36 to 74, which is 39 pixels.
cv::Rect markerCellBox(int side, int j) {
  const float scale = static_cast<float>(side) / kCanvas;
  auto toPixel = [&](float c) { return (c + 0.5f) * scale - 0.5f; };
  const int x0 = static_cast<int>(std::floor(toPixel(kCentres[j % 3] - kRadius - 1.0f)));
  const int y0 = static_cast<int>(std::floor(toPixel(kCentres[j / 3] - kRadius - 1.0f)));
  const int x1 = static_cast<int>(std::ceil(toPixel(kCentres[j % 3] + kRadius + 1.0f)));
  const int y1 = static_cast<int>(std::ceil(toPixel(kCentres[j / 3] + kRadius + 1.0f)));
  return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

int markerCellDirection(int id, int j) {
  const int code = id % 4096;
  int digits[6];
  // Six base-4 digits, most significant first: 27 gives 0 0 0 1 2 3. Cells 0 to 5 show them
  // directly, while cells 6 and 8 show the opposite of cells 0 and 2, here 2 and 2. Ids 27 and
  // 4096 + 27 share their directions and differ in variant.
  for (int i = 5, c = code; i >= 0; --i, c /= 4) digits[i] = c % 4;
  if (j < 6) return digits[j];
  if (j == 6) return (digits[0] + 2) % 4;
  if (j == 8) return (digits[2] + 2) % 4;
  return -1;
}

cv::Mat rasterMarker(int id, int side, int supersample) {
  // Every marker is the base of its variant with one of five disc patches
  // per cell; both are rendered once per size.
  struct Parts {
    cv::Mat base;
    std::array<std::array<cv::Mat, 5>, 9> cells;  // mouth 0..3, plain disc
  };
  static std::map<std::pair<int, int>, std::array<Parts, 2>> cache;
  auto& parts = cache[{side, supersample}];
  const bool bright = id >= 4096;
  Parts& p = parts[bright ? 1 : 0];
  // An empty base marks a variant not yet drawn at this size. Six renders fill it: the base, then
  // one per state with all nine cells alike, from which the patches are cut.
  if (p.base.empty()) {
    std::array<int, 9> none;
    none.fill(-1);
    p.base = render(side, supersample, bright, none);
    for (int state = 0; state < 5; ++state) {
      std::array<int, 9> dirs;
      dirs.fill(state < 4 ? state : -1);
      const cv::Mat all = render(side, supersample, bright, dirs);
      for (int j = 0; j < 9; ++j) p.cells[static_cast<size_t>(j)][static_cast<size_t>(state)] = all(markerCellBox(side, j)).clone();
    }
  }
  // Cloned so that pasting the patches leaves the cached base unchanged.
  cv::Mat out = p.base.clone();
  for (int j = 0; j < 9; ++j) {
    const int d = markerCellDirection(id, j);
    p.cells[static_cast<size_t>(j)][static_cast<size_t>(d < 0 ? 4 : d)].copyTo(out(markerCellBox(side, j)));
  }
  return out;
}

std::array<cv::Point2f, 4> markerSquareCorners(int side) {
  const float scale = static_cast<float>(side) / kCanvas;
  auto toPixel = [&](float c) { return (c + 0.5f) * scale - 0.5f; };
  const float a = toPixel(kSquareFirst), b = toPixel(kSquareLast);
  return {cv::Point2f(a, a), cv::Point2f(b, a), cv::Point2f(b, b), cv::Point2f(a, b)};
}

}  // namespace test
}  // namespace orvexAR
