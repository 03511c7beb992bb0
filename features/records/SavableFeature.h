#pragma once
// SavableFeature: the 8-byte file record of a Feature in the ".2dmap" and
// SLAM map files: int16 x, int16 y, then polarity, level, orientation and the
// spare byte, little-endian, no padding.

#include <cstdint>

namespace orvexAR {

class Feature;

class SavableFeature {
 public:
  int16_t x = 0;
  int16_t y = 0;
  uint8_t polarity = 0;
  uint8_t level = 0;
  uint8_t orientation = 0;
  uint8_t spare = 0;

  /// Copies the six fields of the feature, in record order.
  void set(const Feature& feature);
};

static_assert(sizeof(SavableFeature) == 8, "SavableFeature is an 8-byte file record");

}  // namespace orvexAR
