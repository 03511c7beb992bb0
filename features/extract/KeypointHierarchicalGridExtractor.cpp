/*
 * Finds corners on the standard pyramid level, or on it and the next one, and reduces them to the
 * strongest corner per grid cell in standard-level pixels. prepareCells fixes the cell size and
 * closes masked cells, scoreLevel rates the corners and updates the cell winners, and emitWinners
 * copies the winners into pool slots. Cells without a winner can be filled with strong edge
 * points. Winners, fallbacks and mask bits live in member arrays that an extraction does not
 * reset, so clear or setGrid has to run between independent extractions, and addMask after it.
 */
#include "features/extract/KeypointHierarchicalGridExtractor.h"

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "features/detect/Fast10.h"
#include "foundation/Configuration.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"

#include <algorithm>
#include <cmath>

namespace orvexAR {

namespace {

// A corner counts when its Shi-Tomasi score x 1000 exceeds this.
constexpr int kCornerBarrier = Configuration::Slam::slam_keypoint_barrier * 1000;
// An edge point counts when its squared Sobel magnitude exceeds this.
constexpr int kEdgeBarrier = Configuration::Slam::slam_edge_barrier * Configuration::Slam::slam_edge_barrier;
// Pixels kept clear of the border by the Shi-Tomasi window and its differences.
constexpr float kWindowBorder = 5.0f;
// Threshold handed to the FAST-10 routine.
constexpr int kFastThreshold = 10;
// Candidates kept per cell and level.
constexpr size_t kCandidatesPerCell = 2;

// Smallest level pixel whose scaled position s x reaches value (value >= 0).
int ceilDiv(int value, int s) { return (value + s - 1) / s; }

}  // namespace

KeypointHierarchicalGridExtractor::KeypointHierarchicalGridExtractor() : m_pool(new kvKeypoint[POOL_SIZE]) {
  setGrid(12, 16);
}

KeypointHierarchicalGridExtractor::~KeypointHierarchicalGridExtractor() = default;

// Negative sizes become 0, which leaves the arrays empty and makes prepareCells refuse the grid.
// All three arrays must hold rows x columns entries, because cellOf's index is used on them
// without a further check.
void KeypointHierarchicalGridExtractor::setGrid(int rows, int columns) {
  m_rows = std::max(rows, 0);
  m_columns = std::max(columns, 0);
  const size_t cells = size_t(m_rows) * size_t(m_columns);
  m_cellBest.assign(cells, xys{});
  m_cellFallback.assign(cells, kvKeypoint());
  m_masked.assign(cells, false);
  clear();
}

// The cell size stays in force when the two-argument form is called later. If either dimension is
// not positive, prepareCells derives both from the standard layer instead.
void KeypointHierarchicalGridExtractor::setGrid(int cellWidth, int cellHeight, int rows, int columns) {
  m_cellWidth = cellWidth;
  m_cellHeight = cellHeight;
  setGrid(rows, columns);
}

// A score of 0 is what marks a cell as empty for scoreLevel, fallbackLevel and emitWinners, so the
// other fields may keep old values.
void KeypointHierarchicalGridExtractor::clear() {
  for (xys& best : m_cellBest) best.score = 0;
  for (kvKeypoint& fallback : m_cellFallback) fallback.score = 0;
  std::fill(m_masked.begin(), m_masked.end(), false);
  m_masks.clear();
}

// Positions are in standard-level pixels and close no cell until prepareCells runs, so the cell
// size need not be known yet.
void KeypointHierarchicalGridExtractor::addMask(Eigen::Vector2d& position) { m_masks.push_back(position); }

int KeypointHierarchicalGridExtractor::extract(GrayImage* image, xys** records) {
  *records = nullptr;
  // extractByGridStrategy relies on this test, since it passes a null image for a null frame. The
  // output pointer is already null by then, so the caller can wrap it in either case.
  if (image == nullptr || image->getData() == nullptr) return 0;
  int count = 0;
  *records = fast10_detect_nonmax_with_score(image->getData(), image->getWidth(), image->getHeight(),
                                             image->getStride(), kFastThreshold, &count);
  return count;
}

// Returns the smaller eigenvalue of the 2 x 2 gradient matrix summed over 8 x 8 pixels. With a =
// 100, c = 25 and b = 0 the discriminant is 15625 - 10000 = 5625, its root 75, and the score 0.5 x
// (125 - 75) = 25. A straight edge has one eigenvalue near 0 and so scores low, while a corner
// scores high.
float KeypointHierarchicalGridExtractor::shiTomasiScore(GrayImage* image, int x, int y) {
  if (image == nullptr || !image->isPointInsideImage(float(x), float(y), kWindowBorder)) return 0.0f;
  const int stride = image->getStride();
  const uint8_t* data = image->getData();
  // Integer sums are exact in float (at most 64 x 255^2 < 2^24).
  int sxx = 0;
  int syy = 0;
  int sxy = 0;
  for (int v = y - 4; v < y + 4; ++v) {
    const uint8_t* row = data + static_cast<long>(v) * stride;
    for (int u = x - 4; u < x + 4; ++u) {
      const int dx = int(row[u + 1]) - int(row[u - 1]);
      const int dy = int(row[u + stride]) - int(row[u - stride]);
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
    }
  }
  const float a = float(sxx) / 128.0f;
  const float b = float(sxy) / 128.0f;
  const float c = float(syy) / 128.0f;
  // Rounding can take the discriminant a hair below 0 for a round window.
  const float discriminant = std::max((a + c) * (a + c) - 4.0f * (a * c - b * b), 0.0f);
  return 0.5f * ((a + c) - std::sqrt(discriminant));
}

// Sums signed differences over the same window, so opposite gradients cancel: a thin bright line
// inside the window can add up to 0. A horizontal ramp of 1 grey level per pixel gives a
// difference of 2 at each of 64 pixels, so sumX = 128. On failure both outputs keep their values.
bool KeypointHierarchicalGridExtractor::calcBoxGradient(GrayImage* image, int& sumX, int& sumY, int x, int y) {
  if (image == nullptr || !image->isPointInsideImage(float(x), float(y), kWindowBorder)) return false;
  const int stride = image->getStride();
  const uint8_t* data = image->getData();
  int gx = 0;
  int gy = 0;
  for (int v = y - 4; v < y + 4; ++v) {
    const uint8_t* row = data + static_cast<long>(v) * stride;
    for (int u = x - 4; u < x + 4; ++u) {
      gx += int(row[u + 1]) - int(row[u - 1]);
      gy += int(row[u + stride]) - int(row[u - stride]);
    }
  }
  sumX = gx;
  sumY = gy;
  return true;
}

// The end coordinates are exclusive. When no pixel beats the barrier the result stays a default
// keypoint, and the callers recognise a hit by its score.
kvKeypoint KeypointHierarchicalGridExtractor::extractMaxGradient(GrayImage* image, int x0, int y0, int x1, int y1,
                                                                 int rowStep) {
  kvKeypoint result;
  if (image == nullptr || image->getData() == nullptr || rowStep != image->getStride()) return result;
  // Clipping to one pixel inside the image keeps the 3 x 3 neighbourhood of each scanned pixel
  // within the data.
  x0 = std::max(x0, 1);
  y0 = std::max(y0, 1);
  x1 = std::min(x1, image->getWidth() - 1);
  y1 = std::min(y1, image->getHeight() - 1);
  // Beginning at the barrier makes the strict comparison below serve as threshold and maximum in
  // one; among equal magnitudes the first in row order stays.
  int best = kEdgeBarrier;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* p = image->getData() + static_cast<long>(y) * rowStep;
    for (int x = x0; x < x1; ++x) {
      const int tl = p[x - rowStep - 1], t = p[x - rowStep], tr = p[x - rowStep + 1];
      const int l = p[x - 1], r = p[x + 1];
      const int bl = p[x + rowStep - 1], b = p[x + rowStep], br = p[x + rowStep + 1];
      const int gx = (tr + 2 * r + br) - (tl + 2 * l + bl);
      const int gy = (bl + 2 * b + br) - (tl + 2 * t + tr);
      const int m = gx * gx + gy * gy;
      if (m > best) {
        best = m;
        result.x = x;
        result.y = y;
        // The level is a placeholder that fallbackLevel overwrites; extractByGridStrategy passes
        // it on as 0.
        result.level = 0;
        // Each gradient is at most 4 x 255 = 1020 in size, so the squared magnitude stays near 2.1
        // million and fits an int.
        result.score = m;
        result.polarity = 10;
        result.gx = gx;
        result.gy = gy;
      }
    }
  }
  return result;
}

// Must succeed before cellOf or cellMaxGradient is used, since both work with the cell size it
// fills in. All refusals come before the mask loop, so a failed call closes no cell.
bool KeypointHierarchicalGridExtractor::prepareCells(kvFrame* frame, CellSize& cell) {
  const GrayImage* standard = frame != nullptr ? frame->getStandardLayer() : nullptr;
  if (standard == nullptr || m_rows <= 0 || m_columns <= 0) return false;
  if (m_cellWidth > 0 && m_cellHeight > 0) {
    cell.width = m_cellWidth;
    cell.height = m_cellHeight;
  } else {
    const int w = standard->getWidth();
    const int h = standard->getHeight();
    // Adds one pixel when the division leaves a remainder: 650 pixels in 16 columns give 40, and
    // as 16 x 40 is not 650 the width becomes 41.
    cell.width = w / m_columns + (m_columns * (w / m_columns) != w ? 1 : 0);
    cell.height = h / m_rows + (m_rows * (h / m_rows) != h ? 1 : 0);
  }
  if (cell.width <= 0 || cell.height <= 0) return false;
  const double gridWidth = double(cell.width) * m_columns;
  const double gridHeight = double(cell.height) * m_rows;
  for (const Eigen::Vector2d& p : m_masks) {
    // Positions outside the grid (or not numbers) close no cell.
    if (!(p.x() >= 0.0 && p.x() < gridWidth && p.y() >= 0.0 && p.y() < gridHeight)) continue;
    // The minimum catches a quotient that rounds up to the column count for a position just below
    // the grid's far edge.
    const int column = std::min(int(p.x() / cell.width), m_columns - 1);
    const int row = std::min(int(p.y() / cell.height), m_rows - 1);
    m_masked[size_t(row) * size_t(m_columns) + size_t(column)] = true;
  }
  return true;
}

int KeypointHierarchicalGridExtractor::cellOf(int x, int y, const CellSize& cell) const {
  // Negative values need their own test, because integer division truncates toward zero and would
  // put x = -1 in column 0.
  if (x < 0 || y < 0) return -1;
  const int column = x / cell.width;
  const int row = y / cell.height;
  // With a caller-given cell size the grid may cover less than the image, so corners to the right
  // of it or below it can occur.
  if (column >= m_columns || row >= m_rows) return -1;
  return row * m_columns + column;
}

// Each extraction sets m_used back to 0 once its cells are prepared, so these slots are reused and
// keypoints from the previous extraction are overwritten. Candidates and winners draw on the same
// counter.
kvKeypoint* KeypointHierarchicalGridExtractor::nextSlot() {
  if (m_used >= POOL_SIZE) return nullptr;
  return &m_pool[size_t(m_used++)];
}

bool KeypointHierarchicalGridExtractor::emitCorner(const xys& corner, std::vector<kvKeypoint*>& list) {
  kvKeypoint* slot = nextSlot();
  if (slot == nullptr) return false;
  slot->x = corner.x;
  slot->y = corner.y;
  slot->polarity = corner.polarity;
  slot->score = corner.score;
  // scoreLevel has stored the pyramid level in flag, while x and y are already in standard-level
  // pixels.
  slot->level = corner.flag;
  slot->gx = 0;  // a corner carries no edge gradient
  slot->gy = 0;
  list.push_back(slot);
  return true;
}

void KeypointHierarchicalGridExtractor::scoreLevel(GrayImage* image, int level, int s, const CellSize& cell,
                                                   xys* corners, int count,
                                                   std::vector<std::vector<xys>>* candidateLists) {
  for (int i = 0; i < count; ++i) {
    xys& corner = corners[i];
    // Scaling by 1000 before the cast keeps fractions in the integer score: 12.5 becomes 12500.
    // kCornerBarrier carries the same factor.
    const float score = 1000.0f * shiTomasiScore(image, corner.x, corner.y);
    corner.score = int(std::min(score, 2.0e9f));
    corner.flag = level;
    // The window is scored in level pixels, but the cell is looked up in standard ones. With s =
    // 2, corner (100, 60) becomes (200, 120), which for 40 x 40 cells and 16 columns is column 5,
    // row 3, index 53.
    const xys scaled{s * corner.x, s * corner.y, corner.polarity, corner.score, level};
    const int index = cellOf(scaled.x, scaled.y, cell);
    if (index < 0) continue;  // outside the grid
    // Candidates are collected before the barrier and mask tests, so weak corners and corners in
    // masked cells are among them.
    if (candidateLists != nullptr) (*candidateLists)[size_t(index)].push_back(scaled);
    if (corner.score <= kCornerBarrier || m_masked[size_t(index)]) continue;
    // The winners carry over from one level to the next, so a corner of the coarser level replaces
    // one of the standard level only with a strictly higher score.
    if (corner.score > m_cellBest[size_t(index)].score) m_cellBest[size_t(index)] = scaled;
  }
}

void KeypointHierarchicalGridExtractor::emitCandidates(std::vector<std::vector<xys>>& lists,
                                                       std::vector<kvKeypoint*>& candidates) {
  for (std::vector<xys>& list : lists) {
    // Only longer lists are sorted: scores 5, 9, 7 become 9, 7, but 5, 9 stay in detection order.
    // The stable sort keeps the earlier corner first among equals.
    if (list.size() > kCandidatesPerCell) {
      std::stable_sort(list.begin(), list.end(), [](const xys& a, const xys& b) { return a.score > b.score; });
      list.resize(kCandidatesPerCell);
    }
    for (const xys& c : list) {
      // A full pool ends the whole output, as no later list could get a slot either.
      if (!emitCorner(c, candidates)) return;
    }
  }
}

kvKeypoint KeypointHierarchicalGridExtractor::cellMaxGradient(GrayImage* image, int row, int column, int s,
                                                             const CellSize& cell) {
  // Level pixels whose scaled position lies in the cell, away from the border.
  const int x0 = std::max(ceilDiv(column * cell.width, s), 1);
  // Rounding both ends up gives neighbouring cells a common limit and no shared pixel. For s = 2
  // and width 41, column 1 covers level pixels 21 to 40, which scale to 42 to 80 and lie within 41
  // to 81.
  const int x1 = std::min(ceilDiv((column + 1) * cell.width, s), image->getWidth() - 2);
  const int y0 = std::max(ceilDiv(row * cell.height, s), 1);
  const int y1 = std::min(ceilDiv((row + 1) * cell.height, s), image->getHeight() - 2);
  // A cell beyond the image or thinner than one level pixel leaves nothing to scan.
  if (x0 >= x1 || y0 >= y1) return kvKeypoint();
  return extractMaxGradient(image, x0, y0, x1, y1, image->getStride());
}

void KeypointHierarchicalGridExtractor::fallbackLevel(GrayImage* image, int level, int s, const CellSize& cell) {
  for (int row = 0; row < m_rows; ++row) {
    for (int column = 0; column < m_columns; ++column) {
      const size_t index = size_t(row) * size_t(m_columns) + size_t(column);
      // This depends on scoreLevel having run for the level first; otherwise cells that have a
      // corner would be searched for edges too.
      if (m_masked[index] || m_cellBest[index].score > 0) continue;
      kvKeypoint found = cellMaxGradient(image, row, column, s, cell);
      // The stored score starts at 0 and carries over between levels, so the coarser level wins
      // only with a stronger gradient. Position is scaled to standard pixels, while gx and gy stay
      // as measured on the level.
      if (found.score > m_cellFallback[index].score) {
        found.x *= s;
        found.y *= s;
        found.level = level;
        m_cellFallback[index] = found;
      }
    }
  }
}

// Writes the corners in cell index order, then the fallbacks in the same order, so when the pool
// runs short the edge points are lost first.
void KeypointHierarchicalGridExtractor::emitWinners(std::vector<kvKeypoint*>& keypoints, bool withFallbacks) {
  for (const xys& best : m_cellBest) {
    if (best.score != 0 && !emitCorner(best, keypoints)) return;
  }
  if (!withFallbacks) return;
  for (const kvKeypoint& fallback : m_cellFallback) {
    if (fallback.score == 0) continue;
    kvKeypoint* slot = nextSlot();
    if (slot == nullptr) return;
    *slot = fallback;
    keypoints.push_back(slot);
  }
}

int KeypointHierarchicalGridExtractor::runHierarchical(kvFrame* frame, std::vector<kvKeypoint*>& keypoints,
                                                       std::vector<kvKeypoint*>* candidates, bool fillEmpty) {
  CellSize cell;
  if (!prepareCells(frame, cell)) return int(keypoints.size());
  // Slots are released only after the cells are accepted, so a refused call leaves the keypoints
  // of the previous extraction intact.
  m_used = 0;
  const int standard = frame->getStandardLayerLevel();
  std::vector<std::vector<xys>> lists;
  for (int level = standard; level <= standard + 1; ++level) {
    GrayImage* image = frame->getLayer(level);
    const float scale = frame->getScale(level);
    // Written as a negated comparison so that a scale that is not a number is skipped as well as
    // zero, which would break the division below.
    if (image == nullptr || !(scale > 0.0f)) continue;
    // The factor from level to standard pixels is a whole number: a scale of 0.5 gives 2.
    const int s = MathUtil::round(1.0f / scale);
    if (s < 1) continue;
    xys* raw = nullptr;
    const int count = extract(image, &raw);
    // The wrapper takes the array before the count is tested, so the early continue needs no
    // release of its own.
    CornerArray<xys> corners(raw);
    if (count <= 0) continue;
    // Fresh lists for each level mean that a cell can deliver up to two candidates per level.
    if (candidates != nullptr) lists.assign(size_t(m_rows) * size_t(m_columns), {});
    scoreLevel(image, level, s, cell, corners.get(), count, candidates != nullptr ? &lists : nullptr);
    // Candidates take their pool slots before the winners do, and a corner that is both gets two
    // separate slots.
    if (candidates != nullptr) emitCandidates(lists, *candidates);
    if (fillEmpty) fallbackLevel(image, level, s, cell);
  }
  emitWinners(keypoints, fillEmpty);
  return int(keypoints.size());
}

int KeypointHierarchicalGridExtractor::extractByHierarchicalGridStrategy(kvFrame* frame,
                                                                        std::vector<kvKeypoint*>& keypoints,
                                                                        bool fillEmpty) {
  return runHierarchical(frame, keypoints, nullptr, fillEmpty);
}

int KeypointHierarchicalGridExtractor::extractByHierarchicalGridStrategy(kvFrame* frame,
                                                                        std::vector<kvKeypoint*>& keypoints,
                                                                        std::vector<kvKeypoint*>& candidates,
                                                                        bool fillEmpty) {
  return runHierarchical(frame, keypoints, &candidates, fillEmpty);
}

int KeypointHierarchicalGridExtractor::extractByGridStrategy(kvFrame* frame, std::vector<kvKeypoint*>& keypoints,
                                                            bool fillEmpty) {
  GrayImage* image = frame != nullptr ? frame->getStandardLayer() : nullptr;
  xys* raw = nullptr;
  const int count = extract(image, &raw);
  CornerArray<xys> corners(raw);
  // Without corners the result is 0 whatever keypoints already holds, and no edge points are
  // searched.
  if (count <= 0) return 0;
  CellSize cell;
  if (!prepareCells(frame, cell)) return int(keypoints.size());
  m_used = 0;
  // The corners come from the standard layer itself, so the factor is 1 and positions stay as
  // detected.
  scoreLevel(image, frame->getStandardLayerLevel(), 1, cell, corners.get(), count, nullptr);
  // Fallbacks are turned off here because the loop below searches the empty cells directly and
  // does not go through m_cellFallback.
  emitWinners(keypoints, false);
  if (!fillEmpty) return int(keypoints.size());
  for (int row = 0; row < m_rows; ++row) {
    for (int column = 0; column < m_columns; ++column) {
      const size_t index = size_t(row) * size_t(m_columns) + size_t(column);
      if (m_masked[index] || m_cellBest[index].score > 0) continue;
      const kvKeypoint found = cellMaxGradient(image, row, column, 1, cell);
      if (found.score <= 0) continue;
      kvKeypoint* slot = nextSlot();
      // The corners already have their slots, so a full pool only cuts off the remaining edge
      // points.
      if (slot == nullptr) return int(keypoints.size());
      *slot = found;
      keypoints.push_back(slot);
    }
  }
  return int(keypoints.size());
}

}  // namespace orvexAR
