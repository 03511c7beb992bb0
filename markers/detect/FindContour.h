#pragma once
// Follows the outer borders of the regions of a 0/1 image (8-connected
// border following with signed border labels). Marker detection takes its
// contours from OpenCV; this follower is kept for 0/1 images of our own.
//
// Threading: holds no data; calls on different images may run concurrently.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "markers/detect/Point2i.h"

namespace orvexAR {

class GrayImage;

class FindContour {
 public:
  /// Borders longer than this many points are kept.
  static constexpr size_t MIN_BORDER_POINTS = 100;

  /// Fills `contours` with the outer borders of the regions of `image`
  /// (0 background, any other value region), in image coordinates, in the
  /// order their top-left transitions are met; borders of 100 points or
  /// fewer are dropped.
  void findContours(const GrayImage& image, std::vector<std::vector<Point2i>>* contours);

  /// The padded working copy: pixels 0 (background), 1 (unvisited region),
  /// +2 / -2 (border labels), width W = w + 2, a zero frame all round.
  struct Labels {
    std::vector<int8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
  };

  /// Follows the outer border from the padded index `start` (a 0-to-1
  /// transition), labelling the pixels it enters; returns its points in
  /// image coordinates (none for an isolated pixel).
  std::vector<Point2i> traceOuterContour(Labels& labels, int32_t start);
  /// Labels the pixel entered by an outer-border move in `direction`
  /// (0 up, 1 up-right, .. 7 up-left) and moves `index` there.
  void setOuterNBD(Labels& labels, int32_t& index, int32_t direction);
  /// Follows a hole border (4-connected) from `start`, labelling the pixels
  /// it enters; records no points.
  void traceHoleContour(Labels& labels, int32_t start);
  /// Labels the pixel entered by a hole-border move in `direction`
  /// (0 up, 1 right, 2 down, 3 left) and moves `index` there.
  void setHoleNBD(Labels& labels, int32_t& index, int32_t direction);
};

}  // namespace orvexAR
