#include "features/detect/Fast10.h"

#include "features/detect/CircleOffsets.h"
#include "features/detect/SegmentTest.h"

#include <cstdlib>

namespace {

constexpr int kCircle = 16;
constexpr int kRun = 10;
// Detection threshold and score start of the scored pipeline.
constexpr int kScoredThreshold = 10;
constexpr int kScoredBStart = 20;

using orvexAR::segtest::CornerBuffer;

// Corner i survives unless a neighbour among its 8 has a score >= its own.
// Calls keep(i) for the survivors, in input order.
template <class Keep>
int suppress(const xy* corners, const int* scores, int n, Keep&& keep) {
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

}  // namespace

int test_gt_set(int a, int b, int* best) {
  if (b < a) {
    if (a - b < *best) *best = a - b;
    return 1;
  }
  return 0;
}

xy* fast10_detect(const unsigned char* data, int width, int height, int stride, int threshold,
                  int* count) {
  *count = 0;
  CornerBuffer<xy> out;
  out.reserveInitial();
  if (data != nullptr && width >= 7 && height >= 7) {
    int offsets[kCircle];
    make_offsets(offsets, stride);
    for (int y = 3; y <= height - 4; ++y) {
      const unsigned char* row = data + static_cast<long>(y) * stride;
      orvexAR::segtest::scanRow<kCircle, kRun>(row, 3, width - 4, offsets, threshold, [&](int x, int) {
        xy* r = out.push();
        if (r == nullptr) return;
        r->x = x;
        r->y = y;
        r->polarity = 0;
      });
    }
  }
  *count = out.size();
  return out.release();
}

int fast10_corner_score(const unsigned char* centre, const int* offsets, int bstart) {
  return orvexAR::segtest::score<kCircle, kRun>(centre, offsets, bstart);
}

int* fast10_score(const unsigned char* data, int stride, const xy* corners, int n, int bstart) {
  const size_t room = n > 0 ? static_cast<size_t>(n) : 1;
  int* scores = static_cast<int*>(std::malloc(room * sizeof(int)));
  if (scores == nullptr) return nullptr;
  int offsets[kCircle];
  make_offsets(offsets, stride);
  for (int i = 0; i < n; ++i) {
    const unsigned char* p = data + static_cast<long>(corners[i].y) * stride + corners[i].x;
    scores[i] = fast10_corner_score(p, offsets, bstart);
  }
  return scores;
}

xy* fast10_nonmax_suppression(const xy* corners, const int* scores, int n, int* count) {
  *count = 0;
  if (n < 1 || corners == nullptr || scores == nullptr) return nullptr;
  xy* out = static_cast<xy*>(std::malloc(static_cast<size_t>(n) * sizeof(xy)));
  if (out == nullptr) return nullptr;
  *count = suppress(corners, scores, n, [&](int k, int i) { out[k] = corners[i]; });
  return out;
}

xys* fast10_nonmax_suppression_with_score(const xy* corners, const int* scores, int n, int* count) {
  *count = 0;
  if (n < 1 || corners == nullptr || scores == nullptr) return nullptr;
  xys* out = static_cast<xys*>(std::malloc(static_cast<size_t>(n) * sizeof(xys)));
  if (out == nullptr) return nullptr;
  *count = suppress(corners, scores, n, [&](int k, int i) {
    out[k].x = corners[i].x;
    out[k].y = corners[i].y;
    out[k].polarity = corners[i].polarity;
    out[k].score = scores[i];
    out[k].flag = 0;
  });
  return out;
}

xy* fast10_detect_nonmax(const unsigned char* data, int width, int height, int stride, int threshold,
                         int* count) {
  int n = 0;
  orvexAR::CornerArray<xy> corners(fast10_detect(data, width, height, stride, threshold, &n));
  orvexAR::CornerArray<int> scores(fast10_score(data, stride, corners.get(), n, threshold));
  xy* kept = fast10_nonmax_suppression(corners.get(), scores.get(), n, count);
  if (*count == 0) {
    std::free(kept);
    return nullptr;
  }
  return kept;
}

xys* fast10_detect_nonmax_with_score(const unsigned char* data, int width, int height, int stride,
                                     int /*threshold*/, int* count) {
  int n = 0;
  orvexAR::CornerArray<xy> corners(fast10_detect(data, width, height, stride, kScoredThreshold, &n));
  orvexAR::CornerArray<int> scores(fast10_score(data, stride, corners.get(), n, kScoredBStart));
  xys* kept = fast10_nonmax_suppression_with_score(corners.get(), scores.get(), n, count);
  if (*count == 0) {
    std::free(kept);
    return nullptr;
  }
  return kept;
}
