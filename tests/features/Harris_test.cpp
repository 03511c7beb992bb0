/*
 * Compares the Harris corner detector with OpenCV, with sums worked out in double precision and
 * with a plain search for local maxima. harris_score turns an image into a response map and sets
 * the threshold, a fraction of the largest response, below which entries become 0; suppression
 * then turns that map into a list of corners. The tests follow the same path, so the threshold
 * returned with a map belongs to that map. Returned arrays are held in CornerArray, and a null
 * array is a legal result that some tests expect.
 */
#include "features/detect/Harris.h"

#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace orvexAR {
namespace {

// Window sums of the central-difference products around (x, y), by hand.
void windowSums(const cv::Mat& img, int x, int y, double& sxx, double& sxy, double& syy) {
  // The differences reach one pixel beyond the 3 x 3 window, so the sums read from x - 2 to x + 2
  // and from y - 2 to y + 2. Callers must stay two pixels inside the image, as at() is given no
  // range check here.
  sxx = sxy = syy = 0.0;
  for (int v = y - 1; v <= y + 1; ++v) {
    for (int u = x - 1; u <= x + 1; ++u) {
      const double dx = double(img.at<uchar>(v, u + 1)) - img.at<uchar>(v, u - 1);
      const double dy = double(img.at<uchar>(v + 1, u)) - img.at<uchar>(v - 1, u);
      sxx += dx * dx;
      sxy += dx * dy;
      syy += dy * dy;
    }
  }
}

// OpenCV's response with aperture 1 and block 3 is ours over (3 x 255)^4; it
// reflects at the border, so only pixels 2 .. size - 3 compare.
TEST(HarrisDetector, ResponseMapMatchesOpenCv) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  // The clone cuts the crop loose from the photo, so that OpenCV sees the same border as the
  // detector and not the photo's pixels around it.
  const cv::Mat img = photo(cv::Rect(100, 80, 211, 157)).clone();
  cv::Mat theirs;
  cv::cornerHarris(img, theirs, 3, 1, 0.04);
  // OpenCV scales both derivatives by 1 / (3 x 255), and the response is a product of four
  // derivatives, which gives the fourth power: 765^4, about 3.4e11.
  const double norm = std::pow(3.0 * 255.0, 4.0);
  for (float relative : {0.0f, 0.01f}) {
    SCOPED_TRACE(testing::Message() << "relative " << relative);
    float threshold = -1.0f;
    CornerArray<float> map(harris_score(img.data, img.cols, img.rows, int(img.step), 0.04f, relative, threshold));
    ASSERT_NE(map, nullptr);
    double largest = 0.0;
    for (int y = 2; y < img.rows - 2; ++y) {
      for (int x = 2; x < img.cols - 2; ++x) largest = std::max(largest, double(theirs.at<float>(y, x)) * norm);
    }
    // At relative 0 the product vanishes and only the absolute 1e-3 remains, so the threshold has
    // to be practically 0.
    EXPECT_NEAR(threshold, relative * largest, 1e-4 * relative * largest + 1e-3);
    int compared = 0;
    for (int y = 0; y < img.rows; ++y) {
      for (int x = 0; x < img.cols; ++x) {
        const float ours = map[size_t(y) * img.step + x];
        if (y < 2 || x < 2 || y > img.rows - 3 || x > img.cols - 3) {
          ASSERT_EQ(ours, 0.0f) << x << ", " << y;
          continue;
        }
        double sxx, sxy, syy;
        windowSums(img, x, y, sxx, sxy, syy);
        const double exact = sxx * syy - sxy * sxy - double(0.04f) * (sxx + syy) * (sxx + syy);
        const double cv = double(theirs.at<float>(y, x)) * norm;
        // Float rounding of terms as large as (Sxx + Syy)^2.
        const double tolerance = 1e-5 * (sxx + syy) * (sxx + syy) + 1e-3;
        EXPECT_NEAR(cv, exact, tolerance) << x << ", " << y;
        // A response within tolerance of the threshold may fall on either side through rounding,
        // so neither branch judges it. The count after the loops makes sure that enough pixels
        // were judged.
        if (exact < threshold - tolerance) {
          EXPECT_EQ(ours, 0.0f) << x << ", " << y;
        } else if (exact > threshold + tolerance) {
          EXPECT_NEAR(ours, exact, 1e-6 * std::fabs(exact) + 1e-3) << x << ", " << y;
          ++compared;
        }
      }
    }
    EXPECT_GT(compared, 500);
  }
}

// Converting a double beyond the int range is undefined, so large values, infinity included, stop
// at INT_MAX. Negative values need no clamp because only positive peaks are passed in.
int saturated(double v) { return v >= double(INT_MAX) ? INT_MAX : int(v); }

TEST(HarrisDetector, SuppressionKeepsStrictLocalMaxima) {
  const cv::Mat photo = test::loadTestImage("box.png");
  ASSERT_FALSE(photo.empty());
  const cv::Mat& img = photo;
  const int stride = int(img.step);
  float threshold = 0.0f;
  CornerArray<float> map(harris_score(img.data, img.cols, img.rows, stride, 0.04f, 0.01f, threshold));
  ASSERT_NE(map, nullptr);
  std::vector<xys> expected;
  for (int y = 2; y <= img.rows - 3; ++y) {
    for (int x = 2; x <= img.cols - 3; ++x) {
      const float r = map[size_t(y) * stride + x];
      bool peak = true;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // The comparison is strict, so two equal neighbours knock each other out: with 5 beside
          // 5, neither is a peak. It also rules out the zeroed areas, where 0 is not greater than
          // 0.
          if ((dx != 0 || dy != 0) && !(r > map[size_t(y + dy) * stride + x + dx])) peak = false;
        }
      }
      // The polarity field carries the response as a multiple of the threshold and the score field
      // the response itself. A response of 250 over a threshold of 100 gives polarity 2 and score
      // 250.
      if (peak) expected.push_back({x, y, saturated(r / threshold), saturated(r), 0});
    }
  }
  ASSERT_GT(expected.size(), 100u);
  int count = -1;
  CornerArray<xys> got(harris_detect_nonmax_with_score(img.data, img.cols, img.rows, stride, count));
  ASSERT_EQ(count, int(expected.size()));
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(got[i].x, expected[size_t(i)].x);
    ASSERT_EQ(got[i].y, expected[size_t(i)].y);
    EXPECT_EQ(got[i].polarity, expected[size_t(i)].polarity);
    EXPECT_EQ(got[i].score, expected[size_t(i)].score);
    EXPECT_GE(got[i].polarity, 1);
    // The threshold is 0.01 of the largest response, so the ratio runs from 1 for a corner just at
    // the threshold to 100 for the strongest.
    EXPECT_LE(got[i].polarity, 100);
    EXPECT_EQ(got[i].flag, 0);
  }
}

TEST(HarrisDetector, BlackWhiteCornerSaturatesTheScore) {
  // One white quadrant on black: R is about 3e10, beyond int32.
  cv::Mat img(24, 24, CV_8U, cv::Scalar(0));
  img(cv::Rect(12, 12, 12, 12)).setTo(255);
  float threshold = 0.0f;
  CornerArray<float> map(harris_score(img.data, 24, 24, 24, 0.04f, 0.01f, threshold));
  ASSERT_NE(map, nullptr);
  float peak = 0.0f;
  for (int i = 0; i < 24 * 24; ++i) peak = std::max(peak, map[i]);
  EXPECT_GT(peak, 1e10f);
  int count = -1;
  CornerArray<xys> got(harris_detect_nonmax_with_score(img.data, 24, 24, 24, count));
  ASSERT_GE(count, 1);
  bool saturated = false;
  for (int i = 0; i < count; ++i) {
    EXPECT_GE(got[i].score, 0);
    if (got[i].score == INT_MAX) {
      saturated = true;
      EXPECT_NEAR(got[i].polarity, 100, 1) << "the strongest response over its threshold";
      EXPECT_NEAR(got[i].x, 12, 1);
      EXPECT_NEAR(got[i].y, 12, 1);
    }
  }
  EXPECT_TRUE(saturated);
  // A zero relative threshold: R / 0 saturates too, no undefined conversion.
  CornerArray<float> open(harris_score(img.data, 24, 24, 24, 0.04f, 0.0f, threshold));
  EXPECT_EQ(threshold, 0.0f);
  // The suppression runs on a ready map here, with the threshold passed in. A positive response
  // over 0 is infinite and has to come out as INT_MAX.
  CornerArray<xys> peaks(harris_nonmax_suppression(open.get(), 24, 24, 24, threshold, count));
  ASSERT_GE(count, 1);
  EXPECT_EQ(peaks[0].polarity, INT_MAX);
}

TEST(HarrisDetector, UniformAndTinyImages) {
  const cv::Mat flat(30, 40, CV_8U, cv::Scalar(90));
  float threshold = -1.0f;
  CornerArray<float> map(harris_score(flat.data, 40, 30, 40, 0.04f, 0.01f, threshold));
  ASSERT_NE(map, nullptr);
  // Without gradients the largest response is 0, and so is the threshold. The map still comes
  // back, filled with zeros, whereas the corner list is null with a count of 0.
  EXPECT_EQ(threshold, 0.0f);
  for (int i = 0; i < 30 * 40; ++i) ASSERT_EQ(map[i], 0.0f);
  int count = -1;
  EXPECT_EQ(harris_detect_nonmax_with_score(flat.data, 40, 30, 40, count), nullptr);
  EXPECT_EQ(count, 0);
  // Under 5 x 5 nothing is computed; a bad buffer gives nothing at all.
  const cv::Mat tiny(4, 4, CV_8U, cv::Scalar(9));
  CornerArray<float> small(harris_score(tiny.data, 4, 4, 4, 0.04f, 0.01f, threshold));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(threshold, 0.0f);
  EXPECT_EQ(harris_score(nullptr, 4, 4, 4, 0.04f, 0.01f, threshold), nullptr);
  EXPECT_EQ(harris_score(tiny.data, 4, 4, 3, 0.04f, 0.01f, threshold), nullptr) << "stride below width";
}

TEST(HarrisDetector, SinglePixelResponseEqualsTheMap) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  const cv::Mat img = photo(cv::Rect(0, 0, 90, 70)).clone();
  const int stride = img.cols;
  float threshold = 0.0f;
  // The huge negative factor puts the threshold below all responses, so negative ones also stay in
  // the map and can be compared.
  CornerArray<float> map(harris_score(img.data, img.cols, img.rows, stride, 0.04f, -1e30f, threshold));
  // Offsets from the centre pixel to its 3 x 3 window, row by row. They depend on the stride and
  // must be rebuilt for an image with another one.
  const int window[9] = {-stride - 1, -stride, -stride + 1, -1, 0, 1, stride - 1, stride, stride + 1};
  for (int y = 2; y <= img.rows - 3; ++y) {
    for (int x = 2; x <= img.cols - 3; ++x) {
      ASSERT_EQ(harris_score(img.data, x, y, stride, window, 0.04f), map[size_t(y) * stride + x]) << x << ", " << y;
    }
  }
}

TEST(HarrisDetector, ScoreOrder) {
  // Only the fourth value, the score, decides, and the higher one comes first. Equal scores must
  // give false, as std::sort requires a strict order.
  EXPECT_TRUE(xys_comp({0, 0, 0, 5, 0}, {9, 9, 1, 4, 0}));
  EXPECT_FALSE(xys_comp({0, 0, 0, 4, 0}, {9, 9, 1, 4, 0}));
}

}  // namespace
}  // namespace orvexAR
