#pragma once
// The tracking-area figure standing on the calibration board, in board
// coordinates before scaling: two octagonal rings of eight vertices, ring A
// on the board (z = 0, listed twice: vertices 0 .. 7 and 8 .. 15) and the
// raised ring B (z = -0.3, vertices 16 .. 23), and 38 triangles. Triangle
// i belongs to area i / 2 for i < 32: triangles 0 .. 15 join ring A to its
// copy and have no area, 16 .. 31 are the eight sloping faces (areas 8 ..
// 15); triangles 32 .. 37 fan over the cap on ring B (area 32).
//
// Constant tables, no state.

#include <array>

namespace orvexAR {

struct TrackingAreaFigure {
  static constexpr int VERTEX_COUNT = 24;
  static constexpr int TRIANGLE_COUNT = 38;
  /// Triangles 0 .. SIDE_TRIANGLES - 1 are tested first, the cap after them.
  static constexpr int SIDE_TRIANGLES = 32;

  /// Vertex (x, y, z) of the unscaled figure.
  static const std::array<std::array<float, 3>, VERTEX_COUNT>& vertices();
  /// Vertex indices of each triangle.
  static const std::array<std::array<int, 3>, TRIANGLE_COUNT>& triangles();
};

}  // namespace orvexAR
