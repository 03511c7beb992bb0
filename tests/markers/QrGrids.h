#pragma once
// Hand-made QR module grids as detection samples them: one byte a module,
// 255 light and 0 dark, the three finder blocks in the corners and seeded
// random modules elsewhere; and copies with a known number of modules
// flipped.

#include <cstdint>
#include <random>
#include <set>
#include <utility>

#include <opencv2/core.hpp>

namespace orvexAR {
namespace test {

/// Side of a finder block in modules.
constexpr int kFinderSide = 7;

/// True when module (x, y) of a grid of `modules` lies in a finder block.
inline bool inFinderBlock(int modules, int x, int y) {
  const bool left = x < kFinderSide;
  const bool top = y < kFinderSide;
  return (left && top) || (x >= modules - kFinderSide && top) || (left && y >= modules - kFinderSide);
}

/// A modules x modules grid: finder blocks (dark ring, light ring, dark
/// centre) in the top-left, top-right and bottom-left corners, random
/// modules from `seed` elsewhere.
inline cv::Mat moduleGrid(int modules, uint32_t seed) {
  cv::Mat grid(modules, modules, CV_8UC1);
  std::mt19937 random(seed);
  std::bernoulli_distribution dark(0.5);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) grid.at<uint8_t>(y, x) = dark(random) ? 0 : 255;
  }
  for (const auto& corner : {std::pair<int, int>{0, 0}, {modules - kFinderSide, 0}, {0, modules - kFinderSide}}) {
    for (int r = 0; r < kFinderSide; ++r) {
      for (int c = 0; c < kFinderSide; ++c) {
        const bool lightRing = ((r == 1 || r == 5) && c >= 1 && c <= 5) || ((c == 1 || c == 5) && r >= 1 && r <= 5);
        grid.at<uint8_t>(corner.second + r, corner.first + c) = lightRing ? 255 : 0;
      }
    }
  }
  return grid;
}

/// A copy of `grid` with exactly `count` distinct modules outside the finder
/// blocks flipped, chosen from `seed`.
inline cv::Mat flipModules(const cv::Mat& grid, int count, uint32_t seed) {
  cv::Mat out = grid.clone();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, grid.rows * grid.cols - 1);
  std::set<int> flipped;
  while (static_cast<int>(flipped.size()) < count) {
    const int i = pick(random);
    const int x = i % grid.cols;
    const int y = i / grid.cols;
    if (inFinderBlock(grid.cols, x, y) || !flipped.insert(i).second) continue;
    out.at<uint8_t>(y, x) = static_cast<uint8_t>(255 - out.at<uint8_t>(y, x));
  }
  return out;
}

}  // namespace test
}  // namespace orvexAR
