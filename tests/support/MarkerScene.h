#pragma once
// Ground-truth fixture for square-marker detection: a square marker pasted
// with a white quiet zone into the middle of a photo lying on the plane
// z = 0, seen along a smooth camera path by the plane renderer (far to
// near, tilting, turning about the marker and rolling), with the image
// positions of the marker's outer corners in every frame.
//
// The marker is given as the image of its black square alone (any family:
// ours, or a peer's at the same size and quiet zone).

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "tests/support/PlaneRenderer.h"

namespace orvexAR::test {

/// What degrades the frames of a path.
enum class MarkerPathKind { Plain, Blur, Noise, Gradient, Occlusion };

/// Name of a kind ("plain", "blur", "noise", "gradient", "occlusion").
const char* markerPathKindName(MarkerPathKind kind);

struct MarkerPathFrame {
  cv::Mat image;  ///< 8-bit gray frame
  std::array<cv::Point2f, 4>
      corners;     ///< outer corners of the square: TL, TR, BR, BL of the marker
  float side = 0;  ///< mean side length in pixels
};

/// Our marker `id`'s black square (the 180 x 180 view of its drawing).
cv::Mat ourMarkerSquare(int id);

/// `frames` frames of the path at `size`: the marker image `square` pasted
/// into photo `photoName` (test data) with a quiet zone of 10 / 180 of its
/// side, the side running from about 25 px (first frame) to about 0.55 of
/// the frame height (last). The occlusion kind paints a bar over a sixth of
/// the marker's image near one side. Deterministic in `seed`.
std::vector<MarkerPathFrame> renderMarkerPath(const cv::Mat& square, const std::string& photoName,
                                              MarkerPathKind kind, int frames, cv::Size size,
                                              uint32_t seed);

}  // namespace orvexAR::test
