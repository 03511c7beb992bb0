/*
 * Finds segment-test corners for four circle patterns, scores them and optionally thins them to
 * one per block of touching corners. afd picks the run length and border for the pattern; detect
 * then collects the passing pixels in raster order, and a second pass writes their scores. The
 * same offsets must serve both passes, since they alone carry the circle's shape and the row
 * stride. Suppression relies on the raster order and on finished scores, and returns a separate
 * malloc array.
 */
#include "features/detect/Agast.h"

#include "features/detect/SegmentTest.h"

#include <algorithm>
#include <cstdlib>

namespace {

using orvexAR::segtest::CornerBuffer;

// Circles as (dx, dy), in cyclic order.
constexpr int kCircle58[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};
// Consecutive entries must be neighbours on the circle, because the test looks for a contiguous
// run of them; reordering a table would change which pixels pass.
constexpr int kCircle712d[12][2] = {{-3, 0}, {-2, -1}, {-1, -2}, {0, -3}, {1, -2}, {2, -1},
                                    {3, 0},  {2, 1},   {1, 2},   {0, 3},  {-1, 2}, {-2, 1}};
constexpr int kCircle712s[12][2] = {{-2, 0}, {-2, -1}, {-1, -2}, {0, -2}, {1, -2}, {2, -1},
                                    {2, 0},  {2, 1},   {1, 2},   {0, 2},  {-1, 2}, {-2, 1}};
constexpr int kCircle916[16][2] = {{-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}, {0, -3}, {1, -3}, {2, -2}, {3, -1},
                                   {3, 0},  {3, 1},   {2, 2},   {1, 3},   {0, 3},  {-1, 3}, {-2, 2}, {-3, 1}};

template <int N>
void fillOffsets(int* offsets, int stride, const int (&circle)[N][2]) {
  // With a stride of 640, the circle point (-1, -2) becomes -1 - 1280 = -1281. Entries beyond N
  // are zeroed so that all 16 are defined.
  for (int k = 0; k < N; ++k) offsets[k] = circle[k][0] + circle[k][1] * stride;
  for (int k = N; k < 16; ++k) offsets[k] = 0;
}

// Every pixel of rows and columns border .. size - 1 - border, raster order.
template <int N, int R>
void detect(const unsigned char* data, int width, int height, int stride, int threshold, int border,
            const int* offsets, CornerBuffer<xys>& out) {
  // A border of 3 needs at least 7 rows and 7 columns; a smaller area has no pixel whose whole
  // circle fits.
  if (width < 2 * border + 1 || height < 2 * border + 1) return;
  for (int y = border; y <= height - 1 - border; ++y) {
    const unsigned char* row = data + static_cast<long>(y) * stride;
    orvexAR::segtest::scanRow<N, R>(row, border, width - 1 - border, offsets, threshold,
                                    [&](int x, int polarity) {
                                      xys* r = out.push();
                                      if (r == nullptr) return;
                                      r->x = x;
                                      r->y = y;
                                      r->polarity = polarity;
                                      // Placeholder until detectAndScore fills in the real score
                                      // after the scan.
                                      r->score = 0;
                                      r->flag = 0;
                                    });
  }
}

template <int N, int R>
void detectAndScore(const unsigned char* data, int width, int height, int stride, int threshold,
                    AFDType type, int border, CornerBuffer<xys>& out) {
  int offsets[16];
  makeAfdOffsets(offsets, stride, type);
  detect<N, R>(data, width, height, stride, threshold, border, offsets, out);
  xys* corners = out.data();
  for (int i = 0; i < out.size(); ++i) {
    const unsigned char* p = data + static_cast<long>(corners[i].y) * stride + corners[i].x;
    // Scoring starts at the detection threshold, which every collected corner has already passed.
    corners[i].score = orvexAR::segtest::score<N, R>(p, offsets, threshold);
  }
}

}  // namespace

void makeAfdOffsets(int* offsets, int stride, AFDType type) {
  switch (type) {
    case AGAST_5_8: fillOffsets(offsets, stride, kCircle58); break;
    case AGAST_7_12d: fillOffsets(offsets, stride, kCircle712d); break;
    case AGAST_7_12s: fillOffsets(offsets, stride, kCircle712s); break;
    case OAST_9_16: fillOffsets(offsets, stride, kCircle916); break;
    default:
      // An unknown type makes every offset point at the centre pixel itself.
      for (int k = 0; k < 16; ++k) offsets[k] = 0;
      break;
  }
}

template <int T>
int afdScore(const unsigned char* centre, const int* offsets, int threshold) {
  static_assert(T >= 0 && T <= 3, "unknown pattern");
  if constexpr (T == 0) return orvexAR::segtest::score<8, 5>(centre, offsets, threshold);
  // Both 12-pixel patterns share one scorer, as their shapes differ only in the offsets passed in.
  if constexpr (T == 1 || T == 2) return orvexAR::segtest::score<12, 7>(centre, offsets, threshold);
  if constexpr (T == 3) return orvexAR::segtest::score<16, 9>(centre, offsets, threshold);
}

// The header declares these four as extern templates, so other translation units link against the
// instantiations made here.
template int afdScore<0>(const unsigned char*, const int*, int);
template int afdScore<1>(const unsigned char*, const int*, int);
template int afdScore<2>(const unsigned char*, const int*, int);
template int afdScore<3>(const unsigned char*, const int*, int);

xys* afd(const unsigned char* data, int width, int height, int stride, int threshold, bool nonmax,
         AFDType type, int& count) {
  // Set before any check, so every early null return already reports zero corners.
  count = 0;
  if (data == nullptr || width <= 0 || height <= 0) return nullptr;
  CornerBuffer<xys> corners;
  // The number after type is the border, equal to the circle's reach: 1, 3, 2 and 3 pixels. A
  // smaller value would let the test read outside the image.
  switch (type) {
    case AGAST_5_8: detectAndScore<8, 5>(data, width, height, stride, threshold, type, 1, corners); break;
    case AGAST_7_12d: detectAndScore<12, 7>(data, width, height, stride, threshold, type, 3, corners); break;
    case AGAST_7_12s: detectAndScore<12, 7>(data, width, height, stride, threshold, type, 2, corners); break;
    case OAST_9_16: detectAndScore<16, 9>(data, width, height, stride, threshold, type, 3, corners); break;
    default: return nullptr;
  }
  const int n = corners.size();
  if (n == 0) return nullptr;
  if (!nonmax) {
    count = n;
    return corners.release();
  }
  return nonMaximumSuppression(corners.data(), n, &count);
}

// Each corner is compared with the corner directly to its left and the one
// directly above it. link[i] == -1 marks a current maximum; otherwise it
// names a corner of at least equal score, and following the links from any
// corner ends at the maximum of its block of touching corners.
xys* nonMaximumSuppression(const xys* corners, int n, int* outCount) {
  *outCount = 0;
  if (n <= 0 || corners == nullptr) return nullptr;
  const size_t room = static_cast<size_t>(std::max(512, n));
  int* link = static_cast<int*>(std::malloc(room * sizeof(int)));
  xys* out = static_cast<xys*>(std::malloc(room * sizeof(xys)));
  if (link == nullptr || out == nullptr) {
    std::free(link);
    std::free(out);
    return nullptr;
  }
  for (int i = 0; i < n; ++i) link[i] = -1;
  // Only a current maximum is ever linked to another maximum, and never to itself, so no cycle
  // forms and this walk ends.
  const auto chainEnd = [link](int k) {
    while (link[k] != -1) k = link[k];
    return k;
  };

  // nextLastRow and its index mark the row being scanned and its first corner; lastRow and its
  // index mark the row before it that holds corners. With corners in rows 5, 6 and 9, row 6 is
  // compared with row 5, but row 9 finds lastRow = 6 and has no upper neighbours.
  int lastRow = 0;
  int nextLastRow = 0;
  int lastRowIndex = 0;
  int nextLastRowIndex = 0;
  for (int i = 0; i < n; ++i) {
    const int x = corners[i].x;
    const int y = corners[i].y;
    if (lastRow + 1 < y) {
      lastRow = nextLastRow;
      lastRowIndex = nextLastRowIndex;
    }
    if (nextLastRow != y) {
      nextLastRow = y;
      nextLastRowIndex = i;
    }
    if (lastRow + 1 == y) {  // the corner above
      // x rises along a row, so this index only moves forward and the upper row is walked once for
      // the whole current row.
      while (lastRowIndex < i && corners[lastRowIndex].x < x && corners[lastRowIndex].y == lastRow) {
        ++lastRowIndex;
      }
      // When the upper row is used up, the index can stop at corner i itself; the second test
      // prevents a self-link.
      if (corners[lastRowIndex].x == x && lastRowIndex != i) {
        const int w = chainEnd(lastRowIndex);
        // On equal scores the later corner wins. Take (10,5) scoring 30, (11,5) scoring 40 and
        // (11,6) scoring 40: the first links to the second, the second to the third, and only
        // (11,6) is kept.
        if (corners[i].score < corners[w].score) {
          link[i] = w;
        } else {
          link[w] = i;
        }
      }
    }
    if (i > 0 && corners[i - 1].x == x - 1 && corners[i - 1].y == y) {  // the corner to the left
      const int a = link[i];
      const int t = chainEnd(i - 1);
      if (a == -1) {
        // The left block may already end at i, when the step above has just linked their common
        // maximum to it.
        if (t != i) {
          if (corners[i].score < corners[t].score) {
            link[i] = t;
          } else {
            link[t] = i;
          }
        }
      } else if (t != a) {
        // Corner i touches two blocks with different maxima, so they are merged under the higher
        // one; on a tie the upper block's maximum stays.
        if (corners[a].score < corners[t].score) {
          link[a] = t;
          link[i] = t;
        } else {
          link[t] = a;
          link[i] = a;
        }
      }
    }
  }

  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (link[i] == -1) out[kept++] = corners[i];
  }
  std::free(link);
  *outCount = kept;
  return out;
}
