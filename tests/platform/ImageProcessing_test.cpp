// The platform's image-processing kernels against OpenCV: the integer
// kernels through filter2D (exact in 16 bits), the box sum through
// boxFilter, the vector-image forms through edge-replicating filters and
// area resizing; borders, strides and the timer's line.

#include "platform/image/ImageProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "foundation/Configuration.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

// Pixels are drawn row by row from the caller's generator, so a plane's contents depend on the
// seed and on what was drawn before it: adding a size ahead of another changes all later planes.
cv::Mat randomPlane(std::mt19937& rng, int width, int height) {
  cv::Mat m(height, width, CV_8U);
  std::uniform_int_distribution<int> d(0, 255);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) m.at<uint8_t>(y, x) = uint8_t(d(rng));
  return m;
}

/// Exact integer correlation with the 3 x 3 kernel (kernel[0] on the
/// upper-left neighbour), edges replicated.
cv::Mat integerSums(const cv::Mat& src, const std::array<float, 9>& kernel) {
  cv::Mat sums;
  // 16 bits hold each sum exactly: the largest magnitude in the table is the Gaussian's 16 * 255 =
  // 4080. cv::Mat wraps the weights without copying and takes a non-const pointer, hence the cast;
  // filter2D only reads them.
  cv::filter2D(src, sums, CV_16S, cv::Mat(3, 3, CV_32F, const_cast<float*>(kernel.data())),
               cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  return sums;
}

using Kernel = void (*)(int32_t, int32_t, int32_t, const uint8_t*, uint8_t*);

struct InteriorCase {
  const char* name;
  Kernel kernel;
  std::array<float, 9> weights;  // empty weights: the box sum
  int shift;                     // > 0: sum >> shift; 0: clamp; -1: sum / 9
};

// The Gaussian weights add up to 16, which the shift by 4 divides out. The other weighted kernels
// mix signs, so their sums leave 0..255 and are clamped: sharpen ranges from -4 * 255 = -1020 to 5
// * 255 = 1275. The box row's weights are never read, because its shift of -1 selects boxFilter.
const InteriorCase INTERIOR_CASES[] = {
    {"gaussian", &ImageProcessing::gaussian_3x3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 4},
    {"neon_gaussian", &ImageProcessing::neon_gaussian_3x3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 4},
    {"boxblur", &ImageProcessing::boxblur, {}, -1},
    {"edge1", &ImageProcessing::edgeDection1, {1, 0, -1, 0, 0, 0, -1, 0, 1}, 0},
    {"edge2", &ImageProcessing::edgeDection2, {0, 1, 0, 1, -4, 1, 0, 1, 0}, 0},
    {"edge3", &ImageProcessing::edgeDection3, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 0},
    {"sharpen", &ImageProcessing::sharpen, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 0},
};

TEST(ImageProcessing, InteriorKernelsMatchOpenCV) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  std::vector<cv::Mat> images = {test::loadTestImage("graf1.png")};
  // The interior widths are 1, 16, 39 and 639: a single pixel, one full block of 16, and widths
  // that leave a remainder for a kernel working in blocks of 8 or 16.
  for (const cv::Size s : {cv::Size(3, 3), cv::Size(18, 7), cv::Size(41, 23), cv::Size(641, 97)})
    images.push_back(randomPlane(rng, s.width, s.height));
  for (const cv::Mat& src : images) {
    ASSERT_FALSE(src.empty());
    // The kernels get src.cols as their stride, which is right only when no padding lies between
    // rows.
    ASSERT_TRUE(src.isContinuous());
    for (const InteriorCase& c : INTERIOR_CASES) {
      SCOPED_TRACE(testing::Message() << c.name << " " << src.cols << "x" << src.rows);
      cv::Mat sums;
      // The false turns normalising off, leaving the raw sum of nine pixels, at most 2295. The
      // default border mode is not replication, but border pixels are not compared with these
      // sums.
      if (c.shift == -1)
        cv::boxFilter(src, sums, CV_16S, cv::Size(3, 3), cv::Point(-1, -1), false);
      else
        sums = integerSums(src, c.weights);
      // The filler makes the border rule testable: the outermost rows and columns must still hold
      // 123 after the call.
      cv::Mat out(src.size(), CV_8U, cv::Scalar(123));
      c.kernel(src.cols, src.rows, src.cols, src.data, out.data);
      for (int y = 0; y < src.rows; ++y) {
        for (int x = 0; x < src.cols; ++x) {
          const bool border = x == 0 || y == 0 || x == src.cols - 1 || y == src.rows - 1;
          const int sum = sums.at<int16_t>(y, x);
          // Shift and division both round down here, since those sums are not negative: a box sum
          // of 2294 gives 254, not 255. The clamp case takes -7 to 0 and 300 to 255.
          const int expected = border        ? 123
                               : c.shift > 0 ? sum >> c.shift
                               : c.shift < 0 ? sum / 9
                                             : std::clamp(sum, 0, 255);
          ASSERT_EQ(out.at<uint8_t>(y, x), expected) << x << "," << y;
        }
      }
    }
  }
}

TEST(ImageProcessing, InteriorKernelsReadRowsStrideApart) {
  // A plane padded to a wider stride gives the bytes of the unpadded plane.
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  const cv::Mat src = randomPlane(rng, 37, 11);
  // Rows of 37 pixels now lie 48 bytes apart, with 255 in the gap, so a kernel that stepped by
  // width or read into the gap would give other bytes. The output plane has the same 48-byte rows,
  // because one stride argument serves both planes.
  cv::Mat padded(src.rows, src.cols + 11, CV_8U, cv::Scalar(255));
  src.copyTo(padded(cv::Rect(0, 0, src.cols, src.rows)));
  for (const InteriorCase& c : INTERIOR_CASES) {
    SCOPED_TRACE(c.name);
    // Both outputs start at zero, so the border pixels the kernels leave alone compare equal too.
    cv::Mat expected(src.size(), CV_8U, cv::Scalar(0));
    c.kernel(src.cols, src.rows, src.cols, src.data, expected.data);
    cv::Mat out(padded.size(), CV_8U, cv::Scalar(0));
    c.kernel(src.cols, src.rows, int32_t(padded.step), padded.data, out.data);
    // NORM_INF is the largest absolute difference, so 0.0 means that all bytes agree.
    EXPECT_EQ(cv::norm(out(cv::Rect(0, 0, src.cols, src.rows)), expected, cv::NORM_INF), 0.0);
  }
}

TEST(ImageProcessing, VectorImageSharpenWritesEveryPixel) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  // The two smallest sizes have no interior, so each of their results leans on replicated edges.
  // In the 1 x 1 image all neighbours equal the pixel p, and 5p - 4p gives p back.
  for (const cv::Size s : {cv::Size(1, 1), cv::Size(2, 3), cv::Size(19, 8), cv::Size(640, 48)}) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    const cv::Mat src = randomPlane(rng, s.width, s.height);
    const cv::Mat sums = integerSums(src, {0, -1, 0, -1, 5, -1, 0, -1, 0});
    cv::Mat expected;
    sums.convertTo(expected, CV_8U);  // saturating: the clamp to 0..255
    cv::Mat out(src.size(), CV_8U, cv::Scalar(0));
    ImageProcessing::vImage_sharpen(s.width, s.height, s.width, src.data, out.data);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
  }
}

TEST(ImageProcessing, VectorImageGaussianKeepsUniformImage) {
  // A weighted mean of equal pixels is that same value only if the weights are normalised and the
  // edges replicated. A zero border would pull the outer pixels below 201, and a pixel not written
  // would stay 0.
  const cv::Mat flat(6, 9, CV_8U, cv::Scalar(201));
  cv::Mat out(flat.size(), CV_8U, cv::Scalar(0));
  ImageProcessing::vImage_gaussian_3x3(9, 6, 9, flat.data, out.data);
  EXPECT_EQ(cv::norm(out, flat, cv::NORM_INF), 0.0);
}

TEST(ImageProcessing, HalfImageClosedForm) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (const cv::Size s : {cv::Size(2, 2), cv::Size(7, 5), cv::Size(640, 48)}) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    // The two strides differ from each other and from the widths, so swapping them or using a
    // width instead shows up. For 7 x 5 they are 10 and 8, and the result is 3 x 2: the odd last
    // column and row are dropped.
    const int stride = s.width + 3, destStride = s.width / 2 + 5;
    cv::Mat src = randomPlane(rng, stride, s.height);
    cv::Mat out(s.height / 2, destStride, CV_8U, cv::Scalar(77));
    ImageProcessing::halfImage(s.width, s.height, stride, destStride, src.data, out.data);
    for (int i = 0; i < out.rows; ++i) {
      for (int j = 0; j < destStride; ++j) {
        int expected = 77;  // past width / 2: not written
        // The mean of each 2 x 2 block is rounded down: 1, 1, 1 and 0 add up to 3, and 3 >> 2 is
        // 0. The bytes are promoted to int before adding, so four times 255 does not wrap.
        if (j < s.width / 2)
          expected = (src.at<uint8_t>(2 * i, 2 * j) + src.at<uint8_t>(2 * i, 2 * j + 1) +
                      src.at<uint8_t>(2 * i + 1, 2 * j) + src.at<uint8_t>(2 * i + 1, 2 * j + 1)) >>
                     2;
        ASSERT_EQ(out.at<uint8_t>(i, j), expected) << j << "," << i;
      }
    }
  }
}

TEST(ImageProcessing, VectorImageHalfIsAreaResize) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (const cv::Size s : {cv::Size(1, 4), cv::Size(2, 2), cv::Size(9, 7), cv::Size(640, 480)}) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    const cv::Mat src = randomPlane(rng, s.width, s.height);
    // The extra element is a guard byte holding 9. For the 1 x 4 image the half width is 0, so the
    // guard is the whole buffer and must survive.
    std::vector<uint8_t> out(size_t(s.width / 2) * (s.height / 2) + 1, 9);
    ImageProcessing::vImage_halfImage(s.width, s.height, s.width, s.width / 2, src.data,
                                      out.data());
    EXPECT_EQ(out.back(), 9);  // nothing past the half-size plane
    // cv::resize rejects an empty target size, so the zero-width case ends with the guard check.
    if (s.width / 2 == 0) continue;
    cv::Mat expected;
    cv::resize(src, expected, cv::Size(s.width / 2, s.height / 2), 0, 0, cv::INTER_AREA);
    const cv::Mat got(s.height / 2, s.width / 2, CV_8U, out.data());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
  }
}

TEST(ImageProcessing, TimeCheckRunsBlockAndLogsSeconds) {
  int runs = 0;
  testing::internal::CaptureStderr();
  ImageProcessing::timeCheck([&] { ++runs; });
  // With nothing to run, the timer must still write its line, since two are expected below.
  ImageProcessing::timeCheck({});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 1);
  double first = -1, second = -1;
  ASSERT_EQ(std::sscanf(log.c_str(), "executionTime = %lf\nexecutionTime = %lf\n", &first, &second),
            2)
      << log;
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 10.0);
  // sscanf lets a newline in the format match any run of white space, even none, so the line ends
  // are counted separately.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

}  // namespace
}  // namespace orvexAR
