#pragma once
// Feature: the compact record of a described image point, as the matchers,
// indexes and maps store it. Plain record; the descriptor bytes and the map
// point belong to whoever filled the feature.

#include <cstdint>

namespace orvexAR {

class Keypoint;
class Mappoint;
class kvPoint;

class Feature {
 public:
  /// Column in pixels of `level` (a keypoint's x truncated to 16 bits).
  int16_t x = 0;
  /// Row in pixels of `level`.
  int16_t y = 0;
  /// The keypoint's segment-test polarity.
  uint8_t polarity = 0;
  /// Pyramid level.
  uint8_t level = 0;
  /// Dominant gradient orientation bin of 10 degrees (0 to 35).
  uint8_t orientation = 0;
  /// Spare byte: 0 in every feature the extractors make; copies carry it.
  uint8_t spare = 0;
  /// The 36-byte gradient descriptor; not owned.
  uint8_t* descriptor = nullptr;
  /// The map point this feature belongs to, null when none; not owned.
  Mappoint* mappoint = nullptr;
  /// Scanning-family point; null in every feature the engine creates.
  kvPoint* scanPoint = nullptr;

  /// Every field 0 or null.
  Feature() = default;
  /// Position, polarity and level from the keypoint (truncated to the field
  /// widths); everything else 0 or null.
  explicit Feature(const Keypoint* keypoint);
  /// As Feature(keypoint), with the orientation bin set.
  Feature(const Keypoint* keypoint, uint8_t orientation);

  /// A new heap feature owned by the caller with x, y, polarity, level,
  /// orientation and spare copied; descriptor and references null.
  Feature* clone() const;
};

}  // namespace orvexAR
