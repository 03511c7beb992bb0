#pragma once
// Corner record of the scanning family, as its keypoint extractors, the
// initialiser and the relocaliser pass it around. Plain record, owns nothing.

#include <cstdint>

#include "features/detect/CornerRecords.h"

namespace orvexAR {

class Mappoint;
class kvPoint;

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
  /// Scanning-family point made from this keypoint; not owned.
  kvPoint* scanPoint = nullptr;
  /// Sobel gradient of an edge point, 0 otherwise.
  int32_t gx = 0;
  int32_t gy = 0;

  /// Position 0, polarity 1, score and level 0, no references, no gradient.
  kvKeypoint() = default;
  /// The given position and polarity; score and level 0.
  kvKeypoint(int px, int py, int pol) : x(px), y(py), polarity(pol) {}
  /// The given position, polarity and score; level 0.
  kvKeypoint(int px, int py, int pol, int s) : x(px), y(py), polarity(pol), score(s) {}

  /// Takes x, y, polarity and score of a detector record and sets level to
  /// 0 (whatever the record's flag says); references and gradient stay.
  kvKeypoint& operator=(const xys& corner) {
    x = corner.x;
    y = corner.y;
    polarity = corner.polarity;
    score = corner.score;
    level = 0;
    return *this;
  }
};

}  // namespace orvexAR
