#pragma once
// Cell geometry of the keypoint extractor's grid on a layer of width W and
// height H: cells of cw = W / columns by ch = H / rows pixels (integer
// division); pixels right of columns * cw or below rows * ch belong to no
// cell.
//
// The detector runs on each cell's strip, which overlaps the neighbouring
// cells by 3 pixels (the segment test's untested margin), so that the tested
// areas of neighbouring strips meet at the cell border: it starts at
// c * cw - 3 (0 in the first column) and is cw + 3 wide in the first and the
// last column, cw + 6 otherwise; rows alike. Strips and cells are clipped to
// the layer, which matters on layers narrower than 3 x columns (or shorter
// than 3 x rows) and on grids of one row or column.

namespace orvexAR {

/// An axis-aligned pixel rectangle; empty when width or height is <= 0.
struct CellRect {
  int x0 = 0;
  int y0 = 0;
  int width = 0;
  int height = 0;
};

/// Smallest strip side on which the 16-pixel segment test tests any pixel.
inline constexpr int MIN_STRIP_SIDE = 7;

/// The overlap strip of cell (r, c), clipped to the layer.
CellRect cellStrip(int layerWidth, int layerHeight, int rows, int columns, int r, int c);

/// The exact cell rectangle (c * cw, r * ch, cw, ch), clipped to the layer.
CellRect cellRectangle(int layerWidth, int layerHeight, int rows, int columns, int r, int c);

/// Corners each processed cell may keep: maxTotal / cells + 1 (integer
/// division); cells must be positive.
int cellBudget(int maxTotal, int cells);

}  // namespace orvexAR
