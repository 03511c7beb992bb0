#pragma once
// SavableMeasurement: the 16-byte file record of one observation in the
// trailing block of a SLAM map file: the observing keyframe's index and the
// point's index in the file's keyframe and point items, and the observed
// pixel in the keyframe's standard layer. Plain record, no behaviour.

#include <cstdint>

namespace orvexAR {

struct SavableMeasurement {
  int32_t keyframeIndex = 0;
  int32_t pointIndex = 0;
  float u = 0.0f;
  float v = 0.0f;
};

static_assert(sizeof(SavableMeasurement) == 16, "SavableMeasurement is a 16-byte file record");

}  // namespace orvexAR
