// The cloud client's Hessian sums, responses, candidates and gradients on
// levels of a photo, held against OpenCV's correlation with the same kernels.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "cloud/client/GradientDescriptor.h"
#include "cloud/client/HessianDetector.h"
#include "cloud/client/HessianKernels.h"
#include "cloud/client/ImgPyramid.h"
#include "tests/cloud/HessianSelectionReference.h"
#include "tests/support/TestData.h"

namespace orvexAR::cloudclient {
namespace {

// Copies row by row, since a cv::Mat may pad its rows while the Img is packed, with its width as
// the stride.
std::shared_ptr<Img> toImg(const cv::Mat& gray) {
  auto img = Img_Create_Y8(gray.cols, gray.rows);
  for (int y = 0; y < gray.rows; ++y) std::memcpy(img->data.get() + size_t(y) * gray.cols, gray.ptr(y), size_t(gray.cols));
  return img;
}

// Wraps the level's pixels without copying them, so the matrix is valid only while `img` lives.
cv::Mat view(const Img& img) {
  return cv::Mat(img.height, img.width, CV_8UC1, img.data.get());
}

// filter2D correlates and does not flip its kernel, so the weights go in as they stand.
cv::Mat kernelMat(const HessianKernel& k) {
  cv::Mat m(9, 9, CV_64F);
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 9; ++c) m.at<double>(r, c) = k.w[r][c];
  }
  return m;
}

/// Levels of the photo's query pyramid, by index.
std::vector<std::shared_ptr<Img>> photoLevels(const std::vector<int>& which) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  std::vector<std::shared_ptr<Img>> levels;
  if (photo.empty()) return levels;
  auto pyramid = ImgPyramid_Y8_Create(toImg(photo), photo.cols, 2, 40, 40);
  for (int i : which) levels.push_back(pyramid->levels->Get(i));
  return levels;
}

/// The three correlations, rounded from double precision.
struct Correlations {
  cv::Mat xx, yy, xy;
};

// filter2D makes up pixels beyond the image edge, so values closer to a border than 4 pixels, the
// radius of a 9 x 9 kernel, are no reference for the client's sums.
Correlations correlate(const Img& level) {
  Correlations c;
  cv::filter2D(view(level), c.xx, CV_64F, kernelMat(HESSIAN_DXX));
  cv::filter2D(view(level), c.yy, CV_64F, kernelMat(HESSIAN_DYY));
  cv::filter2D(view(level), c.xy, CV_64F, kernelMat(HESSIAN_DXY));
  return c;
}

// Rounds instead of truncating, so that a double such as 41.9999999 counts as 42. cv::Mat::at
// takes the row first, hence (y, x).
int32_t rounded(const cv::Mat& m, int x, int y) { return static_cast<int32_t>(std::lround(m.at<double>(y, x))); }

/// floor((Syy Sxx - Sxy^2) / 2^32) in 64 bits, written as a division.
int32_t floorResponse(int64_t xx, int64_t yy, int64_t xy) {
  const int64_t d = yy * xx - xy * xy;
  // C++ division truncates toward zero, so a negative d with a remainder needs one less: d = -1
  // gives q = 0 and the result -1, while d = -2^32 gives -1 exactly and stays.
  const int64_t q = d / (int64_t(1) << 32);
  return static_cast<int32_t>((d % (int64_t(1) << 32) != 0 && d < 0) ? q - 1 : q);
}

TEST(CloudHessianOpenCv, SumsAndResponsesEqualTheCorrelations) {
  for (const auto& level : photoLevels({1, 2, 5})) {
    const Correlations c = correlate(*level);
    std::vector<int32_t> response(size_t(level->width));
    std::vector<uint8_t> sign(size_t(level->width));
    for (int32_t y = 4; y < level->height - 4; ++y) {
      // With INT32_MIN passed here a response is expected at each pixel, negative ones included.
      // Output index 0 belongs to x = 4, hence the x - 4 below.
      neon_hessian_response_row(level->data.get(), level->width, y, 4, level->width - 4, INT32_MIN,
                                response.data(), sign.data());
      for (int32_t x = 4; x < level->width - 4; ++x) {
        const HessianSums s = neon_hessian_sums(level->data.get(), level->width, x, y);
        ASSERT_EQ(s.xx, rounded(c.xx, x, y)) << x << "," << y;
        ASSERT_EQ(s.yy, rounded(c.yy, x, y)) << x << "," << y;
        ASSERT_EQ(s.xy, rounded(c.xy, x, y)) << x << "," << y;
        ASSERT_EQ(response[size_t(x - 4)], floorResponse(s.xx, s.yy, s.xy)) << x << "," << y;
        ASSERT_EQ(sign[size_t(x - 4)], s.xx + s.yy >= 0 ? 1 : 0);
      }
    }
  }
}

using reference::Found;

TEST(CloudHessianOpenCv, CellSelectionMatchesABruteForceScan) {
  size_t total = 0;
  for (const auto& level : photoLevels({0, 3, 6})) {
    const Correlations c = correlate(*level);
    // The integer division can leave up to 3 columns and rows outside the cells: a width of 453
    // gives q = 113, so column 452 belongs to none.
    const int32_t q = level->width / 4, p = level->height / 4;
    for (int32_t i = 0; i < 4; ++i) {
      for (int32_t j = 0; j < 4; ++j) {
        const DoRect cell{j * q, i * p, q, p};
        // The reference gets its sums from OpenCV, so an error in the client's own sums cannot
        // slip into the expected list.
        const auto expected = reference::selectInCell(*level, cell, 1000, 4, [&](int32_t x, int32_t y) {
          return HessianSums{rounded(c.xx, x, y), rounded(c.yy, x, y), rounded(c.xy, x, y)};
        });
        auto list = std::make_shared<FeatureList>();
        HessianDetector4_FindFeatures_neon(level, 1.0f, std::make_shared<DoRect>(cell), 1000, 4, list);
        std::vector<Found> found;
        for (int32_t n = 0; n < list->count(); ++n) {
          found.emplace_back(list->Get(n)->x, list->Get(n)->y, list->Get(n)->flag);
        }
        ASSERT_EQ(found, expected) << level->width << " cell " << i << "," << j;
        total += found.size();
      }
    }
  }
  // Cells where both lists are empty also compare equal; this makes sure that real features were
  // compared.
  EXPECT_GT(total, 100u);
}

TEST(CloudGradientOpenCv, GradientsEqualTheCorrelationWithTheOperator) {
  // Product of the column (1, 2, 1) and the row (-1, -2, 0, 2, 1). The positive weights sum to 12,
  // so a gradient stays within 12 x 255 = 3060 and CV_16S does not saturate.
  const cv::Mat kx = (cv::Mat_<float>(3, 5) << -1, -2, 0, 2, 1, -2, -4, 0, 4, 2, -1, -2, 0, 2, 1);
  const cv::Mat ky = kx.t();
  for (const auto& level : photoLevels({0, 4})) {
    cv::Mat gx, gy;
    cv::filter2D(view(*level), gx, CV_16S, kx);
    cv::filter2D(view(*level), gy, CV_16S, ky);
    for (int32_t y = 2; y < level->height - 2; ++y) {
      for (int32_t x = 2; x < level->width - 2; ++x) {
        ASSERT_EQ(gradientX(*level, x, y), gx.at<int16_t>(y, x)) << x << "," << y;
        ASSERT_EQ(gradientY(*level, x, y), gy.at<int16_t>(y, x)) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace orvexAR::cloudclient
