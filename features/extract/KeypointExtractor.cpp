/*
 * Turns the records of the corner detectors into Keypoints taken from one fixed pool and hands
 * them out as pointers. Whole-layer extraction detects through extractFromSingleImage, then ranks
 * or filters the corners; grid extraction runs a detector per cell through detectCells and
 * detectCell, with a budget for each cell. Grid calls need setGrid first, and the masked ones read
 * the cell states that setMask or setMaskAndBoarder left behind. The pool is shared by all the
 * extraction paths that fill a keypoint list, so a later extraction can overwrite keypoints that
 * an earlier one returned.
 */
#include "features/extract/KeypointExtractor.h"

#include "features/detect/Agast.h"
#include "features/detect/Fast12.h"
#include "features/detect/Harris.h"
#include "features/extract/CellGeometry.h"
#include "features/extract/CornerRanking.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace orvexAR {

namespace {

// Threshold of every live (OAST-9-16) detection.
constexpr int kOastThreshold = 12;
// FAST-12: threshold, retry threshold below kRetryBelow corners; the
// threshold of the per-cell single-image form.
constexpr int kFast12Threshold = 13;
constexpr int kFast12RetryThreshold = 10;
constexpr int kFast12CellThreshold = 12;
// AGAST thresholds.
constexpr int kAgast58Threshold = 27;
constexpr int kAgast712Threshold = 38;
constexpr int kAgast712RetryThreshold = 27;
constexpr int kRetryBelow = 50;
// All-levels extraction: above this many standard-level corners the
// successive-visibility path runs, keeping at most kVisibleFirst -
// kVisibleStep * i corners on level i; otherwise kBestPerLevel per level.
constexpr int kVisibilityPathAbove = 800;
constexpr int kVisibleFirst = 185;
constexpr int kVisibleStep = 15;
constexpr int kBestPerLevel = 200;
// Whole-image region test: roi above this means the whole image.
constexpr float kWholeImageRoi = 0.99f;
// Coarse-to-fine variant: Harris sensitivity, score divisor, grid.
constexpr float kHarrisK = 0.04f;
constexpr float kTopdownScoreDivisor = 1000.0f;
constexpr int kGridStrategyColumns = 8;
constexpr int kGridStrategyRows = 6;
constexpr int kGridStrategyTotal = 150;
// Most cells a mask chooser keeps before its random pick.
constexpr int kMaskCandidates = 3;

// [lo, hi) of the cells border <= i < n - border, clamped to [0, n).
void innerRange(int border, int n, int& lo, int& hi) {
  // Widened so that n - border cannot overflow for an extreme border. With n = 6 a border of 1
  // gives [1, 5), while a border of 4 gives lo = 4 and hi = 2, which a plain lo-to-hi loop treats
  // as empty.
  const long long b = border;
  lo = int(std::clamp<long long>(b, 0, n));
  hi = int(std::clamp<long long>(n - b, 0, n));
}

// Cells of the inner block (may be <= 0).
long long innerCells(int border, int rows, int columns) {
  // 8 columns by 6 rows with a border of 1 give 6 * 4 = 24.
  return (static_cast<long long>(columns) - 2LL * border) * (static_cast<long long>(rows) - 2LL * border);
}

// Whether border cells off every side leave a row and a column.
bool hasInnerCells(int border, int rows, int columns) {
  // The sides are tested one by one because the product in innerCells cannot tell: a 4 x 4 grid
  // with a border of 3 gives -2 * -2 = 4 although no cell is left.
  return static_cast<long long>(columns) - 2LL * border > 0 && static_cast<long long>(rows) - 2LL * border > 0;
}

// Narrows the cell count for cellBudget. The count must be positive, since cellBudget divides by
// it; callers rule out grids and masks without usable cells beforehand.
int budgetFor(int maxTotal, long long cells) {
  if (cells > INT_MAX) return cellBudget(maxTotal, INT_MAX);
  return cellBudget(maxTotal, int(cells));
}

GrayImage* layerOf(Frame* frame, int level) { return frame == nullptr ? nullptr : frame->getLayer(level); }

// 2^e for a pyramid level difference (far beyond any pyramid: 0 or inf).
float levelFactor(long long e) { return std::ldexp(1.0f, int(std::clamp(e, -64LL, 64LL))); }

// The caller takes over the array left in out and releases it with std::free, directly or through
// a CornerArray.
int detectAfd(GrayImage* image, AFDType type, int threshold, xys** out) {
  int count = 0;
  *out = afd(image->getData(), image->getWidth(), image->getHeight(), image->getStride(), threshold, true, type, count);
  return count;
}

int detectFast12(GrayImage* image, int threshold, xys** out) {
  int count = 0;
  *out = fast12_detect_nonmax_with_score(image->getData(), image->getWidth(), image->getHeight(), image->getStride(),
                                         threshold, &count);
  return count;
}

// Keeps the best `keep` of the records' pointers, ranked, at the front.
void rankBest(std::vector<xys*>& records, size_t keep) {
  // Capping keep at the list size keeps the middle iterator of partial_sort inside the list. Only
  // pointers are reordered, so the detector's records stay where they are and their owner must
  // outlive the list.
  keep = std::min(keep, records.size());
  std::partial_sort(records.begin(), records.begin() + long(keep), records.end(), XysScoreComparator());
  records.resize(keep);
}

}  // namespace

// The pool is allocated once and never grows, which keeps the handed-out pointers stable in
// address, though not in content. The generator seeded here drives the block pick in setMask.
KeypointExtractor::KeypointExtractor()
    : pool_(new Keypoint[POOL_SIZE]), random_(Configuration::Global::RANDOM_SEED) {}

KeypointExtractor::~KeypointExtractor() = default;

// Setting the size already in use keeps the cell states, so a mask survives a repeated call; a new
// size resets all cells to 0, which the masked extractions read as free. Zero rows or columns are
// accepted and leave a grid without cells; negative sizes change nothing.
bool KeypointExtractor::setGrid(int rows, int columns) {
  if (rows < 0 || columns < 0) return false;
  if (rows == rows_ && columns == columns_) return true;
  rows_ = rows;
  columns_ = columns;
  cellCounts_.assign(static_cast<size_t>(rows) * static_cast<size_t>(columns), 0);
  return true;
}

// After setMask or setMaskAndBoarder, 0 means a free cell and 1 a masked one; -1 marks a position
// outside the grid.
int KeypointExtractor::getCellValue(int r, int c) const {
  if (r < 0 || r >= rows_ || c < 0 || c >= columns_) return -1;
  return cellCounts_[size_t(r) * size_t(columns_) + size_t(c)];
}

// Returns null past the end of the pool, which the filling loops use as their signal to stop.
Keypoint* KeypointExtractor::slot(size_t index) { return index < size_t(POOL_SIZE) ? &pool_[index] : nullptr; }

// Gives ownership of the record array to the caller. A result of 0 always comes with a null out,
// whether the image was missing, the type unknown or no corner found, so callers can test the
// count alone.
int KeypointExtractor::extractFromSingleImage(GrayImage* image, DetectorType type, xys** out) {
  *out = nullptr;
  if (image == nullptr || image->getData() == nullptr) return 0;
  int count = 0;
  switch (type) {
    case DETECTOR_FAST12:
      count = detectFast12(image, kFast12Threshold, out);
      // A weak first pass is replaced, not extended: with 49 corners the detector runs again at
      // the lower threshold, with 50 it does not. The first array must be freed before out is
      // overwritten, or it would leak.
      if (count < kRetryBelow) {
        std::free(*out);
        count = detectFast12(image, kFast12RetryThreshold, out);
      }
      break;
    case DETECTOR_HARRIS:
      *out = harris_detect_nonmax_with_score(image->getData(), image->getWidth(), image->getHeight(),
                                             image->getStride(), count);
      break;
    case DETECTOR_AGAST_5_8: count = detectAfd(image, AGAST_5_8, kAgast58Threshold, out); break;
    case DETECTOR_AGAST_7_12D:
      count = detectAfd(image, AGAST_7_12d, kAgast712Threshold, out);
      if (count < kRetryBelow) {
        std::free(*out);
        count = detectAfd(image, AGAST_7_12d, kAgast712RetryThreshold, out);
      }
      break;
    case DETECTOR_OAST_9_16: count = detectAfd(image, OAST_9_16, kOastThreshold, out); break;
    default: break;
  }
  // A detector may return an allocated array with no corners in it; freeing it here keeps the rule
  // that 0 means null. Freeing a null pointer has no effect.
  if (count == 0) {
    std::free(*out);
    *out = nullptr;
  }
  return count;
}

// Detects on all levels before touching the output, so a level without corners makes the call fail
// with out and the pool unchanged. The keypoints come out level by level, ranked by score within
// each level.
bool KeypointExtractor::extract(Frame* frame, std::vector<Keypoint*>& out) {
  if (frame == nullptr) return false;
  const int levels = frame->getLayerCount();
  const int standard = frame->getStandardLayerCount();
  if (levels <= 0 || standard < 0 || standard >= levels) return false;
  // The arrays own the records, while corners only borrows them along with each layer's size; both
  // must live until the last record is copied into the pool.
  std::vector<CornerArray<xys>> arrays(static_cast<size_t>(levels));
  std::vector<LevelCorners> corners(static_cast<size_t>(levels));
  for (int i = 0; i < levels; ++i) {
    GrayImage* layer = frame->getLayer(i);
    xys* found = nullptr;
    const int count = extractFromSingleImage(layer, DETECTOR_OAST_9_16, &found);
    arrays[size_t(i)].reset(found);
    // Also covers a missing layer, for which the count is 0, and so must come before the layer is
    // dereferenced below.
    if (count == 0) return false;
    corners[size_t(i)] = {found, count, layer->getWidth(), layer->getHeight()};
  }

  out.clear();
  poolCursor_ = 0;
  const bool visibilityPath = corners[size_t(standard)].count > kVisibilityPathAbove;
  if (visibilityPath) filterWithSuccessiveVisibility(corners);
  std::vector<xys*> ranked;
  for (int i = 0; i < levels; ++i) {
    const LevelCorners& level = corners[size_t(i)];
    ranked.clear();
    for (int k = 0; k < level.count; ++k) {
      // Flags are read only on the visibility path, because only filterWithSuccessiveVisibility
      // resets and sets them.
      if (!visibilityPath || level.corners[k].flag == 1) ranked.push_back(&level.corners[k]);
    }
    // Level 0 keeps up to 185 corners, level 1 up to 170 and level 12 up to 5; from level 13 on
    // the difference is negative and is raised to 0 before the conversion to size_t, which would
    // otherwise wrap to a huge bound.
    const int bound = visibilityPath ? std::max(kVisibleFirst - kVisibleStep * i, 0) : kBestPerLevel;
    rankBest(ranked, size_t(bound));
    for (const xys* c : ranked) {
      Keypoint* k = slot(size_t(poolCursor_));
      // A full pool ends the extraction early but still counts as success; the levels not reached
      // yet contribute nothing.
      if (k == nullptr) return true;
      ++poolCursor_;
      *k = *c;
      k->level = i;
      out.push_back(k);
    }
  }
  return true;
}

// Ranks the corners of the standard level that lie within the central region. It fails only
// without a frame or without corners; if the region or maxCount excludes them all, it returns true
// with an empty list.
bool KeypointExtractor::extract(Frame* frame, float roi, int maxCount, std::vector<Keypoint*>& out) {
  if (frame == nullptr) return false;
  const int standard = frame->getStandardLayerCount();
  GrayImage* layer = frame->getLayer(standard);
  xys* found = nullptr;
  const int count = extractFromSingleImage(layer, DETECTOR_OAST_9_16, &found);
  CornerArray<xys> corners(found);
  if (count == 0) return false;

  std::vector<xys*> candidates;
  candidates.reserve(size_t(count));
  if (roi > kWholeImageRoi) {
    for (int i = 0; i < count; ++i) candidates.push_back(&corners[i]);
  } else {
    // The border to leave out is half of the excluded share of the width, and the same value
    // serves both axes: roi = 0.5 on a layer 640 wide gives 0.5 * 640 * 0.5 = 160 pixels.
    const int margin = MathUtil::roundOff((1.0f - roi) * float(layer->getWidth()) * 0.5f);
    for (int i = 0; i < count; ++i) {
      if (layer->isPointInsideImage(float(corners[i].x), float(corners[i].y), float(margin))) {
        candidates.push_back(&corners[i]);
      }
    }
  }
  // Limiting the count to POOL_SIZE is what allows the loop below to use slot without a null
  // check.
  rankBest(candidates, size_t(std::clamp(maxCount, 0, POOL_SIZE)));
  out.clear();
  poolCursor_ = 0;
  for (const xys* c : candidates) {
    Keypoint* k = slot(size_t(poolCursor_++));
    *k = *c;
    k->level = standard;
    out.push_back(k);
  }
  return true;
}

// Detects on a sub-rectangle by passing its first pixel with the stride of the full image, so no
// pixels are copied. The size of out serves as the pool position: several cells, or several calls
// with the same list, fill consecutive slots, whereas starting again with an empty list reuses the
// pool from slot 0.
void KeypointExtractor::detectCell(const GrayImage& image, int x0, int y0, int width, int height, bool fast12,
                                   int budget, int level, std::vector<Keypoint*>& out) {
  if (width < MIN_STRIP_SIDE || height < MIN_STRIP_SIDE) return;
  // Skips the detector once the pool is full, since no result could be stored.
  if (out.size() >= size_t(POOL_SIZE)) return;
  const uint8_t* origin = image.getData() + static_cast<long>(y0) * image.getStride() + x0;
  int count = 0;
  CornerArray<xys> corners(fast12 ? fast12_detect_nonmax_with_score(origin, width, height, image.getStride(),
                                                                     kFast12CellThreshold, &count)
                                  : afd(origin, width, height, image.getStride(), kOastThreshold, true, OAST_9_16,
                                        count));
  if (count == 0) return;
  int keep = count;
  // Sorting happens only when something has to be dropped; otherwise the corners keep their
  // detection order.
  if (count > budget) {
    keep = std::max(budget, 0);
    std::partial_sort(corners.get(), corners.get() + keep, corners.get() + count, XysScoreComparator2());
  }
  for (int i = 0; i < keep; ++i) {
    Keypoint* k = slot(out.size());
    if (k == nullptr) return;
    *k = corners[i];
    // The detector reports positions relative to the rectangle, so its origin is added to get
    // layer coordinates.
    k->x += x0;
    k->y += y0;
    k->level = level;
    out.push_back(k);
  }
}

// Visits the cells row by row, so when the pool runs out it is the lower cells that get no
// keypoints. onlyFree skips cells whose state is not 0, and exactCells drops the overlap, so that
// detection never reads pixels of a neighbouring cell.
void KeypointExtractor::detectCells(const GrayImage& image, int border, bool onlyFree, bool exactCells, bool fast12,
                                    int budget, int level, std::vector<Keypoint*>& out) {
  int r0, r1, c0, c1;
  innerRange(border, rows_, r0, r1);
  innerRange(border, columns_, c0, c1);
  for (int r = r0; r < r1; ++r) {
    for (int c = c0; c < c1; ++c) {
      if (onlyFree && cellCounts_[size_t(r) * size_t(columns_) + size_t(c)] != 0) continue;
      const CellRect s = exactCells ? cellRectangle(image.getWidth(), image.getHeight(), rows_, columns_, r, c)
                                    : cellStrip(image.getWidth(), image.getHeight(), rows_, columns_, r, c);
      detectCell(image, s.x0, s.y0, s.width, s.height, fast12, budget, level, out);
    }
  }
}

// Appends to out and returns its total size, including entries that were there before the call.
int KeypointExtractor::extractWithBorder(Frame* frame, int level, int border, int maxTotal,
                                         std::vector<Keypoint*>& out) {
  GrayImage* layer = layerOf(frame, level);
  if (!hasGrid() || layer == nullptr) return 0;
  const long long cells = innerCells(border, rows_, columns_);
  if (!hasInnerCells(border, rows_, columns_)) return int(out.size());
  detectCells(*layer, border, false, false, false, budgetFor(maxTotal, cells), level, out);
  return int(out.size());
}

// Needs at least one row and one column, as the clamps require a non-negative upper bound.
// Positions outside the grid go to the nearest edge cell: with cw = 80 and 8 columns, x = 700
// gives 8.75 and is clamped to column 7. A cell size of 0 maps to index 0 on that axis.
int KeypointExtractor::cellIndex(float x, float y, int cw, int ch) const {
  // Clamped as a float first, because converting a float beyond the range of int is undefined.
  const float fx = std::clamp(cw > 0 ? x / float(cw) : 0.0f, 0.0f, float(columns_ - 1));
  const float fy = std::clamp(ch > 0 ? y / float(ch) : 0.0f, 0.0f, float(rows_ - 1));
  const int c = std::clamp(int(fx), 0, columns_ - 1);
  const int r = std::clamp(int(fy), 0, rows_ - 1);
  return r * columns_ + c;
}

bool KeypointExtractor::projectedCell(const Mappoint* point, int level, int cw, int ch, int& cell) const {
  if (point == nullptr) return false;
  // Scales the projection from the point's search level to the given one. From level 2 to level 0
  // the factor is 4, so (50, 30) becomes (200, 120); with cells of 80 x 80 and 8 columns that is
  // row 1, column 2, index 10.
  const float factor = levelFactor(static_cast<long long>(point->searchLevel) - level);
  const float x = point->projection.x() * factor;
  const float y = point->projection.y() * factor;
  // NaN would pass through the clamps in cellIndex unchanged and reach an undefined integer
  // conversion.
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  cell = cellIndex(x, y, cw, ch);
  return true;
}

// Uses the cell states twice: first as the number of points per cell, then as a mask in which a
// single square block is free. The block is drawn at random from the candidates with the most
// empty cells.
void KeypointExtractor::setMask(Frame* frame, int level, std::vector<Mappoint*>& points) {
  GrayImage* layer = layerOf(frame, level);
  if (!hasGrid() || layer == nullptr) return;
  const int standard = frame->getStandardLayerCount();
  const int cw = layer->getWidth() / columns_;
  const int ch = layer->getHeight() / rows_;
  std::fill(cellCounts_.begin(), cellCounts_.end(), 0);
  std::map<const Frame*, int> cellsPerKeyframe;
  for (const Mappoint* p : points) {
    int cell = 0;
    if (!projectedCell(p, standard, cw, ch, cell)) continue;
    // Only the first point to land in a cell counts, so a cell is credited to one source frame and
    // the sums are numbers of cells, not of points.
    if (++cellCounts_[size_t(cell)] == 1) ++cellsPerKeyframe[p->sourceFrame];
  }
  // No point landed in the grid, so the counts are all still 0 and the whole grid stays free.
  if (cellsPerKeyframe.empty()) return;

  int most = 0;
  for (const auto& entry : cellsPerKeyframe) most = std::max(most, entry.second);
  // The block side follows the largest number of cells credited to one frame: 10 cells give
  // int(3.16) + 1 = 4. On a grid of 6 rows and 8 columns that leaves 2 * 4 = 8 possible origins.
  const int n = int(std::sqrt(double(most))) + 1;
  // Block origins that keep the block off the last row and column, by the
  // number of free cells inside; ties keep the row-major order.
  struct Block {
    int r, c, free;
  };
  std::vector<Block> blocks;
  for (int r = 0; r < rows_ - n; ++r) {
    for (int c = 0; c < columns_ - n; ++c) {
      int free = 0;
      for (int i = r; i < r + n; ++i) {
        for (int j = c; j < c + n; ++j) free += cellCounts_[size_t(i) * size_t(columns_) + size_t(j)] == 0;
      }
      blocks.push_back({r, c, free});
    }
  }
  // The counts are no longer needed once the blocks are rated; from here on the array is the mask,
  // with 1 for masked.
  std::fill(cellCounts_.begin(), cellCounts_.end(), 1);
  if (blocks.empty()) return;  // no block fits: everything stays masked
  const size_t keep = std::min(blocks.size(), size_t(kMaskCandidates));
  std::partial_sort(blocks.begin(), blocks.begin() + long(keep), blocks.end(), [](const Block& a, const Block& b) {
    // Comparing row and column after the free count makes the order total, so the candidates do
    // not depend on how partial_sort treats ties.
    return a.free != b.free ? a.free > b.free : (a.r != b.r ? a.r < b.r : a.c < b.c);
  });
  blocks.resize(keep);
  // Shuffling the shortened list and taking its front picks one of the remaining candidates at
  // random.
  std::shuffle(blocks.begin(), blocks.end(), random_);
  const Block& chosen = blocks.front();
  for (int i = chosen.r; i < chosen.r + n; ++i) {
    for (int j = chosen.c; j < chosen.c + n; ++j) cellCounts_[size_t(i) * size_t(columns_) + size_t(j)] = 0;
  }
}

// Shares maxTotal among the free cells only, so fewer free cells mean a larger budget for each.
// Without a free cell it returns 0 whatever out already holds, which also avoids a division by
// zero; otherwise it returns the total size of out.
int KeypointExtractor::extractWithMask(Frame* frame, int level, int maxTotal, std::vector<Keypoint*>& out) {
  GrayImage* layer = layerOf(frame, level);
  if (!hasGrid() || layer == nullptr) return 0;
  const long long free = std::count(cellCounts_.begin(), cellCounts_.end(), 0);
  if (free == 0) return 0;
  detectCells(*layer, 0, true, false, false, budgetFor(maxTotal, free), level, out);
  return int(out.size());
}

// Masks the border cells and the cells that already hold a projected point. The order matters:
// everything is masked, the inner block is freed, and only then are the points marked, since
// freeing later would erase their marks.
void KeypointExtractor::setMaskAndBoarder(Frame* frame, int level, int border, std::vector<Mappoint*>& points) {
  GrayImage* layer = layerOf(frame, level);
  if (!hasGrid() || layer == nullptr) return;
  const int cw = layer->getWidth() / columns_;
  const int ch = layer->getHeight() / rows_;
  std::fill(cellCounts_.begin(), cellCounts_.end(), 1);
  int r0, r1, c0, c1;
  innerRange(border, rows_, r0, r1);
  innerRange(border, columns_, c0, c1);
  for (int r = r0; r < r1; ++r) {
    for (int c = c0; c < c1; ++c) cellCounts_[size_t(r) * size_t(columns_) + size_t(c)] = 0;
  }
  for (const Mappoint* p : points) {
    int cell = 0;
    if (projectedCell(p, level, cw, ch, cell)) cellCounts_[size_t(cell)] = 1;
  }
}

// Expects the border that was given to setMaskAndBoarder: free cells are counted over the whole
// grid, so with a larger border here the budget would be split among cells that are never visited.
int KeypointExtractor::extractWithBorderAndMask(Frame* frame, int level, int border, int maxTotal,
                                                std::vector<Keypoint*>& out) {
  GrayImage* layer = layerOf(frame, level);
  if (!hasGrid() || layer == nullptr) return 0;
  const long long free = std::count(cellCounts_.begin(), cellCounts_.end(), 0);
  if (free == 0) return 0;
  detectCells(*layer, border, true, true, false, budgetFor(maxTotal, free), level, out);
  return int(out.size());
}

// The result tells whether out holds anything, including keypoints from earlier calls. These
// keypoints get level 0, as there is no pyramid to refer to.
bool KeypointExtractor::extract(GrayImage* image, int border, int maxTotal, std::vector<Keypoint*>& out) {
  if (!hasGrid() || image == nullptr || image->getData() == nullptr) return false;
  if (!hasInnerCells(border, rows_, columns_)) return !out.empty();
  detectCells(*image, border, false, false, false, budgetFor(maxTotal, innerCells(border, rows_, columns_)), 0, out);
  return !out.empty();
}

bool KeypointExtractor::extract(GrayImage* image, int maxTotal, std::vector<Keypoint*>& out) {
  if (!hasGrid() || image == nullptr || image->getData() == nullptr) return false;
  detectCells(*image, 0, false, false, true, budgetFor(maxTotal, static_cast<long long>(rows_) * columns_), 0, out);
  return !out.empty();
}

// Detects on the coarser level and refines each position on the finer one, so fromLevel must not
// be below toLevel. Corners are taken in detection order, not by score, up to the pool size. The
// pool is filled from slot 0 while out is appended to.
bool KeypointExtractor::extractByTopdownApproach(Frame* frame, DetectorType type, int fromLevel, int toLevel,
                                                 std::vector<Keypoint*>& out) {
  if (fromLevel < toLevel) return false;
  GrayImage* source = layerOf(frame, fromLevel);
  GrayImage* target = layerOf(frame, toLevel);
  if (source == nullptr || target == nullptr) return false;
  xys* found = nullptr;
  const int count = extractFromSingleImage(source, type, &found);
  CornerArray<xys> corners(found);
  if (count == 0) return false;

  const int w = target->getWidth();
  const int h = target->getHeight();
  const int stride = target->getStride();
  // Offsets of a pixel's 3 x 3 neighbourhood in the target layer, which is why they depend on its
  // stride.
  const int window[9] = {-stride - 1, -stride, -stride + 1, -1, 0, 1, stride - 1, stride, stride + 1};
  // The exponent is capped to keep the shift defined, and the products below are 64 bits wide. Two
  // levels apart the scale is 4: corner (25, 10) maps to (100, 40), and x from 99 to 101 and y
  // from 39 to 41 are searched.
  const long long scale = 1LL << std::min(fromLevel - toLevel, 30);
  const int n = std::min(count, POOL_SIZE);
  for (int i = 0; i < n; ++i) {
    Keypoint& k = pool_[size_t(i)];
    const xys& c = corners[i];
    if (fromLevel == toLevel) {
      k.x = c.x;
      k.y = c.y;
      k.score = c.score;
    } else {
      const long long sx = c.x * scale;
      const long long sy = c.y * scale;
      bool found = false;
      float best = 0.0f;
      for (long long y = sy - 1; y <= sy + 1; ++y) {
        for (long long x = sx - 1; x <= sx + 1; ++x) {
          // Keeps the 3 x 3 window plus one more pixel on each side inside the layer.
          if (y < 2 || y >= h - 2 || x <= 1 || x >= w - 2) continue;
          const float r = harris_score(target->getData(), int(x), int(y), stride, window, kHarrisK);
          // The strongest response by magnitude wins but keeps its sign, so a score can be
          // negative. On a tie the position scanned first stays.
          if (!found || std::fabs(r) > std::fabs(best)) {
            found = true;
            best = r;
            k.x = int(x);
            k.y = int(y);
          }
        }
      }
      if (found) {
        k.score = MathUtil::roundOff(best / kTopdownScoreDivisor);
      } else {
        // A corner with no position to test is still handed out, marked by -1 coordinates and
        // score 0, so callers must expect such entries.
        k.x = -1;
        k.y = -1;
        k.score = 0;
      }
    }
    out.push_back(&k);
  }
  return true;
}

bool KeypointExtractor::extractByTopdownApproach(Frame* frame, int fromLevel, int toLevel,
                                                 std::vector<Keypoint*>& out) {
  return extractByTopdownApproach(frame, DETECTOR_HARRIS, fromLevel, toLevel, out);
}

bool KeypointExtractor::extractWithGridStrategy(Frame* frame, std::vector<Keypoint*>& out) {
  if (frame == nullptr) return false;
  const int standard = frame->getStandardLayerCount();
  // With equal levels the positions and scores are copied without refinement, and the grid filter
  // then thins them out.
  if (!extractByTopdownApproach(frame, DETECTOR_OAST_9_16, standard, standard, out)) return false;
  filterWithGrid(frame, standard, kGridStrategyColumns, kGridStrategyRows, out);
  return true;
}

// Rebuilds the list cell by cell in row order, ranked within each cell but not across cells. Null
// entries are dropped, and a missing layer or an empty grid clears the list. Only pointers move;
// the keypoints themselves are not changed.
void KeypointExtractor::filterWithGrid(Frame* frame, int level, int columns, int rows,
                                       std::vector<Keypoint*>& keypoints) {
  GrayImage* layer = layerOf(frame, level);
  if (layer == nullptr || columns <= 0 || rows <= 0) {
    keypoints.clear();
    return;
  }
  const int cw = layer->getWidth() / columns;
  const int ch = layer->getHeight() / rows;
  const long long cellCount = static_cast<long long>(rows) * columns;
  std::vector<std::vector<Keypoint*>> cells(static_cast<size_t>(cellCount));
  for (Keypoint* k : keypoints) {
    if (k == nullptr) continue;
    // The clamp puts the pixels left over by the integer division into the last cell: with a width
    // of 645 and 8 columns, cw is 80 and x = 643 gives 8, which becomes 7.
    const int c = std::clamp(cw > 0 ? k->x / cw : 0, 0, columns - 1);
    const int r = std::clamp(ch > 0 ? k->y / ch : 0, 0, rows - 1);
    cells[size_t(r) * size_t(columns) + size_t(c)].push_back(k);
  }
  // For the 8 x 6 grid of extractWithGridStrategy this is 150 / 48 + 1 = 4 per cell, so up to 192
  // keypoints can remain in total.
  const int budget = budgetFor(kGridStrategyTotal, cellCount);
  std::vector<Keypoint*> kept;
  for (auto& cell : cells) {
    const size_t keep = std::min(cell.size(), size_t(std::max(budget, 0)));
    std::partial_sort(cell.begin(), cell.begin() + long(keep), cell.end(), KeypointComp2());
    kept.insert(kept.end(), cell.begin(), cell.begin() + long(keep));
  }
  keypoints.swap(kept);
}

// Flags corners that have a counterpart within one pixel on an adjacent level, in both records, so
// a corner passes by matching either the finer or the coarser neighbour. Records are neither
// removed nor moved; the caller reads the flags.
void KeypointExtractor::filterWithSuccessiveVisibility(std::vector<LevelCorners>& levels) {
  for (LevelCorners& level : levels) {
    for (int k = 0; k < level.count; ++k) level.corners[k].flag = 0;
  }
  // Per level: the corners of each row, in detection order.
  std::vector<std::vector<std::vector<int>>> rows(levels.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    const LevelCorners& level = levels[i];
    rows[i].resize(size_t(std::max(level.height, 0)));
    for (int k = 0; k < level.count; ++k) {
      const int y = level.corners[k].y;
      // Corners outside the layer's rows are left out of the index and therefore cannot be found
      // as counterparts.
      if (y >= 0 && y < level.height) rows[i][size_t(y)].push_back(k);
    }
  }
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    LevelCorners& fine = levels[i];
    LevelCorners& coarse = levels[i + 1];
    if (fine.width <= 0) continue;
    const float s = float(coarse.width) / float(fine.width);
    for (int k = 0; k < fine.count; ++k) {
      xys& c = fine.corners[k];
      const int x = MathUtil::roundOff(s * float(c.x) + 0.5f);
      const int y = MathUtil::roundOff(s * float(c.y) + 0.5f);
      // Keeps y - 1 and y + 1 valid as row indices for the lookup below.
      if (x < 1 || x >= coarse.width - 1 || y < 1 || y >= coarse.height - 1) continue;
      bool matched = false;
      // The exact row is tried first, and the search ends at the first hit, so one fine corner
      // flags at most one coarse corner. Several fine corners may share the same counterpart.
      for (const int row : {y, y - 1, y + 1}) {
        for (const int j : rows[i + 1][size_t(row)]) {
          if (std::abs(coarse.corners[j].x - x) <= 1) {
            coarse.corners[j].flag = 1;
            c.flag = 1;
            matched = true;
            break;
          }
        }
        if (matched) break;
      }
    }
  }
}

}  // namespace orvexAR
