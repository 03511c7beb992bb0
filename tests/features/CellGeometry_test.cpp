#include "features/extract/CellGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvexAR {
namespace {

bool operator==(const CellRect& a, const CellRect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.width == b.width && a.height == b.height;
}

TEST(CellGeometry, StripTable) {
  const struct {
    int w, h, rows, columns, r, c;
    CellRect strip;
  } table[] = {
      // 320 x 240, 8 x 8: cells of 40 x 30.
      {320, 240, 8, 8, 0, 0, {0, 0, 43, 33}},
      {320, 240, 8, 8, 0, 3, {117, 0, 46, 33}},
      {320, 240, 8, 8, 4, 0, {0, 117, 43, 36}},
      {320, 240, 8, 8, 7, 7, {277, 207, 43, 33}},
      // Remainders belong to no cell: 330 / 8 = 41, the last strip ends at 328.
      {330, 245, 8, 8, 7, 7, {284, 207, 44, 33}},
      // A layer narrower than 3 x columns: 20 / 8 = 2, strips start left of 0.
      {20, 20, 8, 8, 0, 0, {0, 0, 5, 5}},
      {20, 20, 8, 8, 1, 1, {0, 0, 7, 7}},
      {20, 20, 8, 8, 7, 7, {11, 11, 5, 5}},
      // Fewer pixels than cells: cells of 0 pixels.
      {5, 6, 8, 8, 3, 2, {0, 0, 3, 3}},
      {5, 6, 8, 8, 7, 7, {0, 0, 0, 0}},
      // One column: first and last at once, clipped to the layer.
      {50, 40, 2, 1, 0, 0, {0, 0, 50, 23}},
      {50, 40, 2, 1, 1, 0, {0, 17, 50, 23}},
      // No grid.
      {50, 40, 0, 1, 0, 0, {0, 0, 0, 0}},
  };
  for (const auto& t : table) {
    SCOPED_TRACE(testing::Message() << t.w << " x " << t.h << " grid " << t.rows << " x " << t.columns << " cell "
                                    << t.r << ", " << t.c);
    const CellRect got = cellStrip(t.w, t.h, t.rows, t.columns, t.r, t.c);
    EXPECT_TRUE(got == t.strip) << got.x0 << ", " << got.y0 << ", " << got.width << " x " << got.height;
  }
}

// Brute force over pixels: a strip is the set of pixels of the unclipped
// overlap strip that lie in the layer; its tested part (3 pixels in from
// each side) tiles the layer's covered area without gaps or overlap.
TEST(CellGeometry, StripsAgainstPixelSetsAndTiling) {
  for (const int w : {7, 20, 23, 64, 101}) {
    for (const int rows : {1, 2, 3, 8}) {
      const int columns = rows + 1;
      const int cw = w / columns;
      std::vector<int> testedBy(size_t(w), 0);
      for (int c = 0; c < columns; ++c) {
        const int x0 = c == 0 ? 0 : c * cw - 3;
        const int len = (c == 0 || c == columns - 1) ? cw + 3 : cw + 6;
        int lo = w;
        int hi = -1;
        for (int x = x0; x < x0 + len; ++x) {
          if (x >= 0 && x < w) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
          }
        }
        const CellRect s = cellStrip(w, 33, rows, columns, 0, c);
        SCOPED_TRACE(testing::Message() << "width " << w << " columns " << columns << " cell " << c);
        if (hi < lo) {
          EXPECT_EQ(s.width, 0);
        } else {
          EXPECT_EQ(s.x0, lo);
          EXPECT_EQ(s.width, hi - lo + 1);
        }
        for (int x = s.x0 + 3; x < s.x0 + s.width - 3; ++x) ++testedBy[size_t(x)];
      }
      if (cw >= 3 && columns >= 2) {
        for (int x = 0; x < w; ++x) {
          const bool covered = x >= 3 && x < columns * cw - 3;
          EXPECT_EQ(testedBy[size_t(x)], covered ? 1 : 0) << "width " << w << " columns " << columns << " x " << x;
        }
      }
    }
  }
}

TEST(CellGeometry, ExactCellsAndBudgets) {
  const CellRect cell = cellRectangle(330, 245, 8, 8, 7, 2);
  EXPECT_TRUE(cell == (CellRect{82, 210, 41, 30}));
  EXPECT_TRUE(cellRectangle(5, 6, 8, 8, 2, 2) == (CellRect{0, 0, 0, 0}));
  EXPECT_TRUE(cellRectangle(5, 6, 0, 8, 0, 0) == (CellRect{0, 0, 0, 0}));
  EXPECT_EQ(cellBudget(100, 4), 26);
  EXPECT_EQ(cellBudget(150, 64), 3);
  EXPECT_EQ(cellBudget(250, 48), 6);
  EXPECT_EQ(cellBudget(0, 9), 1);
}

}  // namespace
}  // namespace orvexAR
