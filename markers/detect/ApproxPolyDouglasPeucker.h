#pragma once
// Reduces a closed pixel contour to its corners with the Douglas-Peucker
// split rule; succeeds only when the contour reduces to a quadrilateral.
// Marker detection owns one and runs it on every contour of a frame.
//
// Threading: no internal locking; one thread uses an instance at a time.

#include <cstdint>
#include <vector>

#include "foundation/mesh/Delaunay.h"  // Point2f
#include "markers/detect/Point2i.h"

namespace orvexAR {

class ApproxPolyDouglasPeucker {
 public:
  /// Corners of `contour` (points in border order) when it reduces to four
  /// segments: on true `corners` holds the corner points in contour order
  /// (four, or after the five-entry rule those that are not redundant, which
  /// may be another number); on false it is empty.
  bool approxPolyDouglasPeuckerSquare(const std::vector<Point2i>& contour,
                                      std::vector<Point2f>* corners);

  /// Recursive split of the chord contour[first] -> contour[last]: appends
  /// the end indices of the final segments to `indices`; stops adding once
  /// `indices` holds more than 5 entries. last = 0 closes the contour (the
  /// scan then runs to the final point).
  void douglasPeucker(const std::vector<Point2i>& contour, int32_t first, int32_t last,
                      std::vector<int32_t>& indices);

  /// Stores the chord p -> q with its line coefficients and length.
  void setLine(const Point2i& p, const Point2i& q);
  /// Stores the split threshold in pixels.
  void setThreshold(float t) { m_threshold = t; }
  /// The split threshold of the latest approximation (or setThreshold).
  float getThreshold() const { return m_threshold; }
  /// Distance of r from the stored chord; for a zero-length chord the
  /// distance from its end point.
  float perpendicularDistance(const Point2i& r) const;

 private:
  Point2i m_p;               ///< chord start
  Point2i m_q;               ///< chord end
  float m_threshold = 10.0f; ///< split threshold in pixels
  int32_t m_a = 0;           ///< q.y - p.y
  int32_t m_b = 0;           ///< p.x - q.x
  int32_t m_c = 0;           ///< -(a p.x + b p.y)
  float m_length = 0.0f;     ///< sqrt(a^2 + b^2)
};

}  // namespace orvexAR
