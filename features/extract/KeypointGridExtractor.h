#pragma once
// KeypointGridExtractor: at most one new keypoint per grid cell of a frame's
// standard level, away from the cells where map points already lie. OAST-9-16
// corners of the whole level are rescored by the Shi-Tomasi measure and the
// best corner of each free cell is kept; on request, free cells without any
// corner get the strongest gradient point of the cell (an edge point,
// polarity 10, whose level and score fields carry its Sobel gx and gy).
//
// Calling order: setGrid (or clear) before every extraction, then addMask for
// each position to avoid, then extractByGridStrategy. The grid size, mask
// bits and mask positions persist until the next setGrid or clear.
//
// Ownership: the extractor owns a pool of POOL_SIZE keypoints; every
// extraction overwrites it from the first slot, stops handing out keypoints
// at the last slot, and its keypoints stay valid until the next extraction.
//
// Threading: no lock. Each owner (a mapper thread or the tracking thread)
// uses its own extractor from one thread.

#include "features/detect/CornerRecords.h"
#include "features/records/Keypoint.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvexAR {

class Frame;
class GrayImage;

class KeypointGridExtractor {
 public:
  /// Keypoints in the pool.
  static constexpr int POOL_SIZE = 5000;
  /// Grid of a new extractor.
  static constexpr int DEFAULT_ROWS = 12;
  static constexpr int DEFAULT_COLUMNS = 16;
  /// Polarity of an edge point from the gradient fallback.
  static constexpr int EDGE_POLARITY = 10;

  /// Allocates the pool and sets the 12 x 16 grid.
  KeypointGridExtractor();
  ~KeypointGridExtractor();
  KeypointGridExtractor(const KeypointGridExtractor&) = delete;
  KeypointGridExtractor& operator=(const KeypointGridExtractor&) = delete;

  /// Stores the size, resizes the cell lists and clears them. A zero or
  /// negative dimension is refused: false, grid unchanged.
  bool setGrid(int rows, int columns);
  int getRows() const { return rows_; }
  int getColumns() const { return columns_; }
  /// Every cell's best corner none, every mask bit off, no mask position.
  void clear();
  /// Masks the cell of standard-level pixel (x, y) at the next extraction.
  void addMask(int x, int y);

  /// On the standard level of W x H: cells of ceil(W / columns) x
  /// ceil(H / rows); the masked cells are those of the mask positions inside
  /// the level. Each corner is rescored by shiTomasiScore; each free cell
  /// keeps its best (the earlier on equal scores) as a keypoint with level =
  /// the standard index, cells in index order. With fallback, each free
  /// cell without a corner then gets its extractMaxGradient point, when it
  /// has one. Appends to out and returns its size; 0 (out untouched) when
  /// the level is missing or has no corner.
  int extractByGridStrategy(Frame* frame, std::vector<Keypoint*>& out, bool fallback);
  /// OAST-9-16 corners of the whole image, threshold 10, non-maximum
  /// suppression; *corners receives the array (caller frees it), null with
  /// 0 for a null image.
  int extract(GrayImage* image, xys** corners);
  /// Twice the smaller eigenvalue of the 8 x 8 gradient matrix around (x, y)
  /// (rows y - 4 .. y + 3, columns x - 4 .. x + 3), truncated: with a, b, c
  /// the sums of dx^2, dy^2, dx dy over 128 (truncated toward zero),
  /// (a + b) - floor(sqrt((a - b)^2 + 4 c^2)). 0 within 5 pixels of the
  /// border.
  int shiTomasiScore(GrayImage* image, int x, int y);
  /// The strongest Sobel gradient of the rectangle's interior, pixels
  /// x0 + 1 .. x1 - 2 and y0 + 1 .. y1 - 2 (rows outer, first maximum kept),
  /// of squared magnitude above 2500: keypoint (x, y) with polarity 10,
  /// level gx and score gy. Polarity -1 when no pixel exceeds 2500. The
  /// rectangle is clipped to the image; stride (the rows' distance, the
  /// image width for pyramid layers) must lie in 1 .. the image's stride,
  /// else nothing is read.
  Keypoint extractMaxGradient(GrayImage* image, int x0, int y0, int x1, int y1, int stride);

 private:
  struct Position {
    int x;
    int y;
  };

  std::unique_ptr<Keypoint[]> pool_;   ///< POOL_SIZE keypoints, owned
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  std::vector<const xys*> cellBest_;  ///< best corner per cell during one extraction
  std::vector<uint8_t> cellMasked_;   ///< 1 = excluded from the current extraction
  std::vector<Position> maskPositions_;  ///< standard-level pixels whose cells are masked
};

}  // namespace orvexAR
