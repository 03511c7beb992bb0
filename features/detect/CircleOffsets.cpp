/*
 * Converts the radius-3 circle into pointer offsets, keeping neighbouring pixels at neighbouring
 * indices; with stride 100, (2, 2) becomes 202.
 */
#include "features/detect/CircleOffsets.h"

void make_offsets(int* offsets, int stride) {
  static constexpr int kCircle[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},   {3, -1},
                                         {2, -2}, {1, -3},  {0, -3},  {-1, -3}, {-2, -2}, {-3, -1},
                                         {-3, 0}, {-3, 1},  {-2, 2},  {-1, 3}};
  for (int k = 0; k < 16; ++k) offsets[k] = kCircle[k][0] + kCircle[k][1] * stride;
}
