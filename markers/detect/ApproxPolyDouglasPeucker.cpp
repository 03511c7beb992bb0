/*
 * Splits a closed contour at its first point and the point farthest from it, then reduces both
 * halves recursively to segment ends. The public entry sets the threshold first, because the
 * recursion and the five-entry check both compare against it. The chord lives in member fields
 * that each setLine call overwrites, so a distance refers to the latest chord.
 */
#include "markers/detect/ApproxPolyDouglasPeucker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvexAR {

namespace {

/// Largest number of segment ends the split collects before it stops.
constexpr size_t kMaxSegmentEnds = 5;
/// Lower bound of the split threshold, and the extent divisor that sets it.
constexpr float kMinThreshold = 10.0f;
constexpr float kExtentDivisor = 30.0f;

/// Line through p and q as integer coefficients a x + b y + c = 0.
struct Chord {
  int32_t a, b, c;
  float length;
};

Chord chordOf(const Point2i& p, const Point2i& q) {
  Chord ch;
  ch.a = q.y - p.y;
  ch.b = p.x - q.x;
  ch.c = -(ch.a * p.x + ch.b * p.y);
  ch.length = std::sqrt(static_cast<float>(ch.a) * static_cast<float>(ch.a) +
                        static_cast<float>(ch.b) * static_cast<float>(ch.b));
  return ch;
}

/// |a r.x + b r.y + c| / length, the numerator in integer arithmetic.
float distanceFrom(const Chord& ch, const Point2i& r) {
  // With p (0, 0) and q (30, 40) the chord has a = 40, b = -30, c = 0 and length 50; r (30, 0)
  // then gives 1200 / 50 = 24. A zero length must be handled by the caller.
  const int64_t num = static_cast<int64_t>(ch.a) * r.x + static_cast<int64_t>(ch.b) * r.y + ch.c;
  return static_cast<float>(std::llabs(num)) / ch.length;
}

float pointDistance(const Point2i& p, const Point2i& r) {
  const float dx = static_cast<float>(r.x - p.x), dy = static_cast<float>(r.y - p.y);
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

void ApproxPolyDouglasPeucker::setLine(const Point2i& p, const Point2i& q) {
  const Chord ch = chordOf(p, q);
  m_p = p;
  m_q = q;
  m_a = ch.a;
  m_b = ch.b;
  m_c = ch.c;
  m_length = ch.length;
}

float ApproxPolyDouglasPeucker::perpendicularDistance(const Point2i& r) const {
  if (m_length == 0.0f) return pointDistance(m_p, r);
  return distanceFrom(Chord{m_a, m_b, m_c, m_length}, r);
}

void ApproxPolyDouglasPeucker::douglasPeucker(const std::vector<Point2i>& contour, int32_t first,
                                              int32_t last, std::vector<int32_t>& indices) {
  // Five entries are still usable, so a sixth is what proves the contour is no quadrilateral; from
  // there the remaining recursion returns at once.
  if (indices.size() > kMaxSegmentEnds) return;
  const int32_t n = static_cast<int32_t>(contour.size());
  setLine(contour[static_cast<size_t>(first)], contour[static_cast<size_t>(last)]);
  // A chord of no length has no direction to measure from: keep its end.
  if (m_length == 0.0f) {
    indices.push_back(last);
    return;
  }
  const int32_t end = last == 0 ? n : last;
  int32_t farthest = -1;
  float largest = -1.0f;
  for (int32_t k = first + 1; k < end; ++k) {
    const float d = perpendicularDistance(contour[static_cast<size_t>(k)]);
    if (d > largest) {
      largest = d;
      farthest = k;
    }
  }
  // No point between the ends, or none far enough away, makes this a final segment. Just its end
  // is stored, since its start is already the end of the segment before it.
  if (farthest < 0 || largest < m_threshold) {
    indices.push_back(last);
    return;
  }
  // Reads no member chord after this call, because the recursion replaces it.
  douglasPeucker(contour, first, farthest, indices);
  douglasPeucker(contour, farthest, last, indices);
}

bool ApproxPolyDouglasPeucker::approxPolyDouglasPeuckerSquare(const std::vector<Point2i>& contour,
                                                              std::vector<Point2f>* corners) {
  corners->clear();
  if (contour.empty()) return false;
  const Point2i& origin = contour.front();
  int32_t far = 0;
  int64_t extent = 0;
  for (size_t k = 1; k < contour.size(); ++k) {
    const int64_t d = std::llabs(static_cast<int64_t>(contour[k].x) - origin.x) +
                      std::llabs(static_cast<int64_t>(contour[k].y) - origin.y);
    if (d > extent) {
      extent = d;
      far = static_cast<int32_t>(k);
    }
  }
  // An extent of 600 gives a threshold of 20 pixels, while 240 would give 8 and is raised to 10.
  m_threshold = std::max(static_cast<float>(extent) / kExtentDivisor, kMinThreshold);

  std::vector<int32_t> indices;
  // The halves run in contour order, so the entries follow the border and index 0 comes last.
  douglasPeucker(contour, 0, far, indices);
  douglasPeucker(contour, far, 0, indices);

  auto pointAt = [&](int32_t index) {
    const Point2i& p = contour[static_cast<size_t>(index)];
    return Point2f{static_cast<float>(p.x), static_cast<float>(p.y)};
  };
  if (indices.size() == 4) {
    for (int32_t index : indices) corners->push_back(pointAt(index));
    return true;
  }
  if (indices.size() == 5) {
    for (size_t k = 0; k < 5; ++k) {
      // Neighbours come from the five original entries, even when one of them was itself dropped.
      const Point2i& before = contour[static_cast<size_t>(indices[(k + 4) % 5])];
      const Point2i& after = contour[static_cast<size_t>(indices[(k + 1) % 5])];
      setLine(before, after);
      if (perpendicularDistance(contour[static_cast<size_t>(indices[k])]) >= m_threshold) {
        corners->push_back(pointAt(indices[k]));
      }
    }
    return true;
  }
  return false;
}

}  // namespace orvexAR
