#pragma once
// KeypointExtractor: corners of a frame pyramid or a gray image as Keypoint
// records, over the whole image, per level, or per cell of a regular grid
// (so that corners spread over the image), ranked by detector score and
// bounded per image, level or cell. The grid doubles as a mask: a caller
// that already tracks map points asks for new corners only where none of
// its points lie.
//
// The live detector is OAST-9-16 (afd) at threshold 12 with non-maximum
// suppression. Grid geometry, strips and budgets: features/extract/CellGeometry.h.
//
// Ownership: the extractor owns a pool of POOL_SIZE keypoints and hands out
// pointers into it. Every extraction overwrites the pool from its first slot
// (the grid forms, which append, from slot out.size(), so with the empty
// vector callers pass they start at the first slot too), and stops handing
// out keypoints at the last slot. Keypoints stay valid until the next
// extraction on the same extractor.
//
// Threading: no lock. Each owner calls its extractor from one thread.

#include "features/detect/CornerRecords.h"
#include "features/records/Keypoint.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace orvexAR {

class Frame;
class GrayImage;
class Mappoint;

/// The detector of a whole-image detection (extractFromSingleImage).
enum DetectorType : int32_t {
  DETECTOR_FAST12 = 0,       ///< FAST-12 at 13, again at 10 below 50 corners
  DETECTOR_HARRIS = 1,       ///< Harris, k 0.04, responses under 0.01 of the best dropped
  DETECTOR_AGAST_5_8 = 2,    ///< AGAST-5-8 at 27
  DETECTOR_AGAST_7_12D = 3,  ///< AGAST-7-12d at 38, again at 27 below 50 corners
  DETECTOR_OAST_9_16 = 4,    ///< OAST-9-16 at 12: every live extraction
};

class KeypointExtractor {
 public:
  /// Keypoints in the pool.
  static constexpr int POOL_SIZE = 5000;

  /// One pyramid level's corners for the successive-visibility filter.
  struct LevelCorners {
    xys* corners = nullptr;  ///< records in detection order; the filter writes their flag
    int count = 0;
    int width = 0;   ///< the level's width
    int height = 0;  ///< the level's height
  };

  /// Allocates the pool; no grid.
  KeypointExtractor();
  ~KeypointExtractor();
  KeypointExtractor(const KeypointExtractor&) = delete;
  KeypointExtractor& operator=(const KeypointExtractor&) = delete;

  /// A new size discards the cell values and starts with rows x columns
  /// zeroes; the same size keeps them. 0 unsets the grid (every grid
  /// extraction then returns 0); a negative size is refused (false, grid
  /// unchanged).
  bool setGrid(int rows, int columns);
  int getRows() const { return rows_; }
  int getColumns() const { return columns_; }
  /// Cell value (map-point count, or the mask: not 0 = masked); -1 outside
  /// the grid.
  int getCellValue(int r, int c) const;

  /// Whole-image detection with the detector of `type` on the image's pixels.
  /// Returns the count; *out receives the array (caller frees it), null with
  /// 0 for a null image or a type outside DetectorType.
  static int extractFromSingleImage(GrayImage* image, DetectorType type, xys** out);

  /// Every level, for training: false (out untouched) when a level has no
  /// corner or the frame none. Above 800 corners on the standard level, only
  /// corners seen on neighbouring levels, at most 185 - 15 i on level i;
  /// otherwise the best 200 per level. Empties out, then levels ascending,
  /// each best first, with level set.
  bool extract(Frame* frame, std::vector<Keypoint*>& out);
  /// The standard level: with roi <= 0.99 only corners at least
  /// int((1 - roi) W / 2) pixels inside every side. Empties out and keeps the
  /// best maxCount, best first; false (out untouched) without corners.
  bool extract(Frame* frame, float roi, int maxCount, std::vector<Keypoint*>& out);
  /// Per cell of `level` with border <= r < rows - border, border <= c <
  /// columns - border, on the cells' strips; appends and returns out's size
  /// (0 without grid or level; no cell when the inner block is empty).
  int extractWithBorder(Frame* frame, int level, int border, int maxTotal, std::vector<Keypoint*>& out);
  /// Chooses a free block of cells away from where the points lie: their
  /// projected pixels (at their search level, moved to the standard level)
  /// are counted per cell of `level`; the block side is int(sqrt(M)) + 1 for
  /// the largest count M of cells one source keyframe claims; one of the
  /// three emptiest blocks that stay off the last row and column is picked
  /// at random and everything else masked. No point: nothing masked. No
  /// block fits: every cell masked. Does nothing without grid or level.
  void setMask(Frame* frame, int level, std::vector<Mappoint*>& points);
  /// Per free cell (value 0) on its strip; 0 without grid, level or free cell.
  int extractWithMask(Frame* frame, int level, int maxTotal, std::vector<Keypoint*>& out);
  /// Masks every cell outside the inner block and every cell holding a
  /// point's projected pixel (at its search level, moved to `level`).
  /// Does nothing without grid or level.
  void setMaskAndBoarder(Frame* frame, int level, int border, std::vector<Mappoint*>& points);
  /// Per free inner cell on its exact rectangle (no overlap); the budget
  /// divides by the free cells of the whole grid. 0 without grid, level or
  /// free cell.
  int extractWithBorderAndMask(Frame* frame, int level, int border, int maxTotal, std::vector<Keypoint*>& out);
  /// extractWithBorder on a single image, level 0; whether out is non-empty.
  bool extract(GrayImage* image, int border, int maxTotal, std::vector<Keypoint*>& out);
  /// Every cell's strip through FAST-12 at 12, level 0; whether out is non-empty.
  bool extract(GrayImage* image, int maxTotal, std::vector<Keypoint*>& out);

  /// Coarse to fine: corners of level `from` by `type`, each moved to the
  /// strongest absolute Harris response among the 3 x 3 neighbours of its
  /// scaled position on level `to` (score: response / 1000; (-1, -1) and 0
  /// without a neighbour inside the level); from == to keeps position and
  /// score. Keypoint i takes pool slot i; polarity and level are not
  /// written. Appends; false when from < to, a level is missing or there is
  /// no corner.
  bool extractByTopdownApproach(Frame* frame, DetectorType type, int fromLevel, int toLevel,
                                std::vector<Keypoint*>& out);
  /// The same with Harris corners.
  bool extractByTopdownApproach(Frame* frame, int fromLevel, int toLevel, std::vector<Keypoint*>& out);
  /// OAST-9-16 corners of the standard level, then filterWithGrid with 8
  /// columns and 6 rows.
  bool extractWithGridStrategy(Frame* frame, std::vector<Keypoint*>& out);
  /// Replaces keypoints by the best 150 / (rows x columns) + 1 of each cell
  /// of `level`, cells in index order; empty when the level is missing or the
  /// grid size is not positive. Points outside the cells count to the
  /// nearest border cell.
  void filterWithGrid(Frame* frame, int level, int columns, int rows, std::vector<Keypoint*>& keypoints);

  /// Marks (flag 1) every corner of level i that has a partner on level
  /// i + 1 and that partner: a corner of level i + 1 in row y', y' - 1 or
  /// y' + 1 (searched in that order, each in detection order) whose x is
  /// within 1 of x', where (x', y') is the corner scaled by the width ratio
  /// and rounded. Corners mapping within 1 pixel of the next level's border
  /// have no partner. Every flag is reset first.
  static void filterWithSuccessiveVisibility(std::vector<LevelCorners>& levels);

 private:
  bool hasGrid() const { return rows_ > 0 && columns_ > 0; }
  /// Pool slot `index`, or null beyond the pool.
  Keypoint* slot(size_t index);
  /// Runs the OAST (or FAST-12) detector on the rectangle and appends the
  /// cell's corners: all in detection order when at most budget, else the
  /// best budget; positions in layer pixels, the given level.
  void detectCell(const GrayImage& image, int x0, int y0, int width, int height, bool fast12, int budget,
                  int level, std::vector<Keypoint*>& out);
  /// detectCell on every cell with border <= r < rows - border and border <=
  /// c < columns - border (only the free ones with onlyFree), on its strip
  /// or, with exactCells, its exact rectangle.
  void detectCells(const GrayImage& image, int border, bool onlyFree, bool exactCells, bool fast12, int budget,
                   int level, std::vector<Keypoint*>& out);
  /// Cell index of a layer position for cells of cw x ch; clamped.
  int cellIndex(float x, float y, int cw, int ch) const;
  /// The cell of a point's projected pixel (at its search level) moved to
  /// `level`; false for a null point or a position that is not finite.
  bool projectedCell(const Mappoint* point, int level, int cw, int ch, int& cell) const;

  std::unique_ptr<Keypoint[]> pool_;  ///< POOL_SIZE keypoints, owned
  int32_t poolCursor_ = 0;            ///< next slot of the all-levels extraction
  std::vector<int32_t> cellCounts_;   ///< rows x columns, row-major; not 0 = masked
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  std::mt19937 random_;  ///< picks the mask block; seeded with Configuration::Global::RANDOM_SEED
};

}  // namespace orvexAR
