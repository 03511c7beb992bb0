/*
 * Sets up a marker record with its fixed model square and keeps its tracking score and area up to
 * date.
 */
#include "markers/Marker.h"

#include "imagetarget/Map.h"

namespace orvexAR {

namespace {
constexpr float kHalfModelWidth = 20.0f;
}  // namespace

Marker::Marker(int32_t markerId)
    : id(markerId),
      name(std::to_string(markerId)),
      defaultVertices{Point2f{-kHalfModelWidth, kHalfModelWidth}, Point2f{kHalfModelWidth, kHalfModelWidth},
                      Point2f{kHalfModelWidth, -kHalfModelWidth}, Point2f{-kHalfModelWidth, -kHalfModelWidth}} {}

Marker::~Marker() = default;

void Marker::setVisible(bool v) {
  visible = v;
  if (!v) trackingScore = NO_TRACKING_SCORE;
}

// Corners (0, 0), (10, 0), (10, 10), (0, 10) give 0 + 100 + 100 + 0 = 200, and the reverse order
// gives -200.
void Marker::calcArea() {
  float sum = 0.0f;
  for (size_t i = 0; i < 4; ++i) {
    const Point2f& a = vertices[i];
    const Point2f& b = vertices[(i + 1) % 4];
    sum += a.x * b.y - b.x * a.y;
  }
  area = sum;
}

}  // namespace orvexAR
