/*
 * Checks how MarkerPoser draws a marker from its identifier, resamples a quadrilateral of an image
 * into a rectangle, and builds a marker's map. Drawings are compared with a raster from the test
 * support code, then with hand-written tables of mouth directions and colours. Resampling is
 * compared with OpenCV's affine warp on parallelograms, where both follow the same mapping. Where
 * a call must be refused, the destination's pixels are checked too, so that returning false also
 * means nothing was written.
 */
#include "markers/pose/MarkerPoser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "foundation/image/GrayImage.h"
#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "tests/support/MarkerRaster.h"

namespace orvexAR {
namespace {

constexpr int kSide = 200;

cv::Mat drawn(MarkerPoser& poser, int id) {
  GrayImage image(kSide, kSide, nullptr, false);
  // The Mat below only wraps the buffer of the local `image`, so it is cloned before that image
  // goes away.
  EXPECT_TRUE(poser.generateRectifyMarkerFromID(&image, id)) << id;
  return cv::Mat(kSide, kSide, CV_8UC1, image.getData()).clone();
}

/// Distance in canvas pixels of (x, y) from the nearest disc outline or
/// wedge side of cell `j` whose mouth points `d` (-1 none).
double edgeDistance(double x, double y, int j, int d) {
  // Cells are numbered row by row: cell 5 has column 2 and row 1, so its centre is (145, 100).
  const double cx = 10 + 45 + 45 * (j % 3), cy = 10 + 45 + 45 * (j / 3);
  const double dx = x - cx, dy = y - cy, r = std::hypot(dx, dy);
  double best = std::fabs(r - 18.0);
  if (d >= 0) {
    // y grows downwards, so -90 degrees is up. Direction d is centred on 90 * d - 90 with a side
    // 45 degrees to each hand; direction 1 gives -45 and 45, a mouth facing right.
    for (double side : {90.0 * d - 135.0, 90.0 * d - 45.0}) {
      const double a = side * M_PI / 180.0, ux = std::cos(a), uy = std::sin(a);
      // A side is a segment of length 18 starting at the disc centre. Before its start the nearest
      // point is the apex, at distance r; past its end it is the tip on the outline; in between,
      // the perpendicular distance `off` counts.
      const double along = dx * ux + dy * uy;
      const double off = std::fabs(-dx * uy + dy * ux);
      best = std::min(best, along < 0 ? r : along > 18.0 ? std::hypot(along - 18.0, off) : off);
    }
  }
  return best;
}

TEST(MarkerPoser, DrawingMatchesTheRasterExceptAtDiscAndWedgeEdges) {
  MarkerPoser poser;
  for (int id = 0; id <= MarkerPoser::MAX_MARKER_ID; ++id) {
    const cv::Mat ours = drawn(poser, id);
    const cv::Mat raster = test::rasterMarker(id, kSide, 4);
    cv::Mat diff;
    cv::absdiff(ours, raster, diff);
    std::vector<cv::Point> differing;
    cv::findNonZero(diff > 127, differing);
    int far = 0;
    for (const cv::Point& p : differing) {
      double nearest = 1e9;
      for (int j = 0; j < 9; ++j)
        nearest = std::min(nearest, edgeDistance(p.x, p.y, j, test::markerCellDirection(id, j)));
      // `far` grows only for pixels more than 1 px from an edge, and the first three are reported.
      // A non-zero count then ends the identifier loop, so a general drawing error does not flood
      // the log.
      if (nearest > 1.0 && ++far <= 3)
        ADD_FAILURE() << "id " << id << " differs at " << p << ", " << nearest
                      << " px from an edge";
    }
    if (far > 0) break;
  }
}

TEST(MarkerPoser, DrawingsOfTheKnownIdentifiers) {
  MarkerPoser poser;
  const cv::Mat zero = drawn(poser, 0), one = drawn(poser, 1);
  // Colours at the cell centre and 10 px along each direction (up, right,
  // down, left) inside the disc: the mouth's direction is the odd one out.
  auto mouthOf = [](const cv::Mat& m, int j) {
    const int cx = 55 + 45 * (j % 3), cy = 55 + 45 * (j / 3);
    const int dx[4] = {0, 10, 0, -10}, dy[4] = {-10, 0, 10, 0};
    uchar v[4];
    for (int d = 0; d < 4; ++d) v[d] = m.at<uchar>(cy + dy[d], cx + dx[d]);
    // The disc colour is that of at least three of the four directions.
    const uchar disc = (v[0] == v[1] || v[0] == v[2]) ? v[0] : v[3];
    // -1 stands for a plain disc and -2 for more than one odd colour, which no expected row
    // contains. With v = {255, 0, 0, 0} the disc is 0 and only d = 0 differs, giving 0.
    int dir = -1;
    for (int d = 0; d < 4; ++d)
      if (v[d] != disc) dir = dir == -1 ? d : -2;
    return dir;
  };
  struct Case {
    int id;
    int mouths[9];
    uchar square, field, disc;
  };
  // Cells 0 to 5 hold base-4 digits, cell 0 the most significant: 1024 is 4^5 and turns cell 0 to
  // 1, while 1 turns cell 5. In these rows cell 6 points opposite to cell 0 and cell 8 opposite to
  // cell 2. 4096 keeps the mouths of 0 and swaps the field and disc colours.
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 2, -1, 2}, 0, 255, 0},
      {4095, {3, 3, 3, 3, 3, 3, 1, -1, 1}, 0, 255, 0},
      {4096, {0, 0, 0, 0, 0, 0, 2, -1, 2}, 0, 0, 255},
      {1, {0, 0, 0, 0, 0, 1, 2, -1, 2}, 0, 255, 0},
      {1024, {1, 0, 0, 0, 0, 0, 3, -1, 2}, 0, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const cv::Mat m = drawn(poser, c.id);
    EXPECT_EQ(m.at<uchar>(5, 5), 255);                 // canvas
    EXPECT_EQ(m.at<uchar>(20, 20), c.square);          // black frame
    EXPECT_EQ(m.at<uchar>(78, 78), c.field);           // inner field between the discs
    EXPECT_EQ(m.at<uchar>(145 + 7, 100 + 7), c.disc);  // the plain disc of cell 7
    for (int j = 0; j < 9; ++j) EXPECT_EQ(mouthOf(m, j), c.mouths[j]) << "cell " << j;
  }
  // Identifier 1 differs from 0 only in cell 5.
  cv::Mat diff;
  cv::absdiff(zero, one, diff);
  const cv::Rect changed = cv::boundingRect(diff);
  EXPECT_TRUE((test::markerCellBox(kSide, 5) & changed) == changed) << changed;
  // Cell 7 is the same plain disc in every identifier of a variant.
  std::mt19937 rng(3);
  const cv::Rect cell7 = test::markerCellBox(kSide, 7);
  for (int k = 0; k < 20; ++k) {
    const int id = static_cast<int>(rng() % 8192);
    // The reference has the same colours as the drawn identifier, and a NORM_INF of 0 means that
    // no pixel of the cell differs.
    EXPECT_EQ(
        cv::norm(drawn(poser, id)(cell7), drawn(poser, id < 4096 ? 0 : 4096)(cell7), cv::NORM_INF),
        0)
        << id;
  }
}

TEST(MarkerPoser, DrawingRefusesOtherSizesAndIdentifiers) {
  MarkerPoser poser;
  for (const cv::Size size :
       {cv::Size(199, 200), cv::Size(200, 199), cv::Size(100, 100), cv::Size(400, 400)}) {
    GrayImage image(size.width, size.height, nullptr, false);
    std::fill(image.getData(), image.getData() + image.getSize(), uint8_t{7});
    EXPECT_FALSE(poser.generateRectifyMarkerFromID(&image, 5)) << size;
    EXPECT_TRUE(std::all_of(image.getData(), image.getData() + image.getSize(),
                            [](uint8_t v) { return v == 7; }));
  }
  GrayImage image(kSide, kSide, nullptr, false);
  // -1 and 8192 are the nearest values on either side of 0 to 8191. The image is not filled here,
  // so the zeros are those of a newly made GrayImage.
  for (int id : {-1, 8192, 1 << 30}) {
    EXPECT_FALSE(poser.generateRectifyMarkerFromID(&image, id)) << id;
    EXPECT_TRUE(std::all_of(image.getData(), image.getData() + image.getSize(),
                            [](uint8_t v) { return v == 0; }));
  }
  EXPECT_FALSE(poser.generateRectifyMarkerFromID(nullptr, 0));
}

std::shared_ptr<GrayImage> randomImage(int w, int h, uint32_t seed) {
  cv::Mat noise(h, w, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  // The blur limits the change between neighbouring pixels, and with it the gradient-based
  // tolerance of the resampling test.
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
  return std::make_shared<GrayImage>(w, h, noise.data, false);
}

cv::Mat matOf(GrayImage& g) { return cv::Mat(g.getHeight(), g.getWidth(), CV_8UC1, g.getData()); }

TEST(MarkerPoser, ParallelogramResamplingAgreesWithTheAffineWarp) {
  MarkerPoser poser;
  const auto src = randomImage(160, 120, 11);
  const std::vector<std::vector<Point2f>> quads = {
      {{10, 12}, {130, 20}, {140, 110}, {20, 102}},
      {{5.5f, 3.25f}, {100.75f, 3.25f}, {100.75f, 90.5f}, {5.5f, 90.5f}},
      {{150, 10}, {150, 100}, {30, 110}, {30, 20}},
  };
  for (const auto& q : quads) {
    GrayImage dst(64, 48, nullptr, false);
    ASSERT_TRUE(poser.generateRectifyMarkerFromImage(&dst, src.get(), q));
    // M takes an output pixel (k, j) to its source position using corners 0, 1 and 3, which is
    // enough because each quad is a parallelogram. In the first quad (32, 24) goes to (10 + 60 +
    // 5, 12 + 4 + 45) = (75, 61), its centre.
    const cv::Matx23d M((q[1].x - q[0].x) / 64.0, (q[3].x - q[0].x) / 48.0, q[0].x,
                        (q[1].y - q[0].y) / 64.0, (q[3].y - q[0].y) / 48.0, q[0].y);
    cv::Mat expected;
    cv::warpAffine(matOf(*src), expected, M, cv::Size(64, 48),
                   cv::WARP_INVERSE_MAP | cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // OpenCV weighs the four pixels in steps of 1/32 px and rounds; ours
    // is exact and truncates: 1 grey level plus the local gradient / 32.
    cv::Mat gx, gy, gradient;
    // The 3 x 3 Sobel kernel has a weight of 4 on each side of a 2-pixel span, hence 1/8 for grey
    // levels per pixel. The dilation takes the largest value nearby, so the bound also covers the
    // other pixels being interpolated.
    cv::Sobel(matOf(*src), gx, CV_32F, 1, 0, 3, 1.0 / 8);
    cv::Sobel(matOf(*src), gy, CV_32F, 0, 1, 3, 1.0 / 8);
    gradient = cv::abs(gx) + cv::abs(gy);
    cv::dilate(gradient, gradient, cv::Mat());
    const cv::Mat ours = matOf(dst);
    for (int j = 0; j < 48; ++j)
      for (int k = 0; k < 64; ++k) {
        const cv::Point2d s =
            cv::Point2d(M(0, 0) * k + M(0, 1) * j + M(0, 2), M(1, 0) * k + M(1, 1) * j + M(1, 2));
        const cv::Point si(std::min(static_cast<int>(s.x), 159),
                           std::min(static_cast<int>(s.y), 119));
        ASSERT_LE(std::abs(ours.at<uchar>(j, k) - expected.at<uchar>(j, k)),
                  1.0 + gradient.at<float>(si) / 32.0)
            << "at " << k << ", " << j;
      }
  }
}

TEST(MarkerPoser, ResamplingReadsOnlyInsideAndRefusesCornersOutside) {
  MarkerPoser poser;
  const auto src = randomImage(50, 40, 4);
  GrayImage dst(60, 60, nullptr, false);
  // Trapezoids whose j^2 term leaves the image, and squares touching the
  // last column and row (ASan checks every read).
  const std::vector<std::vector<Point2f>> inside = {
      {{0, 0}, {49, 0}, {49, 39}, {0, 39}},  {{20, 0}, {29, 0}, {49, 39}, {0, 39}},
      {{0, 0}, {49, 0}, {30, 39}, {19, 39}}, {{49, 39}, {0, 39}, {0, 0}, {49, 0}},
      {{49, 0}, {49, 39}, {0, 39}, {0, 0}},
  };
  for (const auto& q : inside)
    EXPECT_TRUE(poser.generateRectifyMarkerFromImage(&dst, src.get(), q));
  std::fill(dst.getData(), dst.getData() + dst.getSize(), uint8_t{9});
  const float nan = std::nanf("");
  // The last column and row of the 50 x 40 source are 49 and 39. Each entry breaks one rule: too
  // far right, above the top, below the bottom, a NaN, a missing corner.
  const std::vector<std::vector<Point2f>> refused = {
      {{0, 0}, {49.5f, 0}, {49, 39}, {0, 39}},
      {{0, -0.1f}, {49, 0}, {49, 39}, {0, 39}},
      {{0, 0}, {49, 0}, {49, 40}, {0, 39}},
      {{nan, 0}, {49, 0}, {49, 39}, {0, 39}},
      {{0, 0}, {49, 0}, {49, 39}},
  };
  // Capturing starts after the accepted quads, so the message found can only come from a refusal,
  // though not which one.
  testing::internal::CaptureStdout();
  for (const auto& q : refused)
    EXPECT_FALSE(poser.generateRectifyMarkerFromImage(&dst, src.get(), q));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("roi fail"), std::string::npos);
  EXPECT_TRUE(
      std::all_of(dst.getData(), dst.getData() + dst.getSize(), [](uint8_t v) { return v == 9; }));
  EXPECT_FALSE(poser.generateRectifyMarkerFromImage(nullptr, src.get(), inside[0]));
}

TEST(MarkerPoser, MarkerMapReplacesThePreviousOne) {
  MarkerPoser poser;
  auto marker = std::make_shared<Marker>(1234);
  ASSERT_TRUE(poser.generate2DMap(marker));
  ASSERT_TRUE(marker->map);
  // Kept for comparing addresses only; it must not be dereferenced after the next call. The
  // addresses are sure to differ only if the new map is allocated while the old one still exists.
  const Map* first = marker->map.get();
  ASSERT_TRUE(poser.generate2DMap(marker));
  ASSERT_TRUE(marker->map);
  EXPECT_NE(marker->map.get(), first);  // the first was released (ASan reports a leak otherwise)
  auto bad = std::make_shared<Marker>(9000);
  EXPECT_FALSE(poser.generate2DMap(bad));
  EXPECT_FALSE(bad->map);
  EXPECT_FALSE(poser.generate2DMap(nullptr));
}

}  // namespace
}  // namespace orvexAR
