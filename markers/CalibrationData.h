#pragma once
// Constant layout of the 12-marker calibration board: the board position in
// metres of markers 0 to 11, three rows of four.
//
// Threading: created on first use (safe when two threads make the first
// call together), never changed afterwards.

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvexAR {

struct CalibrationData {
  static constexpr int32_t MARKER_COUNT = 12;

  /// The board, created on first use.
  static const CalibrationData& getInstance();

  /// (x, y) in metres of marker i, i in 0 .. 11, row by row.
  std::array<std::array<float, 2>, MARKER_COUNT> positions;
  int32_t markerCount;                           ///< 12
  int32_t rows;                                  ///< 3
  int32_t columns;                               ///< 4
  float markerSize;                              ///< 0.05 m
  float gapX;                                    ///< 0.01 m
  float gapY;                                    ///< 0.01 m
  std::array<int32_t, MARKER_COUNT> identifiers; ///< 0 .. 11 in board order

 private:
  CalibrationData();
};

}  // namespace orvexAR
