#include "features/extract/CellGeometry.h"

#include <algorithm>

namespace orvexAR {

namespace {

// Strip overlap on each inner side: the segment test's untested margin.
constexpr int kOverlap = 3;

// [start, start + size) intersected with [0, limit).
CellRect clip(int x0, int y0, int width, int height, int layerWidth, int layerHeight) {
  const long x1 = std::min<long>(long(x0) + width, layerWidth);
  const long y1 = std::min<long>(long(y0) + height, layerHeight);
  CellRect r;
  r.x0 = std::max(x0, 0);
  r.y0 = std::max(y0, 0);
  r.width = int(std::max<long>(x1 - r.x0, 0));
  r.height = int(std::max<long>(y1 - r.y0, 0));
  return r;
}

// Start and length of the strip of cell i of n cells of the given size.
void stripSpan(int i, int n, int size, int& start, int& length) {
  start = i == 0 ? 0 : i * size - kOverlap;
  length = (i == 0 || i == n - 1) ? size + kOverlap : size + 2 * kOverlap;
}

}  // namespace

CellRect cellStrip(int layerWidth, int layerHeight, int rows, int columns, int r, int c) {
  if (rows <= 0 || columns <= 0) return {};
  int x0 = 0;
  int w = 0;
  int y0 = 0;
  int h = 0;
  stripSpan(c, columns, layerWidth / columns, x0, w);
  stripSpan(r, rows, layerHeight / rows, y0, h);
  return clip(x0, y0, w, h, layerWidth, layerHeight);
}

CellRect cellRectangle(int layerWidth, int layerHeight, int rows, int columns, int r, int c) {
  if (rows <= 0 || columns <= 0) return {};
  const int cw = layerWidth / columns;
  const int ch = layerHeight / rows;
  return clip(c * cw, r * ch, cw, ch, layerWidth, layerHeight);
}

int cellBudget(int maxTotal, int cells) { return maxTotal / cells + 1; }

}  // namespace orvexAR
