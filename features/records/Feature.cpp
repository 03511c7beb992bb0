/*
 * Narrows keypoints into compact features and duplicates features without their references. Both
 * constructors go through the same narrowing, which keeps low bits instead of clamping.
 */
#include "features/records/Feature.h"

#include "features/records/Keypoint.h"

namespace orvexAR {

namespace {

// Low 16 bits read as signed (two's complement on every target we build).
int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

// Wraps rather than saturates: 260 becomes 4.
uint8_t low8(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

Feature::Feature(const Keypoint* keypoint)
    : x(low16(keypoint->x)),
      y(low16(keypoint->y)),
      polarity(low8(keypoint->polarity)),
      level(low8(keypoint->level)) {}

Feature::Feature(const Keypoint* keypoint, uint8_t orientation_) : Feature(keypoint) {
  orientation = orientation_;
}

// The descriptor is left null because the source does not own its bytes, so sharing the pointer
// could outlive them.
Feature* Feature::clone() const {
  Feature* copy = new Feature();
  copy->x = x;
  copy->y = y;
  copy->polarity = polarity;
  copy->level = level;
  copy->orientation = orientation;
  copy->spare = spare;
  return copy;
}

}  // namespace orvexAR
