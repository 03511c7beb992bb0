/*
 * Turns the corners of a frame's standard level into keypoints spread over a grid, at most one
 * corner for each unmasked cell. Control runs from detection through mask lookup and Shi-Tomasi
 * rescoring to a maximum per cell and then, on request, to a gradient search in the cells left
 * empty. The calls share the cell arrays: setGrid sizes them, addMask only queues positions, and
 * the extraction turns those into mask bits that last until the next clear. The returned pointers
 * lead into the extractor's own pool.
 */
#include "features/extract/KeypointGridExtractor.h"

#include "features/detect/Agast.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvexAR {

namespace {

// OAST-9-16 threshold of the whole-level detection.
constexpr int kOastThreshold = 10;
// Shi-Tomasi: border margin, window (rows and columns -4 .. +3), sum divisor.
constexpr int kShiTomasiMargin = 5;
// The central differences read one pixel beyond the window on each side, so columns x - 5 to x + 4
// are touched. The margin of 5 has to grow with the window.
constexpr int kWindowBefore = 4;
constexpr int kWindowAfter = 3;
constexpr int64_t kSumDivisor = 128;
// Squared Sobel magnitude an edge point must exceed (a magnitude of 50).
constexpr int kMinSquaredGradient = 2500;

// Cell side covering `size` pixels with `count` cells.
int coveringCell(int size, int count) { return size / count + (size % count != 0 ? 1 : 0); }

}  // namespace

KeypointGridExtractor::KeypointGridExtractor() : pool_(new Keypoint[POOL_SIZE]) {
  setGrid(DEFAULT_ROWS, DEFAULT_COLUMNS);
}

KeypointGridExtractor::~KeypointGridExtractor() = default;

// Resizing keeps old entries, so clear has to follow to reset them all. It also drops queued mask
// positions, which is why addMask must come after setGrid.
bool KeypointGridExtractor::setGrid(int rows, int columns) {
  if (rows <= 0 || columns <= 0) return false;
  rows_ = rows;
  columns_ = columns;
  const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  cellBest_.resize(cells);
  cellMasked_.resize(cells);
  clear();
  return true;
}

void KeypointGridExtractor::clear() {
  std::fill(cellBest_.begin(), cellBest_.end(), nullptr);
  std::fill(cellMasked_.begin(), cellMasked_.end(), 0);
  maskPositions_.clear();
}

void KeypointGridExtractor::addMask(int x, int y) { maskPositions_.push_back({x, y}); }

int KeypointGridExtractor::extract(GrayImage* image, xys** corners) {
  *corners = nullptr;
  if (image == nullptr || image->getData() == nullptr) return 0;
  int count = 0;
  *corners = afd(image->getData(), image->getWidth(), image->getHeight(), image->getStride(), kOastThreshold, true,
                 OAST_9_16, count);
  return count;
}

int KeypointGridExtractor::shiTomasiScore(GrayImage* image, int x, int y) {
  if (image == nullptr || image->getData() == nullptr) return 0;
  if (!image->isPointInsideImage(float(x), float(y), float(kShiTomasiMargin))) return 0;
  const int stride = image->getStride();
  const uint8_t* data = image->getData();
  int64_t sxx = 0;
  int64_t syy = 0;
  int64_t sxy = 0;
  for (int r = y - kWindowBefore; r <= y + kWindowAfter; ++r) {
    const uint8_t* p = data + static_cast<long>(r) * stride;
    for (int c = x - kWindowBefore; c <= x + kWindowAfter; ++c) {
      const int dx = int(p[c + 1]) - int(p[c - 1]);
      const int dy = int(p[c + stride]) - int(p[c - stride]);
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
    }
  }
  // With sxx = 12800, syy = 3200 and sxy = 0, a is 100 and b is 25. The discriminant is 75
  // squared, and the result 125 - 75 = 50 is twice the smaller value, 25.
  const int64_t a = sxx / kSumDivisor;
  const int64_t b = syy / kSumDivisor;
  const int64_t c = sxy / kSumDivisor;
  // (a + b)^2 - 4 (a b - c^2) = (a - b)^2 + 4 c^2, at most about 5e9: exact
  // in double, whose correctly rounded sqrt truncates to the integer root.
  const int64_t discriminant = (a - b) * (a - b) + 4 * c * c;
  return int((a + b) - int64_t(std::sqrt(double(discriminant))));
}

Keypoint KeypointGridExtractor::extractMaxGradient(GrayImage* image, int x0, int y0, int x1, int y1, int stride) {
  Keypoint best;
  best.polarity = -1;
  // A stride up to the image's own keeps the row addresses below within the pixel data.
  if (image == nullptr || image->getData() == nullptr || stride < 1 || stride > image->getStride()) return best;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image->getWidth());
  y1 = std::min(y1, image->getHeight());
  const uint8_t* data = image->getData();
  // Starting at the limit lets one strict comparison test both the limit and the maximum so far:
  // gx = 30, gy = 40 gives exactly 2500 and is not taken.
  int bestSquared = kMinSquaredGradient;
  // The Sobel mask needs a neighbour on each side. For y0 = 0 and y1 = 40 the rows 1 to 38 are
  // scanned, so the mask never reads outside the rectangle.
  for (int y = y0 + 1; y <= y1 - 2; ++y) {
    const uint8_t* up = data + static_cast<long>(y - 1) * stride;
    const uint8_t* row = up + stride;
    const uint8_t* down = row + stride;
    for (int x = x0 + 1; x <= x1 - 2; ++x) {
      const int gx = (int(up[x + 1]) + int(down[x + 1]) - int(up[x - 1]) - int(down[x - 1])) +
                     2 * (int(row[x + 1]) - int(row[x - 1]));
      const int gy = (int(down[x - 1]) + int(down[x + 1]) - int(up[x - 1]) - int(up[x + 1])) +
                     2 * (int(down[x]) - int(up[x]));
      const int squared = gx * gx + gy * gy;
      if (squared > bestSquared) {
        bestSquared = squared;
        best.x = x;
        best.y = y;
        best.polarity = EDGE_POLARITY;
        best.level = gx;
        best.score = gy;
      }
    }
  }
  return best;
}

int KeypointGridExtractor::extractByGridStrategy(Frame* frame, std::vector<Keypoint*>& out, bool fallback) {
  if (frame == nullptr) return 0;
  const int standard = frame->getStandardLayerCount();
  GrayImage* layer = frame->getLayer(standard);
  if (layer == nullptr) return 0;
  const int w = layer->getWidth();
  const int h = layer->getHeight();
  // Rounding up keeps the cell index in range: 650 pixels in 16 columns give 41 per cell, and the
  // last pixel, 649, falls in column 15.
  const int cw = coveringCell(w, columns_);
  const int ch = coveringCell(h, rows_);

  xys* found = nullptr;
  const int count = extract(layer, &found);
  CornerArray<xys> corners(found);
  // A level without corners ends here, so the gradient fallback does not run for it either.
  if (count == 0) return 0;

  std::fill(cellBest_.begin(), cellBest_.end(), nullptr);
  for (const Position& p : maskPositions_) {
    if (p.x < 0 || p.x >= w || p.y < 0 || p.y >= h) continue;
    cellMasked_[size_t(p.y / ch) * size_t(columns_) + size_t(p.x / cw)] = 1;
  }
  for (int i = 0; i < count; ++i) {
    xys& c = corners[i];
    // The score is replaced in place, because cellBest_ points at these records and later
    // comparisons read it there. A corner near the border scores 0 but can still take an empty
    // cell, which then gets no fallback.
    c.score = shiTomasiScore(layer, c.x, c.y);
    if (c.x < 0 || c.x >= w || c.y < 0 || c.y >= h) continue;
    const size_t cell = size_t(c.y / ch) * size_t(columns_) + size_t(c.x / cw);
    if (cellMasked_[cell] != 0) continue;
    if (cellBest_[cell] == nullptr || cellBest_[cell]->score < c.score) cellBest_[cell] = &c;
  }
  for (const xys* best : cellBest_) {
    if (best == nullptr) continue;
    // The size of out is also the next pool slot, so entries the caller passes in shift the start
    // and shorten the room left.
    if (out.size() >= size_t(POOL_SIZE)) break;
    Keypoint& k = pool_[out.size()];
    k = *best;
    k.level = standard;
    out.push_back(&k);
  }
  if (fallback) {
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns_; ++c) {
        const size_t cell = size_t(r) * size_t(columns_) + size_t(c);
        if (cellMasked_[cell] != 0 || cellBest_[cell] != nullptr) continue;
        // This leaves only the inner loop; later rows stop here as well, since out does not
        // shrink.
        if (out.size() >= size_t(POOL_SIZE)) break;
        const int x0 = c * cw;
        const int y0 = r * ch;
        // Rounded-up cells can start beyond the image: at width 33 with 16 columns, cell 11 starts
        // at 33. Its clipped rectangle is empty and yields polarity -1.
        const Keypoint edge =
            extractMaxGradient(layer, x0, y0, std::min(x0 + cw, w), std::min(y0 + ch, h), layer->getStride());
        if (edge.polarity == -1) continue;
        Keypoint& k = pool_[out.size()];
        k = edge;
        out.push_back(&k);
      }
    }
  }
  // The entries point into the local corner array, so they must not outlive this call.
  std::fill(cellBest_.begin(), cellBest_.end(), nullptr);
  return int(out.size());
}

}  // namespace orvexAR
