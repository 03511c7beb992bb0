#pragma once
// Brute-force form of the Hessian detector's per-cell rule for the tests:
// every pixel of the cell 16 pixels inside the level whose response exceeds
// the threshold, in row-major order, keeping all that reach the maxCount-th
// largest response when there are more than maxCount.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

#include "cloud/client/Containers.h"
#include "cloud/client/HessianKernels.h"
#include "cloud/client/Img.h"

namespace orvexAR::cloudclient::reference {

using Found = std::tuple<int32_t, int32_t, int>;  // x, y, sign flag

/// `sums(x, y)` gives the three kernel sums at a pixel.
inline std::vector<Found> selectInCell(const Img& level, DoRect cell, int32_t threshold, int32_t maxCount,
                                       const std::function<HessianSums(int32_t, int32_t)>& sums) {
  struct Candidate {
    int32_t x, y, r;
    int flag;
  };
  std::vector<Candidate> candidates;
  for (int32_t y = std::max(cell.y, 16); y < std::min(cell.y + cell.height, level.height - 16); ++y) {
    for (int32_t x = std::max(cell.x, 16); x < std::min(cell.x + cell.width, level.width - 16); ++x) {
      const HessianSums s = sums(x, y);
      const int32_t r = hessianResponse(s);
      if (r > threshold) candidates.push_back({x, y, r, s.xx + s.yy >= 0 ? 1 : 0});
    }
  }
  int32_t limit = INT32_MIN;
  if (int64_t(candidates.size()) > maxCount) {
    std::vector<int32_t> r;
    for (const auto& c : candidates) r.push_back(c.r);
    std::sort(r.begin(), r.end(), std::greater<int32_t>());
    limit = r[size_t(maxCount) - 1];
  }
  std::vector<Found> found;
  for (const auto& c : candidates) {
    if (c.r >= limit) found.emplace_back(c.x, c.y, c.flag);
  }
  return found;
}

}  // namespace orvexAR::cloudclient::reference
