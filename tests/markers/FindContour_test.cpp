/*
 * Checks the border follower against OpenCV's outer borders on drawn 0/1 images, then probes its
 * length limit, its empty results and its hole tracing directly. The comparisons go through a
 * shared helper that runs both tracers on one image, reduces each border to a set of pixels and
 * compares the sets. Start point, direction and the order of borders therefore do not matter
 * there, only which pixels are covered.
 */
#include "markers/detect/FindContour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <set>
#include <utility>
#include <vector>

#include "foundation/image/GrayImage.h"

namespace orvexAR {
namespace {

using PointSet = std::set<std::pair<int, int>>;

// Order and repeats are lost, so a border that passes a pixel twice counts it once.
PointSet setOf(const std::vector<Point2i>& points) {
  PointSet s;
  for (const Point2i& p : points) s.insert({p.x, p.y});
  return s;
}

/// The follower's borders and OpenCV's outer borders of the same 0/1 image.
void expectSameBorders(const cv::Mat& binary) {
  // Only the size and data pointer are handed over, so the matrix must be continuous, without row
  // padding.
  GrayImage image(binary.cols, binary.rows, binary.data, false);
  FindContour follower;
  std::vector<std::vector<Point2i>> ours;
  follower.findContours(image, &ours);
  std::vector<std::vector<cv::Point>> theirs;
  // Every border pixel is kept, uncompressed, so the point counts can be held against the
  // follower's limit.
  cv::findContours(binary.clone(), theirs, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  std::vector<PointSet> expected;
  for (const auto& c : theirs) {
    // The length test uses the traced list, before repeated pixels collapse in the set.
    if (c.size() <= FindContour::MIN_BORDER_POINTS) continue;
    PointSet s;
    for (const cv::Point& p : c) s.insert({p.x, p.y});
    expected.push_back(s);
  }
  ASSERT_EQ(ours.size(), expected.size());
  std::vector<PointSet> got;
  for (const auto& c : ours) got.push_back(setOf(c));
  // The two tracers may report the regions in different orders.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(FindContour, BordersOfConvexPolygonsAndDiscsMatchOpenCV) {
  const std::vector<std::vector<cv::Point>> polygons = {
      {{20, 20}, {120, 20}, {120, 90}, {20, 90}},
      {{150, 30}, {230, 60}, {210, 140}, {140, 120}},
      {{60, 150}, {110, 120}, {160, 180}, {100, 230}, {40, 210}},
  };
  cv::Mat binary = cv::Mat::zeros(240, 260, CV_8UC1);
  for (const auto& p : polygons) cv::fillConvexPoly(binary, p, cv::Scalar(1));
  cv::circle(binary, {205, 200}, 30, cv::Scalar(1), cv::FILLED);
  expectSameBorders(binary);

  // Regions touching the image edges.
  cv::Mat edge = cv::Mat::zeros(120, 140, CV_8UC1);
  // Both corners are inclusive: 61 x 51 pixels, a border of 2 * (61 + 51) - 4 = 220 points, well
  // over the limit.
  cv::rectangle(edge, {0, 0}, {60, 50}, cv::Scalar(1), cv::FILLED);
  cv::circle(edge, {139, 119}, 45, cv::Scalar(1), cv::FILLED);
  expectSameBorders(edge);
}

TEST(FindContour, BordersOfOneHundredPointsAreDroppedAndOfOneHundredOneKept) {
  // Slanted quadrilaterals of growing size until OpenCV's border of one has
  // 100 points and of another 101.
  bool saw100 = false, saw101 = false;
  // The border has about 2a + 50 + c points, so a = 22 gives 100 at c = 6 and 101 at c = 7.
  for (int a = 20; a < 34 && !(saw100 && saw101); ++a) {
    for (int c = 1; c < 8 && !(saw100 && saw101); ++c) {
      cv::Mat binary = cv::Mat::zeros(70, 70, CV_8UC1);
      const std::vector<cv::Point> quad = {{10, 10}, {10 + a, 10}, {10 + a, 35}, {10, 35 + c}};
      cv::fillConvexPoly(binary, quad, cv::Scalar(1));
      std::vector<std::vector<cv::Point>> theirs;
      cv::findContours(binary.clone(), theirs, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
      ASSERT_EQ(theirs.size(), 1u);
      const size_t n = theirs[0].size();
      if (n != 100 && n != 101) continue;
      GrayImage image(binary.cols, binary.rows, binary.data, false);
      std::vector<std::vector<Point2i>> ours;
      FindContour().findContours(image, &ours);
      if (n == 100) {
        saw100 = true;
        EXPECT_TRUE(ours.empty()) << "a = " << a << ", c = " << c;
      } else {
        saw101 = true;
        ASSERT_EQ(ours.size(), 1u) << "a = " << a << ", c = " << c;
        EXPECT_EQ(ours[0].size(), 101u);
      }
    }
  }
  // Without this the test would pass even if no quadrilateral hit either length.
  EXPECT_TRUE(saw100 && saw101);
}

TEST(FindContour, EmptyAndIsolatedPixelImagesGiveNoBorders) {
  // Starts non-empty to show that an empty image clears old results.
  std::vector<std::vector<Point2i>> contours{{{1, 1}}};
  FindContour().findContours(GrayImage(), &contours);
  EXPECT_TRUE(contours.empty());
  cv::Mat binary = cv::Mat::zeros(8, 8, CV_8UC1);
  binary.at<uchar>(3, 3) = 1;
  binary.at<uchar>(0, 7) = 1;
  GrayImage image(binary.cols, binary.rows, binary.data, false);
  FindContour().findContours(image, &contours);
  EXPECT_TRUE(contours.empty());
}

TEST(FindContour, HoleTracerLabelsAndStops) {
  // A ring: the hole tracer runs around its inner border and ends.
  cv::Mat binary = cv::Mat::zeros(20, 20, CV_8UC1);
  cv::rectangle(binary, cv::Rect(3, 3, 12, 12), cv::Scalar(1), cv::FILLED);
  cv::rectangle(binary, cv::Rect(7, 7, 4, 4), cv::Scalar(0), cv::FILLED);
  FindContour::Labels labels;
  // The 20 x 20 image gets a one-pixel margin of zeros, hence 22 and the + 1 offsets below.
  labels.width = 22;
  labels.height = 22;
  labels.pixels.assign(22 * 22, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) labels.pixels[static_cast<size_t>((y + 1) * 22 + x + 1)] = binary.at<uchar>(y, x);
  // The hole covers x and y from 7 to 10, so x = 11 is a ring pixel; the index is 8 * 22 + 12 =
  // 188.
  const int32_t start = (7 + 1) * 22 + (11 + 1);  // right of the hole's top row
  FindContour().traceHoleContour(labels, start);
  EXPECT_NE(labels.pixels[static_cast<size_t>(start)], 1);
  for (int8_t v : labels.pixels) EXPECT_TRUE(v == 0 || v == 1 || v == 2 || v == -2);
}

}  // namespace
}  // namespace orvexAR
