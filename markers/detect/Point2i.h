#pragma once
// Integer pixel position, the point type of traced contours.

#include <cstdint>

namespace orvexAR {

/// Pixel position (x to the right, y down); equality is exact.
struct Point2i {
  int32_t x = 0, y = 0;
  bool operator==(const Point2i& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Point2i& o) const { return !(*this == o); }
};

}  // namespace orvexAR
