// Marker drawings, marker maps and quadrilateral resampling of the poser.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "imagetarget/ImageTrainer.h"
#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "markers/pose/MarkerPoser.h"

namespace orvexAR {

namespace {

/// The black square inside the canvas: offset and side.
constexpr int kSquareOffset = 10;
// The square leaves a white border of 10 pixels on each side: 10 + 180 + 10 = 200, the canvas
// side.
constexpr int kSquareSide = 180;
/// Inner field of the ordinary variant, corners included (square coordinates).
constexpr int kFieldFirst = 23, kFieldLast = 158;
/// Disc radius and centres (square coordinates).
constexpr int kDiscRadius = 18;
// Neighbouring centres lie 45 apart, so discs of radius 18 stay separate, and their extent, 27 ..
// 153, stays inside the inner field.
constexpr int kCellCentres[3] = {45, 90, 135};
/// Identifiers from here on are the bright variant.
constexpr int kBrightOffset = 4096;
/// Trainer format of one byte per pixel.
constexpr int kGrayFormat = 5;

// Cells are numbered row by row from the top left: j = 5 gives column 2, row 1, hence the point
// (135, 90).
cv::Point cellCentre(int j) { return cv::Point(kCellCentres[j % 3], kCellCentres[j / 3]); }

/// The quarter wedge of digit d: screen angles 90 d - 135 .. 90 d - 45.
void drawMouth(cv::Mat& square, int cell, int digit, uchar colour) {
  // The angles are relative to the 90 degree rotation argument, and OpenCV swaps a start that
  // exceeds its end. Digit 0 thus covers -135 .. -45, which opens upwards because y points down;
  // digits 1, 2 and 3 open right, down and left.
  cv::ellipse(square, cellCentre(cell), cv::Size(kDiscRadius, kDiscRadius), 90.0,
              90.0 * digit - 135.0, 90.0 * digit - 225.0, cv::Scalar(colour), cv::FILLED,
              cv::LINE_8);
}

/// The check wedge of digit d, opposite to its own: 90 d + 45 .. 90 d + 135.
void drawCheckMouth(cv::Mat& square, int cell, int digit, uchar colour) {
  // Both limits are those of drawMouth plus 180 degrees, so digit 0 opens downwards here.
  cv::ellipse(square, cellCentre(cell), cv::Size(kDiscRadius, kDiscRadius), 90.0,
              90.0 * digit + 45.0, 90.0 * digit - 45.0, cv::Scalar(colour), cv::FILLED, cv::LINE_8);
}

}  // namespace

// Paints in layers, each over the last: white canvas, black square, inner field, discs, then
// mouths. Mouths must follow the discs they cut into.
bool MarkerPoser::generateRectifyMarkerFromID(GrayImage* image, int id) {
  // The null test stands first because the later operands dereference the image.
  if (image == nullptr || image->getData() == nullptr || image->getWidth() != MARKER_IMAGE_SIZE ||
      image->getHeight() != MARKER_IMAGE_SIZE || id < 0 || id > MAX_MARKER_ID) {
    logLine("marker image: needs a %d x %d image and an id in 0 .. %d (got %d x %d, id %d)",
            MARKER_IMAGE_SIZE, MARKER_IMAGE_SIZE, MAX_MARKER_ID, image ? image->getWidth() : 0,
            image ? image->getHeight() : 0, id);
    return false;
  }
  // This header wraps the caller's pixels without copying, so drawing writes straight into the
  // image; passing the stride keeps padded rows aligned.
  cv::Mat canvas(MARKER_IMAGE_SIZE, MARKER_IMAGE_SIZE, CV_8UC1, image->getData(),
                 static_cast<size_t>(image->getStride()));
  canvas.setTo(255);
  // A view into the canvas: later drawing uses square coordinates and is clipped to the square.
  cv::Mat square = canvas(cv::Rect(kSquareOffset, kSquareOffset, kSquareSide, kSquareSide));
  square.setTo(0);
  uchar disc = 0, mouth = 255;
  if (id >= kBrightOffset) {
    // Leaves 0 .. 4095 in both variants, so six base-4 digits suffice: 5000 is drawn with the
    // digits of 904.
    id -= kBrightOffset;
    disc = 255;
    mouth = 0;
  } else {
    cv::rectangle(square, cv::Point(kFieldFirst, kFieldFirst), cv::Point(kFieldLast, kFieldLast),
                  cv::Scalar(255), cv::FILLED, cv::LINE_8);
  }
  for (int j = 0; j < 9; ++j)
    cv::circle(square, cellCentre(j), kDiscRadius, cv::Scalar(disc), cv::FILLED, cv::LINE_8);
  int digits[6];
  // Most significant digit first: 1234 gives 1, 0, 3, 1, 0, 2 (1024 + 3 * 64 + 16 + 2).
  for (int i = 0, rest = id, l = 1024; i < 6; ++i, l /= 4) {
    digits[i] = rest / l;
    rest %= l;
    drawMouth(square, i, digits[i], mouth);
  }
  drawCheckMouth(square, 6, digits[0], mouth);
  drawCheckMouth(square, 8, digits[2], mouth);
  return true;
}

// Draws and trains anew on each call, even if the marker already has a map; poseOne calls it after
// a successful pose and ignores the result.
bool MarkerPoser::generate2DMap(std::shared_ptr<Marker> marker) {
  if (!marker) return false;
  auto drawing = std::make_unique<GrayImage>(MARKER_IMAGE_SIZE, MARKER_IMAGE_SIZE, nullptr, false);
  if (!generateRectifyMarkerFromID(drawing.get(), marker->id)) return false;
  const cv::Mat small(MARKER_IMAGE_SIZE, MARKER_IMAGE_SIZE, CV_8UC1, drawing->getData(),
                      static_cast<size_t>(drawing->getStride()));
  cv::Mat large;
  cv::resize(small, large, cv::Size(MAP_IMAGE_SIZE, MAP_IMAGE_SIZE), 0, 0, cv::INTER_AREA);
  Map* map = nullptr;
  // No stride is passed, so rows must be contiguous, as they are in a matrix freshly allocated by
  // resize.
  const bool trained = m_trainer->trainDirectly(large.data, MAP_IMAGE_SIZE, MAP_IMAGE_SIZE,
                                                kGrayFormat, false, &map);
  // The marker takes ownership of the raw pointer here; on failure its earlier map stays.
  if (trained && map != nullptr) marker->map.reset(map);
  return trained && map != nullptr;
}

bool MarkerPoser::generateRectifyMarkerFromImage(GrayImage* dst, GrayImage* src,
                                                 std::vector<Point2f> corners) {
  if (dst == nullptr || src == nullptr || dst->getData() == nullptr || src->getData() == nullptr ||
      corners.size() < 4 || src->getWidth() <= 0 || src->getHeight() <= 0)
    return false;
  const float maxX = static_cast<float>(src->getWidth() - 1),
              maxY = static_cast<float>(src->getHeight() - 1);
  // All four corners are checked before the first write to dst. The limits are inclusive: at width
  // 320, x = 319 passes and 319.5 fails.
  for (size_t i = 0; i < 4; ++i) {
    // Negated comparisons also reject NaN.
    if (!(corners[i].x >= 0.0f && corners[i].x <= maxX && corners[i].y >= 0.0f &&
          corners[i].y <= maxY)) {
      std::printf("roi fail\n");
      return false;
    }
  }
  const float x0 = corners[0].x, x1 = corners[1].x, x2 = corners[2].x, x3 = corners[3].x;
  const float y0 = corners[0].y, y1 = corners[1].y, y2 = corners[2].y, y3 = corners[3].y;
  const int32_t W = dst->getWidth(), H = dst->getHeight();
  const int32_t sw = src->getWidth(), sh = src->getHeight(), ss = src->getStride();
  const uint8_t* in = src->getData();
  for (int32_t j = 0; j < H; ++j) {
    const float fj = static_cast<float>(j);
    const float a = fj / static_cast<float>(H), b = fj / static_cast<float>(W);
    const float rowX = ((1 - b) * (x3 - x0) + b * (x2 - x1)) / static_cast<float>(H);
    const float rowY = ((1 - b) * (y3 - y0) + b * (y2 - y1)) / static_cast<float>(H);
    // Source step per output column, blended from the top edge (0 to 1) and bottom edge (3 to 2)
    // by row. With edges 100 and 60 wide and a 200 x 200 dst, row 100 has a = 0.5 and a step of
    // (50 + 30) / 200 = 0.4.
    const float colX = ((1 - a) * (x1 - x0) + a * (x2 - x3)) / static_cast<float>(W);
    const float colY = ((1 - a) * (y1 - y0) + a * (y2 - y3)) / static_cast<float>(W);
    uint8_t* out = dst->getData() + static_cast<size_t>(j) * static_cast<size_t>(dst->getStride());
    for (int32_t k = 0; k < W; ++k) {
      const float fk = static_cast<float>(k);
      // Positions may leave src on quadrilaterals that are no
      // parallelogram, and the block of the last column and row has no
      // right or lower neighbour: every read is clamped to the image.
      float x = x0 + fk * colX + fj * rowX;
      float y = y0 + fk * colY + fj * rowY;
      x = x > 0.0f ? std::min(x, maxX) : 0.0f;
      y = y > 0.0f ? std::min(y, maxY) : 0.0f;
      // After the clamp both values are non-negative, so truncation equals floor and the fractions
      // lie in [0, 1).
      const int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
      const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
      // At x = maxX the fraction is 0, so the repeated neighbour carries no weight.
      const int32_t ix1 = std::min(ix + 1, sw - 1), iy1 = std::min(iy + 1, sh - 1);
      const uint8_t* r0 = in + static_cast<size_t>(iy) * static_cast<size_t>(ss);
      const uint8_t* r1 = in + static_cast<size_t>(iy1) * static_cast<size_t>(ss);
      const float v =
          (1 - fy) * ((1 - fx) * r0[ix] + fx * r0[ix1]) + fy * ((1 - fx) * r1[ix] + fx * r1[ix1]);
      // The cast drops the fraction: neighbours 100, 200 above and 0, 40 below with fx = 0.25, fy
      // = 0.5 blend to 67.5 and store 67.
      out[k] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
  return true;
}

}  // namespace orvexAR
