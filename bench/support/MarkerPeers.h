#pragma once
// What the marker benchmarks share about their peers: an apriltag 36h11
// detector on one thread, the black square of a family tag, and the corner
// error that ignores where and in which direction a side starts its corners.

#include <apriltag/apriltag.h>

#include <array>
#include <opencv2/core.hpp>

namespace orvexAR::bench {

/// The 36h11 family and a detector for it (one thread, default
/// decimation). Owns both; not copyable.
struct AprilTag {
  AprilTag();
  ~AprilTag();
  AprilTag(const AprilTag&) = delete;
  AprilTag& operator=(const AprilTag&) = delete;
  apriltag_family_t* family;
  apriltag_detector_t* detector;
};

/// The black square of 36h11 tag `id`: the family image without its white
/// border, one pixel per cell.
cv::Mat aprilSquare(int id);

/// Largest corner distance between `found` and `truth`, over the four
/// starting corners and both directions of `found`.
float cornerError(const std::array<cv::Point2f, 4>& found, const std::array<cv::Point2f, 4>& truth);

}  // namespace orvexAR::bench
