#pragma once
// The degradations the tracking benchmarks apply to rendered gray frames:
// pixel noise, horizontal motion blur, a lighting gradient and a camera
// roll about the principal point (with the pose and points it moves).
// Each works in place on an 8-bit one-channel frame.

#include <cstdint>
#include <opencv2/core.hpp>

namespace orvexAR::bench {

/// Gaussian noise of `sigma` gray levels, drawn from a generator seeded
/// with `seed`.
void addNoise(cv::Mat& gray, double sigma, uint64_t seed);

/// A horizontal box blur `length` pixels long (odd).
void motionBlur(cv::Mat& gray, int length);

/// Light falling from 100 % at the right edge to `left` at the left edge.
void lightingGradient(cv::Mat& gray, float left);

/// The camera rolled by `degrees` about its axis: the image turned about
/// its centre (exact for a camera with equal focal lengths and the
/// principal point in the middle), new pixels `border`.
struct Roll {
  Roll(cv::Size size, double degrees);
  void apply(cv::Mat& gray, uint8_t border) const;
  /// Where image point `p` goes.
  cv::Point2f point(cv::Point2f p) const;
  /// The rotation taking the old camera frame to the rolled one.
  cv::Matx33d R;
  cv::Mat M;  ///< 2 x 3 image transform
  cv::Size size;
};

}  // namespace orvexAR::bench
