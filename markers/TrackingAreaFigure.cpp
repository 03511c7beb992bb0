/*
 * Builds the figure's vertex and triangle tables, each once on the first call of its accessor, and
 * returns a reference to the same array from then on. The triangle indices count on the vertex
 * order: ring A at k, its copy at 8 + k, ring B at 16 + k.
 */
#include "markers/TrackingAreaFigure.h"

namespace orvexAR {

namespace {

constexpr float kRingA[8][2] = {{0.2f, 0.5f},   {0.5f, 0.2f},   {0.5f, -0.2f}, {0.2f, -0.5f},
                                {-0.2f, -0.5f}, {-0.5f, -0.2f}, {-0.5f, 0.2f}, {-0.2f, 0.5f}};
constexpr float kRingB[8][2] = {{0.1f, 0.25f},   {0.25f, 0.1f},   {0.25f, -0.1f}, {0.1f, -0.25f},
                                {-0.1f, -0.25f}, {-0.25f, -0.1f}, {-0.25f, 0.1f}, {-0.1f, 0.25f}};
constexpr float kRingBHeight = -0.3f;

std::array<std::array<float, 3>, TrackingAreaFigure::VERTEX_COUNT> makeVertices() {
  std::array<std::array<float, 3>, TrackingAreaFigure::VERTEX_COUNT> v{};
  for (int k = 0; k < 8; ++k) {
    v[k] = {kRingA[k][0], kRingA[k][1], 0.0f};
    v[8 + k] = v[k];
    v[16 + k] = {kRingB[k][0], kRingB[k][1], kRingBHeight};
  }
  return v;
}

std::array<std::array<int, 3>, TrackingAreaFigure::TRIANGLE_COUNT> makeTriangles() {
  std::array<std::array<int, 3>, TrackingAreaFigure::TRIANGLE_COUNT> t{};
  for (int k = 0; k < 8; ++k) {
    // The modulo closes the ring: for k = 7 the neighbour is vertex 0, giving {7, 0, 15} and {0,
    // 8, 15}.
    const int k1 = (k + 1) % 8;
    t[2 * k] = {k, k1, 8 + k};
    t[2 * k + 1] = {k1, 8 + k1, 8 + k};
    t[16 + 2 * k] = {8 + k, 8 + k1, 16 + k};
    t[17 + 2 * k] = {8 + k1, 16 + k1, 16 + k};
  }
  // Rim edges of the fan around vertex 18; the two edges that touch 18 are left out, so eight
  // corners need six triangles.
  const int cap[6][2] = {{19, 20}, {20, 21}, {21, 22}, {22, 23}, {23, 16}, {16, 17}};
  for (int i = 0; i < 6; ++i) t[32 + i] = {18, cap[i][0], cap[i][1]};
  return t;
}

}  // namespace

const std::array<std::array<float, 3>, TrackingAreaFigure::VERTEX_COUNT>& TrackingAreaFigure::vertices() {
  static const auto v = makeVertices();
  return v;
}

const std::array<std::array<int, 3>, TrackingAreaFigure::TRIANGLE_COUNT>& TrackingAreaFigure::triangles() {
  static const auto t = makeTriangles();
  return t;
}

}  // namespace orvexAR
