/*
 * Finds features in one cell of a gray level in three passes: response and sign planes, a
 * row-major scan collecting pixels above the threshold, and a selection that limits their number.
 * The planes live for one call and are indexed relative to the response region, so level
 * coordinates are shifted at each access. The candidate lists run in parallel: entry i of each
 * describes the same pixel. Results are appended to the caller's list.
 */
#include "cloud/client/HessianDetector.h"

#include <algorithm>

#include "cloud/client/HessianKernels.h"
#include "cloud/client/Sort.h"

namespace orvexAR::cloudclient {

namespace {

/// [begin, end) of a cell's span along one axis, `margin` from both borders.
struct Span {
  int32_t begin;
  int32_t end;
  int32_t size() const { return end > begin ? end - begin : 0; }
};

// Clips a cell's span to the level less its margins: size 640, margin 16, start 600 and length 100
// give [600, 624). The 64-bit sum keeps start + length from overflowing. A span outside the level
// ends before it begins, which size() reports as 0.
Span spanOf(int32_t start, int32_t length, int32_t size, int32_t margin) {
  const int64_t end = std::min<int64_t>(int64_t(size) - margin, int64_t(start) + length);
  return Span{std::max(start, margin), static_cast<int32_t>(std::max<int64_t>(end, INT32_MIN))};
}

}  // namespace

void HessianDetector4_FindFeatures_neon(const std::shared_ptr<Img>& level, float scale,
                                        const std::shared_ptr<DoRect>& cell, int32_t threshold,
                                        int32_t maxCount,
                                        const std::shared_ptr<FeatureList>& features) {
  if (!isGray(level) || !cell || !features || maxCount < 1) return;
  const int32_t width = level->width;
  const int32_t height = level->height;
  const uint8_t* pixels = level->data.get();

  // Response pass over the cell's inner region. The planes cover only that
  // region and are not cleared: the pass writes every entry the next reads.
  const Span rows = spanOf(cell->y, cell->height, height, HESSIAN_RESPONSE_MARGIN);
  const Span cols = spanOf(cell->x, cell->width, width, HESSIAN_RESPONSE_MARGIN);
  const Span candRows = spanOf(cell->y, cell->height, height, HESSIAN_CANDIDATE_MARGIN);
  const Span candCols = spanOf(cell->x, cell->width, width, HESSIAN_CANDIDATE_MARGIN);
  // The response margin is the smaller one, so a non-empty candidate region lies inside the
  // response region and the plane offsets below stay non-negative.
  if (candRows.size() == 0 || candCols.size() == 0) return;
  const int32_t stride = cols.size();
  const size_t area = size_t(stride) * size_t(rows.size());
  std::unique_ptr<int32_t[]> response(new int32_t[area]);
  std::unique_ptr<uint8_t[]> sign(new uint8_t[area]);
  for (int32_t y = rows.begin; y < rows.end; ++y) {
    const size_t at = size_t(y - rows.begin) * stride;
    neon_hessian_response_row(pixels, width, y, cols.begin, cols.end, threshold, &response[at],
                              &sign[at]);
  }

  // Candidates in scan order.
  JList<int32_t> candX, candY, candR;
  auto sorted = std::make_shared<JList<int32_t>>();
  for (int32_t y = candRows.begin; y < candRows.end; ++y) {
    const int32_t* line = &response[size_t(y - rows.begin) * stride];
    for (int32_t x = candCols.begin; x < candCols.end; ++x) {
      const int32_t r = line[x - cols.begin];
      if (r > threshold) {
        candX.Add(x);
        candY.Add(y);
        candR.Add(r);
      }
    }
  }

  // Selection: everything up to maxCount, else all reaching the
  // maxCount-th largest response.
  const int32_t n = candR.count();
  int32_t limit = INT32_MIN;
  if (n > maxCount) {
    sorted->AddRange(candR);
    Sort_List(sorted, true);
    // In ascending order this is the maxCount-th largest: for 3 5 7 7 9 and maxCount 2, index 3
    // holds 7, so 7, 7 and 9 are kept.
    limit = sorted->data()[n - maxCount];
  }
  for (int32_t i = 0; i < n; ++i) {
    if (candR.data()[i] < limit) continue;
    auto feature = std::make_shared<Feature>();
    feature->x = candX.data()[i];
    feature->y = candY.data()[i];
    feature->flag = sign[size_t(feature->y - rows.begin) * stride + (feature->x - cols.begin)];
    feature->scale = scale;
    features->Add(std::move(feature));
  }
}

}  // namespace orvexAR::cloudclient
