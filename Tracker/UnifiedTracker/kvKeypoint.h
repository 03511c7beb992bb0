#pragma once
// Corner record of the scanning family. Plain record, owns nothing.

#include <cstdint>

namespace orvexAR {

class Mappoint;

class kvKeypoint {
 public:
  /// Column in pixels of pyramid level 0.
  int32_t x = 0;
  /// Row in pixels of pyramid level 0.
  int32_t y = 0;
  /// 0 for a FAST-10 corner, 10 for a maximum-gradient edge point.
  int32_t polarity = 1;
  /// Corner strength as the producing extractor defines it.
  int32_t score = 0;
  /// Pyramid level on which the point was found.
  int32_t level = 0;
  /// Map point made from this keypoint; not owned.
  Mappoint* mappoint = nullptr;
  /// Sobel gradient of an edge point, 0 otherwise.
  int32_t gx = 0;
  int32_t gy = 0;
};

}  // namespace orvexAR
