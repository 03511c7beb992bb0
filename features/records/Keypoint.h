#pragma once
// Keypoint: a detected corner (or a mapper-made image point) on one pyramid
// level, before it has a descriptor. Plain record, owns nothing.

#include <cstdint>

#include "features/detect/CornerRecords.h"

namespace orvexAR {

class Mappoint;
class kvPoint;

class Keypoint {
 public:
  /// Column in pixels of the point's pyramid level.
  int32_t x = 0;
  /// Row in pixels of the point's pyramid level.
  int32_t y = 0;
  /// Segment-test polarity: 0 dark arc, 1 bright arc; 10 marks an edge point
  /// of the gradient fallback (then level and score carry its Sobel gradient).
  int32_t polarity = 1;
  /// Corner strength as the producing detector defines it.
  int32_t score = 0;
  /// Pyramid level of x and y.
  int32_t level = 0;
  /// Map point a mapper made this keypoint from; null for detected corners.
  Mappoint* mappoint = nullptr;
  /// Scanning-family point; null in every keypoint the engine creates.
  kvPoint* scanPoint = nullptr;

  /// x, y 0, polarity 1, score and level 0, no references.
  Keypoint() = default;
  /// The given position and polarity; score and level 0.
  Keypoint(int x, int y, int polarity);
  /// The given position, polarity and score; level 0.
  Keypoint(int x, int y, int polarity, int score);

  /// Takes x, y, polarity and score of a detector record and sets level to
  /// 0; the references stay as they were.
  Keypoint& operator=(const xys& corner);
};

}  // namespace orvexAR
