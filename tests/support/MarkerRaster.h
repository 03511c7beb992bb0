#pragma once
// Square markers rasterised from their geometry: the 200-unit canvas with
// the 180-unit black square at 10, the white inner field (dark variant),
// nine discs of radius 18 and their quarter-wedge mouths, by supersampled
// membership of points around each pixel centre. Independent of any
// drawing library, so it can check identification and drawing alike.

#include <opencv2/core.hpp>

#include <array>

namespace orvexAR {
namespace test {

/// The canvas of marker `id` (0 .. 8191) as a side x side 8-bit image,
/// each pixel the mean of supersample^2 points (white 255, black 0).
cv::Mat rasterMarker(int id, int side, int supersample = 4);

/// Centres of the black square's corner pixels on a side x side canvas, in
/// the order top-left, top-right, bottom-right, bottom-left.
std::array<cv::Point2f, 4> markerSquareCorners(int side);

/// Mouth direction of cell j (0 .. 8) of the upright marker `id`, 0 up ..
/// 3 left, -1 for the plain disc of cell 7.
int markerCellDirection(int id, int j);

/// Pixel box around the disc of cell j on a side x side canvas; the boxes
/// of the nine cells do not overlap.
cv::Rect markerCellBox(int side, int j);

}  // namespace test
}  // namespace orvexAR
