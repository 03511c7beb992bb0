/*
 * Wraps the apriltag C library in an owning struct, cuts a tag's black square out of its rendered
 * image, and scores detected corners whatever their order.
 */
#include "bench/support/MarkerPeers.h"

#include <apriltag/tag36h11.h>

#include <algorithm>
#include <cmath>

namespace orvexAR::bench {

AprilTag::AprilTag() : family(tag36h11_create()), detector(apriltag_detector_create()) {
  apriltag_detector_add_family(detector, family);
  detector->nthreads = 1;
}

AprilTag::~AprilTag() {
  // The detector goes first, since destroying it still touches its families.
  apriltag_detector_destroy(detector);
  tag36h11_destroy(family);
}

cv::Mat aprilSquare(int id) {
  AprilTag tag;
  image_u8_t* image = apriltag_to_image(tag.family, id);
  const cv::Mat full(image->height, image->width, CV_8UC1, image->buf, static_cast<size_t>(image->stride));
  const int border = (tag.family->total_width - tag.family->width_at_border) / 2;
  // The Mat only borrows image->buf, so the square is cloned before the image is freed.
  cv::Mat square =
      full(cv::Rect(border, border, tag.family->width_at_border, tag.family->width_at_border)).clone();
  image_u8_destroy(image);
  return square;
}

float cornerError(const std::array<cv::Point2f, 4>& found, const std::array<cv::Point2f, 4>& truth) {
  float best = 1e9f;
  for (int dir : {1, -1})
    for (int shift = 0; shift < 4; ++shift) {
      float worst = 0;
      for (int k = 0; k < 4; ++k) {
        // Wraps negative indices: shift 0, dir -1, k 1 gives -1, then 3.
        const cv::Point2f d =
            found[static_cast<size_t>(((shift + dir * k) % 4 + 4) % 4)] - truth[static_cast<size_t>(k)];
        worst = std::max(worst, std::hypot(d.x, d.y));
      }
      best = std::min(best, worst);
    }
  return best;
}

}  // namespace orvexAR::bench
