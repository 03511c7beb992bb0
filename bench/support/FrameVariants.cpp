/*
 * Turns a clean gray frame into a degraded one, overwriting the caller's image with an 8-bit
 * result. The three pixel filters keep no state. Roll fixes its transform at construction, so the
 * warped image, the moved points and the camera rotation agree.
 */
#include "bench/support/FrameVariants.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace orvexAR::bench {

void addNoise(cv::Mat& gray, double sigma, uint64_t seed) {
  cv::Mat noise(gray.size(), CV_16SC1), sum;
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
  // Signed 16-bit sums can leave 0..255; converting back saturates, so 250 + 10 becomes 255.
  gray.convertTo(sum, CV_16SC1);
  sum += noise;
  sum.convertTo(gray, CV_8UC1);
}

void motionBlur(cv::Mat& gray, int length) {
  const cv::Mat kernel = cv::Mat::ones(1, length, CV_32F) / static_cast<float>(length);
  cv::filter2D(gray, gray, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
}

void lightingGradient(cv::Mat& gray, float left) {
  cv::Mat ramp(1, gray.cols, CV_32F);
  // Needs at least two columns. With left = 0.4 and 5 columns, column 2 gets 0.4 + 0.6 * 2 / 4 =
  // 0.7.
  for (int x = 0; x < gray.cols; ++x) ramp.at<float>(0, x) = left + (1.0f - left) * x / (gray.cols - 1);
  cv::Mat g;
  gray.convertTo(g, CV_32F);
  g = g.mul(cv::repeat(ramp, gray.rows, 1));
  g.convertTo(gray, CV_8UC1);
}

Roll::Roll(cv::Size frameSize, double degrees)
    : M(cv::getRotationMatrix2D(cv::Point2f(frameSize.width / 2.0f, frameSize.height / 2.0f), degrees, 1.0)),
      size(frameSize) {
  const double a = M.at<double>(0, 0), b = M.at<double>(0, 1);
  R = cv::Matx33d(a, b, 0, -b, a, 0, 0, 0, 1);
}

// warpAffine takes M as the source-to-target map, the same direction point() uses.
void Roll::apply(cv::Mat& gray, uint8_t border) const {
  cv::warpAffine(gray, gray, M, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(border));
}

cv::Point2f Roll::point(cv::Point2f p) const {
  const double x = p.x, y = p.y;
  return {static_cast<float>(M.at<double>(0, 0) * x + M.at<double>(0, 1) * y + M.at<double>(0, 2)),
          static_cast<float>(M.at<double>(1, 0) * x + M.at<double>(1, 1) * y + M.at<double>(1, 2))};
}

}  // namespace orvexAR::bench
