/*
 * Copies the image into a signed label buffer with a zero frame, scans it row by row for
 * background-to-region steps and follows a border from each one. The tracers search for the next
 * non-zero neighbour and leave the labelling and the index update to the NBD setters. Labels stay
 * non-zero, so they still count as region for later moves, but they no longer qualify as start
 * pixels.
 */
#include "markers/detect/FindContour.h"

#include "foundation/image/GrayImage.h"

namespace orvexAR {

namespace {

constexpr int8_t kRegion = 1;
constexpr int8_t kLabel = 2;

/// Index offset of the eight outer-border directions, clockwise from up.
int32_t outerStep(int32_t direction, int32_t width) {
  static constexpr int32_t dx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  static constexpr int32_t dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  return dy[direction] * width + dx[direction];
}

/// Index offset of the four hole-border directions, clockwise from up.
int32_t holeStep(int32_t direction, int32_t width) {
  static constexpr int32_t dx[4] = {0, 1, 0, -1};
  static constexpr int32_t dy[4] = {-1, 0, 1, 0};
  return dy[direction] * width + dx[direction];
}

Point2i imagePoint(int32_t index, int32_t width) {
  // Removes the one-pixel frame: with a padded width of 12, index 27 is column 3, row 2, which is
  // image point (2, 1).
  return Point2i{index % width - 1, index / width - 1};
}

/// The start-pixel rule of both tracers: an unvisited pixel whose right
/// neighbour is not background takes the positive label.
void labelStart(FindContour::Labels& labels, int32_t start) {
  int8_t* px = labels.pixels.data();
  // With background on the right the pixel stays unvisited here and is labelled when a move enters
  // it.
  if (px[start] == kRegion && px[start + 1] != 0) px[start] = kLabel;
}

}  // namespace

void FindContour::findContours(const GrayImage& image, std::vector<std::vector<Point2i>>* contours) {
  contours->clear();
  const int32_t w = image.getWidth(), h = image.getHeight();
  if (w <= 0 || h <= 0 || image.getData() == nullptr) return;
  Labels labels;
  // The frame lets the tracers read the neighbours of a region pixel without bounds tests, even at
  // the image edge.
  labels.width = w + 2;
  labels.height = h + 2;
  labels.pixels.assign(static_cast<size_t>(labels.width) * static_cast<size_t>(labels.height), 0);
  const uint8_t* src = image.getData();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = src + static_cast<size_t>(y) * static_cast<size_t>(image.getStride());
    int8_t* dst = labels.pixels.data() + static_cast<size_t>(y + 1) * static_cast<size_t>(labels.width) + 1;
    for (int32_t x = 0; x < w; ++x) dst[x] = row[x] != 0 ? kRegion : 0;
  }
  const int32_t total = labels.width * labels.height;
  for (int32_t i = 1; i < total; ++i) {
    // The test is for the unvisited value exactly, so a pixel labelled by an earlier trace does
    // not start another one.
    if (labels.pixels[static_cast<size_t>(i - 1)] == 0 && labels.pixels[static_cast<size_t>(i)] == kRegion) {
      std::vector<Point2i> border = traceOuterContour(labels, i);
      if (border.size() > MIN_BORDER_POINTS) contours->push_back(std::move(border));
    }
  }
}

void FindContour::setOuterNBD(Labels& labels, int32_t& index, int32_t direction) {
  index += outerStep(direction, labels.width);
  int8_t& px = labels.pixels[static_cast<size_t>(index)];
  const bool rightIsRegion = labels.pixels[static_cast<size_t>(index + 1)] != 0;
  // A negative label marks a border pixel passed on its right or lower side. A positive label may
  // still turn negative, but a negative one is left alone, so the result does not depend on a
  // later pass.
  switch (direction) {
    case 2:
    case 3:
      if (rightIsRegion) {
        if (px == kRegion) px = kLabel;
      } else if (px > 0) {
        px = -kLabel;
      }
      break;
    case 4:
    case 5:
      if (px > 0) px = -kLabel;
      break;
    default:
      if (px == kRegion) px = kLabel;
      break;
  }
}

std::vector<Point2i> FindContour::traceOuterContour(Labels& labels, int32_t start) {
  std::vector<Point2i> points;
  labelStart(labels, start);
  int32_t index = start;
  int32_t search = 2;
  int32_t firstMove = -1;
  // Every move enters a border pixel from one of its eight sides, so a
  // border is at most eight times the pixel count long.
  const size_t maxMoves = labels.pixels.size() * 8;
  for (size_t move = 0; move < maxMoves; ++move) {
    int32_t direction = -1;
    for (int32_t t = 0; t < 7; ++t) {
      // Seven directions are tried clockwise; at the start pixel these run from right round to up.
      const int32_t d = (search + t) % 8;
      if (labels.pixels[static_cast<size_t>(index + outerStep(d, labels.width))] != 0) {
        direction = d;
        break;
      }
    }
    if (direction < 0) break;
    setOuterNBD(labels, index, direction);
    // Turns back two steps from the move: after a move right (2) the search begins at up (0). The
    // way back, left (6), comes last, so a one-pixel-wide line can be retraced.
    search = (direction + 6) % 8;
    // The start is recorded on return, which makes it the last point of the border.
    if (index == start) {
      points.push_back(imagePoint(index, labels.width));
      break;
    }
    // Ends a loop that comes back to the first entered pixel without meeting the start, and does
    // not record that pixel twice.
    if (index == firstMove) break;
    if (firstMove < 0) firstMove = index;
    points.push_back(imagePoint(index, labels.width));
  }
  return points;
}

void FindContour::setHoleNBD(Labels& labels, int32_t& index, int32_t direction) {
  index += holeStep(direction, labels.width);
  int8_t& px = labels.pixels[static_cast<size_t>(index)];
  switch (direction) {
    case 1:
      if (labels.pixels[static_cast<size_t>(index + 1)] == 0) {
        if (px > 0) px = -kLabel;
      } else if (px == kRegion) {
        px = kLabel;
      }
      break;
    case 2:
      if (px > 0) px = -kLabel;
      break;
    default:
      if (px == kRegion) px = kLabel;
      break;
  }
}

void FindContour::traceHoleContour(Labels& labels, int32_t start) {
  labelStart(labels, start);
  int32_t index = start;
  int32_t search = 1;
  int32_t firstMove = -1;
  const size_t maxMoves = labels.pixels.size() * 4;
  for (size_t move = 0; move < maxMoves; ++move) {
    int32_t direction = -1;
    for (int32_t t = 0; t < 3; ++t) {
      // Tries the side clockwise of the last move, then straight ahead, then the other side. The
      // way back is not tried, so a dead end stops the trace.
      const int32_t d = (search - t + 4) % 4;
      if (labels.pixels[static_cast<size_t>(index + holeStep(d, labels.width))] != 0) {
        direction = d;
        break;
      }
    }
    if (direction < 0) break;
    setHoleNBD(labels, index, direction);
    search = (direction + 1) % 4;
    if (index == start || index == firstMove) break;
    if (firstMove < 0) firstMove = index;
  }
}

}  // namespace orvexAR
