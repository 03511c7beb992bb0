/*
 * Checks how closed pixel contours are reduced to the four corners of a quadrilateral. Contours
 * are either traced by OpenCV around a filled polygon or written out point by point, then passed
 * to approxPolyDouglasPeuckerSquare, whose corners are compared with the known vertices. The
 * approximator keeps state between calls: setLine prepares perpendicularDistance, and
 * approxPolyDouglasPeuckerSquare replaces the threshold with one derived from the contour's
 * extent.
 */
#include "markers/detect/ApproxPolyDouglasPeucker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace orvexAR {
namespace {

/// Every contour (list mode, every border point) of the filled polygon.
std::vector<std::vector<Point2i>> filledPolygonContours(const std::vector<cv::Point>& polygon,
                                                        int size = 400) {
  cv::Mat image = cv::Mat::zeros(size, size, CV_8UC1);
  cv::fillConvexPoly(image, polygon, cv::Scalar(255));
  std::vector<std::vector<cv::Point>> found;
  // CHAIN_APPROX_NONE keeps each border pixel, so rotating by a fraction of the size can start the
  // contour in the middle of a side and not just at a vertex.
  cv::findContours(image, found, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  std::vector<std::vector<Point2i>> contours;
  for (const auto& c : found) {
    std::vector<Point2i> points;
    for (const cv::Point& p : c) points.push_back(Point2i{p.x, p.y});
    contours.push_back(points);
  }
  return contours;
}

/// The contour rotated to start `shift` points later.
std::vector<Point2i> rotated(const std::vector<Point2i>& contour, size_t shift) {
  // The shift must not exceed the contour's size. {a, b, c, d} with shift 1 becomes {b, c, d, a}:
  // the closed outline is the same, only its start differs.
  std::vector<Point2i> out(contour.begin() + static_cast<long>(shift), contour.end());
  out.insert(out.end(), contour.begin(), contour.begin() + static_cast<long>(shift));
  return out;
}

/// Each polygon vertex has a corner within `tolerance` pixels, and the
/// corners keep the polygon's cyclic order.
void expectCornersAt(const std::vector<Point2f>& corners, const std::vector<cv::Point>& polygon,
                     float tolerance) {
  ASSERT_EQ(corners.size(), polygon.size());
  std::vector<size_t> match;
  for (const Point2f& c : corners) {
    size_t best = 0;
    float bestDistance = 1e9f;
    for (size_t k = 0; k < polygon.size(); ++k) {
      const float d = std::hypot(c.x - static_cast<float>(polygon[k].x), c.y - static_cast<float>(polygon[k].y));
      if (d < bestDistance) {
        bestDistance = d;
        best = k;
      }
    }
    EXPECT_LE(bestDistance, tolerance) << "corner (" << c.x << ", " << c.y << ")";
    match.push_back(best);
  }
  for (size_t k = 1; k < match.size(); ++k) {
    // The size is added before subtracting to keep the unsigned value from wrapping. With four
    // vertices, going from 3 to 0 gives (0 + 4 - 3) % 4 = 1 and going from 0 to 3 gives 3, so
    // either direction of travel passes. The same vertex twice in a row gives 0 and fails.
    const size_t step = (match[k] + polygon.size() - match[k - 1]) % polygon.size();
    EXPECT_TRUE(step == 1 || step == polygon.size() - 1) << "corners out of order";
  }
}

// Sides steeper than about 1 in 4 off the axes: along a flatter staircase the
// farthest point of a run is a matter of a pixel's rounding.
TEST(ApproxPolyDouglasPeucker, FilledQuadrilateralsGiveTheirVerticesFromAnyStart) {
  const std::vector<std::vector<cv::Point>> quads = {
      {{50, 50}, {300, 50}, {300, 300}, {50, 300}},
      {{120, 40}, {360, 140}, {260, 370}, {30, 250}},
      {{80, 120}, {330, 40}, {350, 320}, {40, 260}},
      {{200, 30}, {370, 200}, {200, 370}, {30, 200}},
  };
  ApproxPolyDouglasPeucker approx;
  for (const auto& quad : quads) {
    const auto contours = filledPolygonContours(quad);
    ASSERT_EQ(contours.size(), 1u);
    const auto& contour = contours[0];
    for (size_t shift : {size_t(0), contour.size() / 8, contour.size() / 3, contour.size() * 5 / 8}) {
      SCOPED_TRACE(::testing::Message() << "quad " << quad[0] << " shift " << shift);
      std::vector<Point2f> corners;
      ASSERT_TRUE(approx.approxPolyDouglasPeuckerSquare(rotated(contour, shift), &corners));
      expectCornersAt(corners, quad, 1.5f);
    }
  }
}

TEST(ApproxPolyDouglasPeucker, SquareFromACornerListsCornersThenFarCornerThenStart) {
  // A 101 x 101 square traced clockwise from its top-left corner.
  std::vector<Point2i> contour;
  // Each side leaves out its end point, which the next side adds, so no corner is doubled and the
  // corners have indices 0, 100, 200 and 300.
  for (int x = 0; x < 100; ++x) contour.push_back({x, 0});
  for (int y = 0; y < 100; ++y) contour.push_back({100, y});
  for (int x = 100; x > 0; --x) contour.push_back({x, 100});
  for (int y = 100; y > 0; --y) contour.push_back({0, y});
  ApproxPolyDouglasPeucker approx;
  std::vector<int32_t> indices;
  approx.setThreshold(10.0f);
  // Each call appends its split points and then its end index, but not its start. From 0 to 200
  // the chord is the diagonal; (100, 0) lies 70.7 from it, over the threshold of 10, so 100 and
  // 200 are added. The second call runs past the last point round to index 0 and adds 300 and 0.
  approx.douglasPeucker(contour, 0, 200, indices);
  approx.douglasPeucker(contour, 200, 0, indices);
  EXPECT_EQ(indices, (std::vector<int32_t>{100, 200, 300, 0}));
  std::vector<Point2f> corners;
  ASSERT_TRUE(approx.approxPolyDouglasPeuckerSquare(contour, &corners));
  ASSERT_EQ(corners.size(), 4u);
  EXPECT_EQ(corners[0], (Point2f{100, 0}));
  EXPECT_EQ(corners[1], (Point2f{100, 100}));
  EXPECT_EQ(corners[2], (Point2f{0, 100}));
  EXPECT_EQ(corners[3], (Point2f{0, 0}));

  // Started mid-side, point 0 is the redundant fifth entry.
  ASSERT_TRUE(approx.approxPolyDouglasPeuckerSquare(rotated(contour, 50), &corners));
  // (100, 0) still comes first, being the first corner after the new start at (50, 0).
  EXPECT_EQ(corners, (std::vector<Point2f>{{100, 0}, {100, 100}, {0, 100}, {0, 0}}));
}

TEST(ApproxPolyDouglasPeucker, OtherShapesAndDegenerateContoursFail) {
  ApproxPolyDouglasPeucker approx;
  const std::vector<std::vector<cv::Point>> shapes = {
      {{50, 350}, {200, 40}, {350, 350}},                                   // triangle
      {{120, 40}, {280, 40}, {360, 200}, {280, 360}, {120, 360}, {40, 200}},  // hexagon
  };
  for (const auto& shape : shapes) {
    const auto contours = filledPolygonContours(shape);
    ASSERT_EQ(contours.size(), 1u);
    std::vector<Point2f> corners;
    const bool ok = approx.approxPolyDouglasPeuckerSquare(contours[0], &corners);
    EXPECT_FALSE(ok && corners.size() == 4) << shape.size() << " vertices read as a quadrilateral";
  }
  // The corner put in beforehand shows that a failed call empties the output.
  std::vector<Point2f> corners{{1, 1}};
  EXPECT_FALSE(approx.approxPolyDouglasPeuckerSquare({{5, 5}}, &corners));
  EXPECT_TRUE(corners.empty());
  EXPECT_FALSE(approx.approxPolyDouglasPeuckerSquare(std::vector<Point2i>(50, Point2i{7, 9}), &corners));
  EXPECT_TRUE(corners.empty());
  EXPECT_FALSE(approx.approxPolyDouglasPeuckerSquare({}, &corners));
}

TEST(ApproxPolyDouglasPeucker, ThresholdFollowsTheExtentWithAFloorOfTen) {
  ApproxPolyDouglasPeucker approx;
  std::vector<Point2f> corners;
  const auto big = filledPolygonContours({{0, 0}, {300, 0}, {300, 300}, {0, 300}}, 320);
  ASSERT_EQ(big.size(), 1u);
  approx.approxPolyDouglasPeuckerSquare(big[0], &corners);
  // 600 gives 20, one thirtieth. The small square's extent of 60 would give 2 at that rate, so the
  // floor of 10 applies to it.
  EXPECT_FLOAT_EQ(approx.getThreshold(), 20.0f);  // L1 extent 600
  const auto small = filledPolygonContours({{10, 10}, {40, 10}, {40, 40}, {10, 40}}, 64);
  ASSERT_EQ(small.size(), 1u);
  approx.approxPolyDouglasPeuckerSquare(small[0], &corners);
  EXPECT_FLOAT_EQ(approx.getThreshold(), 10.0f);
}

TEST(ApproxPolyDouglasPeucker, ChordDistances) {
  ApproxPolyDouglasPeucker approx;
  approx.setLine({0, 0}, {3, 4});
  EXPECT_FLOAT_EQ(approx.perpendicularDistance({4, -3}), 5.0f);
  // (6, 8) is beyond the end of the chord but on its line: distances are to the infinite line, not
  // to the segment.
  EXPECT_FLOAT_EQ(approx.perpendicularDistance({6, 8}), 0.0f);
  approx.setLine({2, 2}, {2, 2});  // no length: distance from the point
  EXPECT_FLOAT_EQ(approx.perpendicularDistance({5, 6}), 5.0f);
}

TEST(ApproxPolyDouglasPeucker, FiveEntriesWithCoincidentNeighboursMeasureFromThePoint) {
  // A contour going out and back along one line: the entries around the far
  // end coincide, so it is measured from that point and kept.
  std::vector<Point2i> contour;
  for (int x = 0; x <= 200; ++x) contour.push_back({x, 0});
  for (int y = 1; y <= 100; ++y) contour.push_back({200, y});
  for (int y = 99; y >= 1; --y) contour.push_back({200, y});
  // The bend at (200, 0) is passed at indices 200 and 400, once on each side of the tip (200, 100)
  // at index 300, so a chord between the two has no length.
  for (int x = 200; x > 0; --x) contour.push_back({x, 0});
  ApproxPolyDouglasPeucker approx;
  std::vector<Point2f> corners;
  approx.approxPolyDouglasPeuckerSquare(contour, &corners);
  for (const Point2f& c : corners) {
    // Dividing by that zero length would give a coordinate or distance that is not finite.
    EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y));
  }
  EXPECT_NE(std::find(corners.begin(), corners.end(), Point2f{200, 100}), corners.end());
}

}  // namespace
}  // namespace orvexAR
