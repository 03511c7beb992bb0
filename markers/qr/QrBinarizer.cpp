#include "markers/qr/QrBinarizer.h"

#include <algorithm>
#include <array>
#include <vector>

namespace orvexAR {

namespace {

/// Side of a threshold block in pixels.
constexpr int BLOCK_SIDE = 8;
/// Blocks on each side of a block whose black points its threshold averages
/// (2: a 5 x 5 neighbourhood).
constexpr int NEIGHBOURHOOD = 2;
/// Smallest luminance range of a block whose mean serves as its black point.
constexpr int MIN_BLOCK_RANGE = 24;

/// Origin of block b along a side of `length` pixels: blocks past the last
/// whole one are moved back so that every block lies wholly inside.
int blockOrigin(int b, int length) { return std::min(b * BLOCK_SIDE, length - BLOCK_SIDE); }

}  // namespace

BitMatrix binarizeHybrid(const uint8_t* luma, int width, int height) {
  if (luma == nullptr || width < QR_HYBRID_MIN_SIDE || height < QR_HYBRID_MIN_SIDE) return BitMatrix();
  const int blocksX = (width + BLOCK_SIDE - 1) / BLOCK_SIDE;
  const int blocksY = (height + BLOCK_SIDE - 1) / BLOCK_SIDE;
  const auto at = [blocksX](int bx, int by) { return static_cast<size_t>(by) * static_cast<size_t>(blocksX) + static_cast<size_t>(bx); };

  // Black point per block.
  std::vector<int> black(static_cast<size_t>(blocksX) * static_cast<size_t>(blocksY));
  for (int by = 0; by < blocksY; ++by) {
    const int y0 = blockOrigin(by, height);
    for (int bx = 0; bx < blocksX; ++bx) {
      const int x0 = blockOrigin(bx, width);
      int sum = 0, lo = 255, hi = 0;
      for (int y = y0; y < y0 + BLOCK_SIDE; ++y) {
        const uint8_t* p = luma + static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x0);
        for (int x = 0; x < BLOCK_SIDE; ++x) {
          sum += p[x];
          lo = std::min<int>(lo, p[x]);
          hi = std::max<int>(hi, p[x]);
        }
      }
      int point = sum / (BLOCK_SIDE * BLOCK_SIDE);
      if (hi - lo <= MIN_BLOCK_RANGE) {
        // Flat: dark unless its neighbours say the area is light.
        point = lo / 2;
        if (bx > 0 && by > 0) {
          const int around = (black[at(bx, by - 1)] + 2 * black[at(bx - 1, by)] + black[at(bx - 1, by - 1)]) / 4;
          if (lo < around) point = around;
        }
      }
      black[at(bx, by)] = point;
    }
  }

  // Each block against the mean of its neighbourhood, the window kept inside.
  BitMatrix out(width, height);
  const int side = 2 * NEIGHBOURHOOD + 1;
  for (int by = 0; by < blocksY; ++by) {
    const int cy = std::clamp(by, NEIGHBOURHOOD, std::max(NEIGHBOURHOOD, blocksY - 1 - NEIGHBOURHOOD));
    const int y0 = blockOrigin(by, height);
    for (int bx = 0; bx < blocksX; ++bx) {
      const int cx = std::clamp(bx, NEIGHBOURHOOD, std::max(NEIGHBOURHOOD, blocksX - 1 - NEIGHBOURHOOD));
      int sum = 0, n = 0;
      for (int ny = cy - NEIGHBOURHOOD; ny < cy - NEIGHBOURHOOD + side; ++ny) {
        for (int nx = cx - NEIGHBOURHOOD; nx < cx - NEIGHBOURHOOD + side; ++nx) {
          if (nx < 0 || ny < 0 || nx >= blocksX || ny >= blocksY) continue;
          sum += black[at(nx, ny)];
          ++n;
        }
      }
      const int threshold = sum / std::max(n, 1);
      const int x0 = blockOrigin(bx, width);
      for (int y = y0; y < y0 + BLOCK_SIDE; ++y) {
        const uint8_t* p = luma + static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x0);
        uint8_t* q = out.row(y) + x0;
        for (int x = 0; x < BLOCK_SIDE; ++x) q[x] = p[x] <= threshold ? 1 : 0;
      }
    }
  }
  return out;
}

BitMatrix binarizeGlobal(const uint8_t* luma, int width, int height) {
  if (luma == nullptr || width <= 0 || height <= 0) return BitMatrix();
  std::array<double, 256> histogram{};
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < n; ++i) histogram[luma[i]] += 1.0;
  double total = 0.0;
  for (int v = 0; v < 256; ++v) total += v * histogram[static_cast<size_t>(v)];
  // The threshold of largest between-class variance (dark: at or below it).
  double below = 0.0, belowSum = 0.0, best = -1.0;
  int threshold = 127;
  for (int t = 0; t < 255; ++t) {
    below += histogram[static_cast<size_t>(t)];
    belowSum += t * histogram[static_cast<size_t>(t)];
    const double above = static_cast<double>(n) - below;
    if (below <= 0.0 || above <= 0.0) continue;
    const double meanBelow = belowSum / below;
    const double meanAbove = (total - belowSum) / above;
    const double variance = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    if (variance > best) {
      best = variance;
      threshold = t;
    }
  }
  BitMatrix out(width, height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = luma + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint8_t* q = out.row(y);
    for (int x = 0; x < width; ++x) q[x] = p[x] <= threshold ? 1 : 0;
  }
  return out;
}

}  // namespace orvexAR
