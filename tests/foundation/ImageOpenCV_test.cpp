// The image kernels and filters against OpenCV where both define the same
// numbers: normalised cross-correlation against matchTemplate, the Gaussian
// blur and the one-third downsampling against filter2D with the integer kernel
// into float sums (exact for these sizes), shifted like ours.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>

#include "foundation/Configuration.h"
#include "foundation/image/GrayImage.h"
#include "foundation/image/ImageKernels.h"
#include "platform/image/Convolution3x3.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

cv::Mat randomMat(std::mt19937& rng, int w, int h) {
  cv::Mat m(h, w, CV_8U);
  std::uniform_int_distribution<int> d(0, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = uint8_t(d(rng));
  return m;
}

// GrayImage gets two sizes and a pointer but no stride, so a Mat with gaps between its rows is
// packed into a clone first.
GrayImage toGray(const cv::Mat& m) {
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  return GrayImage(c.cols, c.rows, c.data, false);
}

// Wraps the pixels without copying them, so g must outlive the view. The Mat constructor takes a
// mutable pointer, hence the const_cast; the tests only read through it.
cv::Mat viewOf(const GrayImage& g) {
  return cv::Mat(g.getHeight(), g.getWidth(), CV_8U, const_cast<uint8_t*>(g.getData()));
}

// Integer 3 x 3 convolution by OpenCV: exact float sums, edges replicated.
cv::Mat filterSums(const cv::Mat& src, const int16_t k[9]) {
  cv::Mat kernel(3, 3, CV_32F);
  for (int i = 0; i < 9; ++i) kernel.at<float>(i / 3, i % 3) = k[i];
  cv::Mat sums;
  // Float output keeps negative and large sums that 8 bits would clip, and the point (-1, -1) puts
  // the anchor at the kernel's centre. filter2D does not flip the kernel, which makes no
  // difference for the symmetric ones used here.
  cv::filter2D(src, sums, CV_32F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  return sums;
}

// TM_CCOEFF_NORMED subtracts the means of template and block and divides by both deviations, so
// its scores are comparable with neon_NCC at the same offset. A 48 x 48 region has 41 x 41 = 1681
// offsets per trial.
TEST(ImageOpenCV, NccMatchesMatchTemplate) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  std::uniform_int_distribution<int> dx(0, photo.cols - 48), dy(0, photo.rows - 48);
  int compared = 0;
  for (int trial = 0; trial < 20; ++trial) {
    const int x0 = dx(rng), y0 = dy(rng);
    const cv::Mat region = photo(cv::Rect(x0, y0, 48, 48));
    // The clone packs the 64 template bytes, so that data[i] below runs through them without a
    // stride.
    const cv::Mat templ = photo(cv::Rect(dx(rng), dy(rng), 8, 8)).clone();
    int32_t sumT = 0, sumTT = 0;
    for (int i = 0; i < 64; ++i) {
      sumT += templ.data[i];
      sumTT += templ.data[i] * templ.data[i];
    }
    cv::Mat scores;
    cv::matchTemplate(region, templ, scores, cv::TM_CCOEFF_NORMED);
    for (int y = 0; y < scores.rows; ++y) {
      for (int x = 0; x < scores.cols; ++x) {
        // Skip nearly flat blocks, where both sides divide by almost nothing.
        const cv::Mat block = region(cv::Rect(x, y, 8, 8));
        cv::Scalar mean, dev;
        cv::meanStdDev(block, mean, dev);
        if (dev[0] < 2.0) continue;
        // The kernel reads the whole photo with the photo's row step, hence the region's origin is
        // added to x and y.
        const float ours =
            neon_NCC(templ.data, sumT, sumTT, photo.data, int32_t(photo.step), x0 + x, y0 + y);
        // Float tolerance: a few units in the last place of the largest term of
        // the numerator, relative to the denominator.
        double sumI = 0, sumII = 0, sumIT = 0;
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c) {
            const double v = block.at<uint8_t>(r, c);
            sumI += v;
            sumII += v * v;
            sumIT += v * templ.at<uint8_t>(r, c);
          }
        const double denominator =
            std::sqrt((sumTT - sumT * double(sumT) / 64) * (sumII - sumI * sumI / 64));
        // Example: sumIT = 1,000,000 over a denominator of 10,000 allows 8 x 1.19e-7 x 100 + 1e-5,
        // about 1.05e-4. Low contrast shrinks the denominator and widens the margin.
        const double tolerance =
            8 * std::numeric_limits<float>::epsilon() * sumIT / denominator + 1e-5;
        ASSERT_NEAR(ours, scores.at<float>(y, x), tolerance) << "at " << x0 + x << "," << y0 + y;
        ++compared;
      }
    }
  }
  // Of 20 x 1681 = 33,620 offsets more than 10,000 must survive the flatness skip; otherwise the
  // test could pass having compared next to nothing.
  EXPECT_GT(compared, 10000);
}

TEST(ImageOpenCV, GaussianBlurMatchesIntegerFilter) {
  static constexpr int16_t GAUSS[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  std::vector<cv::Mat> images = {test::loadTestImage("graf1.png")};
  // The sizes up to 2 x 2 consist entirely of border pixels: in 1 x 1 all nine samples replicate
  // v, and 16v >> 4 gives v back.
  for (const auto& s : {cv::Size(1, 1), cv::Size(2, 1), cv::Size(1, 5), cv::Size(2, 2),
                        cv::Size(3, 3), cv::Size(17, 9), cv::Size(641, 481)}) {
    images.push_back(randomMat(rng, s.width, s.height));
  }
  for (const cv::Mat& src : images) {
    ASSERT_FALSE(src.empty());
    SCOPED_TRACE(testing::Message() << src.cols << "x" << src.rows);
    const GrayImage gray = toGray(src);
    const auto blurred = GrayImage::makeGaussianImageN(&gray);
    const cv::Mat sums = filterSums(src, GAUSS);
    cv::Mat expected(src.size(), CV_8U);
    for (int y = 0; y < src.rows; ++y)
      for (int x = 0; x < src.cols; ++x)
        expected.at<uint8_t>(y, x) = uint8_t(int(sums.at<float>(y, x)) >> 4);
    // NORM_INF is the largest absolute difference, so 0.0 demands equality in every pixel, the
    // border included.
    EXPECT_EQ(cv::norm(viewOf(*blurred), expected, cv::NORM_INF), 0.0);
  }
}

TEST(ImageOpenCV, GaussianBlurValues) {
  const cv::Mat flat(7, 5, CV_8U, cv::Scalar(123));
  const GrayImage gray = toGray(flat);
  const auto same = GrayImage::makeGaussianImageN(&gray);
  EXPECT_EQ(cv::norm(viewOf(*same), flat, cv::NORM_INF), 0.0);
  cv::Mat dot = cv::Mat::zeros(5, 5, CV_8U);
  dot.at<uint8_t>(2, 2) = 160;
  const GrayImage g = toGray(dot);
  const auto blurred = GrayImage::makeGaussianImageN(&g);
  const cv::Mat out = viewOf(*blurred);
  const cv::Mat expected = (cv::Mat_<uint8_t>(3, 3) << 10, 20, 10, 20, 40, 20, 10, 20, 10);
  EXPECT_EQ(cv::norm(out(cv::Rect(1, 1, 3, 3)), expected, cv::NORM_INF), 0.0);
  // The outer ring must stay 0: the dot reaches only itself and its eight neighbours.
  EXPECT_EQ(cv::countNonZero(out), 9);
}

TEST(ImageOpenCV, ConvolutionTruncatesAndClamps) {
  // A kernel with negative weights and a divisor: sums are divided toward zero
  // and clamped to 0..255, edges replicated.
  static constexpr int16_t SHARPEN[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (int divisor : {1, 3}) {
    const cv::Mat src = randomMat(rng, 37, 21);
    cv::Mat out(src.size(), CV_8U);
    convolvePlanar8Extend3x3(src.data, src.cols, out.data, out.cols, src.cols, src.rows, SHARPEN,
                             divisor);
    const cv::Mat sums = filterSums(src, SHARPEN);
    for (int y = 0; y < src.rows; ++y)
      for (int x = 0; x < src.cols; ++x) {
        // Division comes before clamping: 600 / 3 = 200 is kept, while clamping first would give
        // 255 / 3 = 85. Sums can run from -4 x 255 = -1020 to 5 x 255 = 1275.
        const int v = int(sums.at<float>(y, x)) / divisor;
        ASSERT_EQ(out.at<uint8_t>(y, x), std::clamp(v, 0, 255)) << x << "," << y;
      }
  }
}

TEST(ImageOpenCV, OneThirdIsTheGaussianAtBlockCentres) {
  static constexpr int16_t GAUSS[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  photo = photo(cv::Rect(0, 0, 798, photo.rows)).clone();  // a width not a multiple of 48
  const GrayImage gray = toGray(photo);
  GrayImage third(photo.cols / 3, photo.rows / 3, nullptr, false);
  GrayImage::fillOneThirdImage(&third, &gray);
  const cv::Mat sums = filterSums(photo, GAUSS);
  // Output (x, y) is the sum around (3x + 1, 3y + 1). The last column, x = 265, is centred on 796
  // and reads up to 797, so no replicated edge enters.
  for (int y = 0; y < third.getHeight(); ++y)
    for (int x = 0; x < third.getWidth(); ++x)
      ASSERT_EQ(third.getData()[y * third.getWidth() + x],
                int(sums.at<float>(3 * y + 1, 3 * x + 1)) >> 4)
          << x << "," << y;
}

}  // namespace
}  // namespace orvexAR
