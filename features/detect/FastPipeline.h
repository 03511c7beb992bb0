#pragma once
// Shared steps of the FAST-10 and FAST-12 detectors (internal header): the
// row scan into xy records, the scores, and the 3 x 3 non-maximum
// suppression, under which a corner is dropped when any of its eight
// neighbouring pixels holds a corner whose score is greater than or equal to
// its own (so two equal neighbours both go). The neighbours in the rows
// above and below are found through the index of the first corner of each row.

#include "features/detect/CircleOffsets.h"
#include "features/detect/CornerRecords.h"
#include "features/detect/SegmentTest.h"

#include <cstdlib>

namespace orvexAR::segtest {

/// Every pixel of rows 3 .. height - 4 and columns 3 .. width - 4 passing the
/// segment test of R contiguous pixels on the 16-pixel circle of
/// make_offsets, in raster order; polarity 1 brighter, 0 darker, or 0 always
/// when withPolarity is false. *count receives their number; the array is
/// allocated even when empty (null only when allocation fails).
template <int R>
xy* detectOnCircle16(const unsigned char* data, int width, int height, int stride, int threshold,
                     bool withPolarity, int* count) {
  *count = 0;
  CornerBuffer<xy> out;
  out.reserveInitial();
  if (data != nullptr && width >= 7 && height >= 7) {
    int offsets[16];
    make_offsets(offsets, stride);
    for (int y = 3; y <= height - 4; ++y) {
      const unsigned char* row = data + static_cast<long>(y) * stride;
      scanRow<16, R>(row, 3, width - 4, offsets, threshold, [&](int x, int polarity) {
        xy* r = out.push();
        if (r == nullptr) return;
        r->x = x;
        r->y = y;
        r->polarity = withPolarity ? polarity : 0;
      });
    }
  }
  *count = out.size();
  return out.release();
}

/// Scores of n corners by score<16, R> from bstart, a new int array (room for
/// one entry when n is 0; null only when allocation fails).
template <int R>
int* scoreOnCircle16(const unsigned char* data, int stride, const xy* corners, int n, int bstart) {
  const size_t room = n > 0 ? static_cast<size_t>(n) : 1;
  int* scores = static_cast<int*>(std::malloc(room * sizeof(int)));
  if (scores == nullptr) return nullptr;
  int offsets[16];
  make_offsets(offsets, stride);
  for (int i = 0; i < n; ++i) {
    const unsigned char* p = data + static_cast<long>(corners[i].y) * stride + corners[i].x;
    scores[i] = score<16, R>(p, offsets, bstart);
  }
  return scores;
}

/// corners: n >= 1 records in raster order with scores[i] each. Calls
/// keep(k, i) for the k-th survivor, corner i, in input order; returns the
/// number of survivors (0 when the row index cannot be allocated).
template <class Corner, class Keep>
int suppressNeighbours(const Corner* corners, const int* scores, int n, Keep&& keep) {
  const int lastRow = corners[n - 1].y;
  if (lastRow < 0) return 0;
  int* rowStart = static_cast<int*>(std::malloc((static_cast<size_t>(lastRow) + 1) * sizeof(int)));
  if (rowStart == nullptr) return 0;
  for (int r = 0; r <= lastRow; ++r) rowStart[r] = -1;
  {
    int prevRow = -1;
    for (int i = 0; i < n; ++i) {
      const int y = corners[i].y;
      if (y != prevRow && y >= 0 && y <= lastRow) {
        if (rowStart[y] == -1) rowStart[y] = i;
        prevRow = y;
      }
    }
  }

  int kept = 0;
  int above = 0;
  int below = 0;
  for (int i = 0; i < n; ++i) {
    const int s = scores[i];
    const int x = corners[i].x;
    const int y = corners[i].y;
    bool drop = false;
    if (i > 0 && corners[i - 1].x == x - 1 && corners[i - 1].y == y && scores[i - 1] >= s) drop = true;
    if (!drop && i < n - 1 && corners[i + 1].x == x + 1 && corners[i + 1].y == y && scores[i + 1] >= s) {
      drop = true;
    }
    if (!drop && y > 0 && y <= lastRow + 1 && rowStart[y - 1] != -1) {
      if (corners[above].y < y - 1) above = rowStart[y - 1];
      while (above < n && corners[above].y < y && corners[above].x < x - 1) ++above;
      for (int j = above; j < n && corners[j].y < y && corners[j].x <= x + 1; ++j) {
        const int cx = corners[j].x;
        if ((cx == x - 1 || cx == x || cx == x + 1) && scores[j] >= s) {
          drop = true;
          break;
        }
      }
    }
    if (!drop && y >= 0 && y < lastRow && rowStart[y + 1] != -1 && below < n) {
      if (corners[below].y < y + 1) below = rowStart[y + 1];
      while (below < n && corners[below].y == y + 1 && corners[below].x < x - 1) ++below;
      for (int j = below; j < n && corners[j].y == y + 1 && corners[j].x <= x + 1; ++j) {
        const int cx = corners[j].x;
        if ((cx == x - 1 || cx == x || cx == x + 1) && scores[j] >= s) {
          drop = true;
          break;
        }
      }
    }
    if (!drop) {
      keep(kept, i);
      ++kept;
    }
  }
  std::free(rowStart);
  return kept;
}

/// The survivors as a new xy array in input order; null, count 0, when n < 1.
inline xy* suppressToXy(const xy* corners, const int* scores, int n, int* count) {
  *count = 0;
  if (n < 1 || corners == nullptr || scores == nullptr) return nullptr;
  xy* out = static_cast<xy*>(std::malloc(static_cast<size_t>(n) * sizeof(xy)));
  if (out == nullptr) return nullptr;
  *count = suppressNeighbours(corners, scores, n, [&](int k, int i) { out[k] = corners[i]; });
  return out;
}

/// The survivors as xys records (polarity copied, score set, flag 0).
inline xys* suppressToXys(const xy* corners, const int* scores, int n, int* count) {
  *count = 0;
  if (n < 1 || corners == nullptr || scores == nullptr) return nullptr;
  xys* out = static_cast<xys*>(std::malloc(static_cast<size_t>(n) * sizeof(xys)));
  if (out == nullptr) return nullptr;
  *count = suppressNeighbours(corners, scores, n, [&](int k, int i) {
    out[k].x = corners[i].x;
    out[k].y = corners[i].y;
    out[k].polarity = corners[i].polarity;
    out[k].score = scores[i];
    out[k].flag = 0;
  });
  return out;
}

/// Drops an empty result: frees it and returns null when count is 0.
template <class T>
T* nullWhenEmpty(T* kept, int count) {
  if (count == 0) {
    std::free(kept);
    return nullptr;
  }
  return kept;
}

/// Detect at threshold, score from threshold, suppress: the survivors, or
/// null with count 0 when none survives.
template <int R>
xy* detectNonmaxOnCircle16(const unsigned char* data, int width, int height, int stride, int threshold,
                           bool withPolarity, int* count) {
  int n = 0;
  CornerArray<xy> corners(detectOnCircle16<R>(data, width, height, stride, threshold, withPolarity, &n));
  CornerArray<int> scores(scoreOnCircle16<R>(data, stride, corners.get(), n, threshold));
  xy* kept = suppressToXy(corners.get(), scores.get(), n, count);
  return nullWhenEmpty(kept, *count);
}

/// Detect at threshold, score from bstart, suppress with scores.
template <int R>
xys* detectNonmaxWithScoreOnCircle16(const unsigned char* data, int width, int height, int stride, int threshold,
                                     int bstart, bool withPolarity, int* count) {
  int n = 0;
  CornerArray<xy> corners(detectOnCircle16<R>(data, width, height, stride, threshold, withPolarity, &n));
  CornerArray<int> scores(scoreOnCircle16<R>(data, stride, corners.get(), n, bstart));
  xys* kept = suppressToXys(corners.get(), scores.get(), n, count);
  return nullWhenEmpty(kept, *count);
}

}  // namespace orvexAR::segtest
