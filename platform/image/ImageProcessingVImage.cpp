// Vector-image forms of the image-processing kernels: the platform's 3 x 3
// convolution and its area scaler.

#include <opencv2/imgproc.hpp>

#include "platform/image/Convolution3x3.h"
#include "platform/image/ImageProcessing.h"
#include "platform/image/VImageFunction.h"

namespace orvexAR {

void ImageProcessing::vImage_gaussian_3x3(int32_t width, int32_t height, int32_t stride,
                                          const uint8_t* source, uint8_t* dest) {
  vImage_function::vImage_gaussian_3x3(width, stride, height, source, dest);
}

void ImageProcessing::vImage_sharpen(int32_t width, int32_t height, int32_t /*stride*/,
                                     const uint8_t* source, uint8_t* dest) {
  static constexpr int16_t SHARPEN_3X3[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  if (source == nullptr || dest == nullptr) return;
  // A divisor of 0 is read as 1 by the convolution.
  convolvePlanar8Extend3x3(source, width, dest, width, width, height, SHARPEN_3X3, 0);
}

void ImageProcessing::vImage_halfImage(int32_t width, int32_t height, int32_t /*stride*/,
                                       int32_t /*destStride*/, const uint8_t* source,
                                       uint8_t* dest) {
  if (source == nullptr || dest == nullptr || width / 2 < 1 || height / 2 < 1) return;
  const cv::Mat from(height, width, CV_8U, const_cast<uint8_t*>(source), size_t(width));
  cv::Mat to(height / 2, width / 2, CV_8U, dest, size_t(width / 2));
  cv::resize(from, to, to.size(), 0, 0, cv::INTER_AREA);
}

}  // namespace orvexAR
