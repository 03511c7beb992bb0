/*
 * Fills the constant marker board layout once and hands out the one shared instance.
 */
#include "markers/CalibrationData.h"

namespace orvexAR {

CalibrationData::CalibrationData()
    : markerCount(MARKER_COUNT), rows(3), columns(4), markerSize(0.05f), gapX(0.01f), gapY(0.01f) {
  static constexpr float kRowY[3] = {-0.06f, 0.0f, 0.06f};
  static constexpr float kColumnX[4] = {-0.09f, -0.04f, 0.04f, 0.09f};
  for (int32_t i = 0; i < MARKER_COUNT; ++i) {
    // Marker 6 has column 6 % 4 = 2 and row 6 / 4 = 1, so it lies at (0.04, 0).
    positions[static_cast<size_t>(i)] = {kColumnX[i % 4], kRowY[i / 4]};
    identifiers[static_cast<size_t>(i)] = i;
  }
}

const CalibrationData& CalibrationData::getInstance() {
  static const CalibrationData instance;
  return instance;
}

}  // namespace orvexAR
