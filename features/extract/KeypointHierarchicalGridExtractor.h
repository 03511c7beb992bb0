#pragma once
// Well-spread corner keypoints for the scanning family: a grid of cells over
// a kvFrame's standard layer, FAST-10 corners of the standard level and of
// the next (half-resolution) level scored by the Shi-Tomasi measure, and the
// best corner of every cell that no mask closes. On request, cells without a
// corner get the strongest Sobel-gradient pixel of the cell instead (an edge
// point, polarity 10, gradient in gx and gy).
//
// Calling order: setGrid (which resets every cell), addMask for each position
// to keep free, then one extraction. The per-cell winners, fallbacks and mask
// bits stay until the next setGrid or clear, so a second extraction without a
// reset competes with the first one's winners and hands them out again.
// Keypoints handed out point into a pool of 5000 owned by the extractor and
// stay valid until the next extraction, which refills it from its first
// slot; an extraction stops handing out keypoints when the pool is full.
//
// Threading: no lock. Each owner uses its own extractor from one thread.

#include "features/detect/CornerRecords.h"
#include "Tracker/UnifiedTracker/kvKeypoint.h"

#include <Eigen/Core>
#include <memory>
#include <vector>

namespace orvexAR {

class GrayImage;
class kvFrame;

class KeypointHierarchicalGridExtractor {
 public:
  /// Keypoints one extraction can hand out.
  static constexpr int POOL_SIZE = 5000;

  /// Allocates the pool, cell size 0 (derived from the frame), grid of 12 rows x 16 columns.
  KeypointHierarchicalGridExtractor();
  ~KeypointHierarchicalGridExtractor();
  KeypointHierarchicalGridExtractor(const KeypointHierarchicalGridExtractor&) = delete;
  KeypointHierarchicalGridExtractor& operator=(const KeypointHierarchicalGridExtractor&) = delete;

  /// Sets rows and columns (negative counts as 0), sizes the cell arrays and
  /// calls clear(); the cell size is kept.
  void setGrid(int rows, int columns);
  /// Also sets the cell size in standard-layer pixels; 0 or less makes each
  /// extraction derive it from the frame (the layer size over the grid,
  /// rounded up).
  void setGrid(int cellWidth, int cellHeight, int rows, int columns);
  /// Every cell's best and fallback score to 0, mask bits and mask list cleared.
  void clear();
  /// Closes the cell of this standard-layer position at the next extraction;
  /// positions outside the grid close nothing.
  void addMask(Eigen::Vector2d& position);

  /// FAST-10 corners of the image (threshold 10, scored, non-maximum
  /// suppressed) into *records, a C-allocated array the caller frees (null
  /// when there are none); returns their number.
  int extract(GrayImage* image, xys** records);

  /// Smaller eigenvalue of the gradient matrix of the 8 x 8 window of columns
  /// x - 4 .. x + 3 and rows y - 4 .. y + 3 (central differences, each sum
  /// divided by 128); 0 within 5 pixels of the border.
  float shiTomasiScore(GrayImage* image, int x, int y);
  /// Sums of the central differences over the same window; false (sums
  /// untouched) within 5 pixels of the border.
  bool calcBoxGradient(GrayImage* image, int& sumX, int& sumY, int x, int y);
  /// The pixel of largest squared Sobel magnitude above 70^2 among columns
  /// x0 .. x1 - 1 and rows y0 .. y1 - 1 (first in raster order among equal
  /// ones): polarity 10, score = squared magnitude, gx, gy, level 0. Score 0
  /// when none exceeds it. rowStep is the image's row stride; the rectangle
  /// is kept to the pixels whose 3 x 3 neighbourhood lies inside the image.
  kvKeypoint extractMaxGradient(GrayImage* image, int x0, int y0, int x1, int y1, int rowStep);

  /// Two-level selection over the standard level and the next one; appends
  /// the cell winners (and, with fillEmpty, the fallbacks) to keypoints and
  /// returns its new size. Positions are standard-layer pixels, level 0 or 1.
  int extractByHierarchicalGridStrategy(kvFrame* frame, std::vector<kvKeypoint*>& keypoints, bool fillEmpty);
  /// The same, also appending the best two corners of every cell and level
  /// (whatever their score or mask) to candidates.
  int extractByHierarchicalGridStrategy(kvFrame* frame, std::vector<kvKeypoint*>& keypoints,
                                        std::vector<kvKeypoint*>& candidates, bool fillEmpty);
  /// Single-level selection on the standard level; returns 0 without
  /// touching keypoints when the level has no corner.
  int extractByGridStrategy(kvFrame* frame, std::vector<kvKeypoint*>& keypoints, bool fillEmpty);

  int getRows() const { return m_rows; }
  int getColumns() const { return m_columns; }

 private:
  struct CellSize {
    int width = 0;
    int height = 0;
  };
  bool prepareCells(kvFrame* frame, CellSize& cell);
  int cellOf(int x, int y, const CellSize& cell) const;
  kvKeypoint* nextSlot();
  /// Copies a corner record (flag field: level) into the next slot and appends it; false when the pool is full.
  bool emitCorner(const xys& corner, std::vector<kvKeypoint*>& list);
  void scoreLevel(GrayImage* image, int level, int s, const CellSize& cell, xys* corners, int count,
                  std::vector<std::vector<xys>>* candidateLists);
  kvKeypoint cellMaxGradient(GrayImage* image, int row, int column, int s, const CellSize& cell);
  void fallbackLevel(GrayImage* image, int level, int s, const CellSize& cell);
  void emitCandidates(std::vector<std::vector<xys>>& lists, std::vector<kvKeypoint*>& candidates);
  void emitWinners(std::vector<kvKeypoint*>& keypoints, bool withFallbacks);
  int runHierarchical(kvFrame* frame, std::vector<kvKeypoint*>& keypoints, std::vector<kvKeypoint*>* candidates,
                      bool fillEmpty);

  int m_columns = 16;     ///< cells across
  int m_rows = 12;        ///< cells down
  int m_cellWidth = 0;    ///< standard-layer pixels; 0 or less: derived per extraction
  int m_cellHeight = 0;   ///< standard-layer pixels; 0 or less: derived per extraction
  std::vector<xys> m_cellBest;             ///< winning corner per cell (flag field: level)
  std::vector<kvKeypoint> m_cellFallback;  ///< maximum-gradient point per cell
  std::vector<bool> m_masked;              ///< cells closed to new keypoints
  std::unique_ptr<kvKeypoint[]> m_pool;    ///< POOL_SIZE keypoints handed out
  std::vector<Eigen::Vector2d> m_masks;    ///< positions added since the last reset
  int m_used = 0;                          ///< pool slots used by the current extraction
};

}  // namespace orvexAR
