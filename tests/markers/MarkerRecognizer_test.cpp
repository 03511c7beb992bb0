/*
 * Exercises MarkerRecognizer on synthetic images whose correct reading is known. Several tests
 * draw a marker with the raster helper, place or warp it into a white frame and pass it to
 * `identify`, which sets the image and threshold and then has isSquareBasic read the square at the
 * given vertices. They check the identifier, the vertices in the marker's upright order, the cell
 * templates and the mouth positions. Other tests call the perspective transform, both forms of the
 * ncc search and the clustering directly.
 */
#include "markers/detect/MarkerRecognizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "foundation/image/GrayImage.h"
#include "markers/Marker.h"
#include "tests/support/MarkerRaster.h"

namespace orvexAR {
namespace {

// 50 + 200 + 50 = 300, so an unwarped raster sits in the middle of the frame. The mirror test
// needs this, as flipping the frame must leave the square in place.
constexpr int kFrame = 300;
constexpr int kRaster = 200;
constexpr int kOffset = 50;

std::shared_ptr<GrayImage> grayOf(const cv::Mat& m) {
  // GrayImage gets a pointer, a width and a height but no row stride, so a view into a wider
  // matrix has to be packed by clone() first.
  cv::Mat c = m.isContinuous() ? m : m.clone();
  return std::make_shared<GrayImage>(c.cols, c.rows, c.data, false);
}

std::vector<Point2f> toQuad(const std::vector<cv::Point2f>& pts) {
  std::vector<Point2f> q;
  for (const auto& p : pts) q.push_back(Point2f{p.x, p.y});
  return q;
}

/// Marker `id` warped into a frame with its square at `dst` (upright
/// order), with seeded Gaussian noise.
cv::Mat warpedMarker(int id, const std::vector<cv::Point2f>& dst, double noise, uint64_t seed) {
  const cv::Mat raster = test::rasterMarker(id, kRaster, 2);
  const auto src = test::markerSquareCorners(kRaster);
  // Corner k of the raster's square goes to dst[k], so the order of `dst` decides how the marker
  // is turned. Pixels outside the raster become 255, like the canvas around the square.
  const cv::Mat H = cv::getPerspectiveTransform(std::vector<cv::Point2f>(src.begin(), src.end()), dst);
  cv::Mat frame;
  cv::warpPerspective(raster, frame, H, cv::Size(kFrame, kFrame), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar(255));
  if (noise > 0) {
    // Signed 16-bit values can hold negative noise and sums beyond 255; an 8-bit noise matrix
    // would lose its negative half.
    cv::Mat n(frame.size(), CV_16SC1);
    cv::RNG rng(seed);
    rng.fill(n, cv::RNG::NORMAL, 0, noise);
    cv::Mat f16;
    frame.convertTo(f16, CV_16SC1);
    f16 += n;
    f16.convertTo(frame, CV_8UC1);  // saturating
  }
  return frame;
}

std::vector<cv::Point2f> randomQuad(std::mt19937& rng) {
  // Corners fall within 30..70 and 230..270, inside the 300-pixel frame, clockwise from the top
  // left. Braced lists are evaluated left to right, so the draws are assigned to coordinates in a
  // fixed order.
  std::uniform_real_distribution<float> jitter(-20.0f, 20.0f);
  const float a = 50.0f, b = 250.0f;
  return {{a + jitter(rng), a + jitter(rng)}, {b + jitter(rng), a + jitter(rng)},
          {b + jitter(rng), b + jitter(rng)}, {a + jitter(rng), b + jitter(rng)}};
}

std::shared_ptr<Marker> identify(MarkerRecognizer& recognizer, const cv::Mat& frame,
                                 const std::vector<Point2f>& quad, int threshold = 128) {
  recognizer.setImage(grayOf(frame));
  recognizer.setThreshold(threshold);
  std::shared_ptr<Marker> marker;
  if (!recognizer.isSquareBasic(quad, marker)) return nullptr;
  return marker;
}

TEST(MarkerRecognizer, EveryIdentifierIsReadFromItsWarpedImage) {
  MarkerRecognizer recognizer;
  std::mt19937 rng(56);
  int wrong = 0;
  for (int id = 0; id < 8192; ++id) {
    const auto dst = randomQuad(rng);
    // The noise can be repeated from the identifier alone, but the quad also depends on the draws
    // made for the identifiers before it.
    const cv::Mat frame = warpedMarker(id, dst, 6.0, static_cast<uint64_t>(id) + 1);
    const auto marker = identify(recognizer, frame, toQuad(dst));
    if (!marker || marker->id != id) {
      if (++wrong < 10) ADD_FAILURE() << "identifier " << id << " read as " << (marker ? marker->id : -1);
      continue;
    }
    EXPECT_EQ(marker->name, std::to_string(id));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(marker->getVertexAt(i), (Point2f{dst[static_cast<size_t>(i)].x, dst[static_cast<size_t>(i)].y}));
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(MarkerRecognizer, QuarterTurnsReadTheSameIdentifierFromTheUprightTopLeft) {
  MarkerRecognizer recognizer;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> ids(0, 8191);
  const auto corners = test::markerSquareCorners(kRaster);
  const float offset = kOffset;
  std::vector<Point2f> screen;
  for (const auto& c : corners) screen.push_back(Point2f{c.x + offset, c.y + offset});
  // The plain cell 7 at the bottom middle moves to the left, top and right middle with successive
  // clockwise turns. The table serves only the trace message.
  const int orientationCell[4] = {7, 3, 1, 5};
  for (int sample = 0; sample < 40; ++sample) {
    const int id = sample == 0 ? 1234 : ids(rng);
    cv::Mat raster = test::rasterMarker(id, kRaster, 2);
    for (int turns = 0; turns < 4; ++turns) {
      SCOPED_TRACE(::testing::Message() << "id " << id << " turns " << turns << " (orientation cell "
                                        << orientationCell[turns] << ")");
      cv::Mat frame(kFrame, kFrame, CV_8UC1, cv::Scalar(255));
      raster.copyTo(frame(cv::Rect(static_cast<int>(offset), static_cast<int>(offset), kRaster, kRaster)));
      const auto marker = identify(recognizer, frame, screen);
      ASSERT_TRUE(marker);
      EXPECT_EQ(marker->id, id);
      // After `turns` clockwise turns the marker's top left lies at screen corner `turns`. With
      // one turn vertex 0 is expected at screen[1], the top right, and vertex 3 at screen[0].
      for (int i = 0; i < 4; ++i) EXPECT_EQ(marker->getVertexAt(i), screen[static_cast<size_t>((i + turns) % 4)]);
      cv::rotate(raster, raster, cv::ROTATE_90_CLOCKWISE);
    }
  }
}

TEST(MarkerRecognizer, CounterClockwiseVerticesReadTheMirroredMarker) {
  MarkerRecognizer recognizer;
  const auto corners = test::markerSquareCorners(kRaster);
  std::vector<Point2f> screen;
  for (const auto& c : corners) screen.push_back(Point2f{c.x + kOffset, c.y + kOffset});
  // This order runs counter-clockwise on the screen, so the cells are read with left and right
  // exchanged: columns 0 and 2 swap, and so do directions 1 and 3. For 1234 the digits 1, 0, 3, 1,
  // 0, 2 become 1, 0, 3, 2, 0, 3. The check cells still fit, so the marker is accepted, but as
  // 1024 + 192 + 32 + 3 = 1251.
  const std::vector<Point2f> mirrored = {screen[1], screen[0], screen[3], screen[2]};
  for (int id : {1234, 77, 4096 + 901, 8191}) {
    cv::Mat frame(kFrame, kFrame, CV_8UC1, cv::Scalar(255)), flipped;
    test::rasterMarker(id, kRaster, 2).copyTo(frame(cv::Rect(kOffset, kOffset, kRaster, kRaster)));
    cv::flip(frame, flipped, 1);
    // The flipped frame's square lies at the same place (it is centred).
    const auto fromFlipped = identify(recognizer, flipped, screen);
    const auto fromMirrored = identify(recognizer, frame, mirrored);
    ASSERT_TRUE(fromFlipped && fromMirrored) << id;
    EXPECT_EQ(fromMirrored->id, fromFlipped->id);
    EXPECT_NE(fromMirrored->id, id);
  }
}

TEST(MarkerRecognizer, DigitsTemplatesAndPolarityOfKnownCodes) {
  MarkerRecognizer recognizer;
  const auto corners = test::markerSquareCorners(kRaster);
  std::vector<Point2f> screen;
  for (const auto& c : corners) screen.push_back(Point2f{c.x + kOffset, c.y + kOffset});
  struct Case {
    int id;
    std::array<int32_t, 9> templates;
  };
  // 1234 is 1 * 1024 + 0 * 256 + 3 * 64 + 1 * 16 + 0 * 4 + 2, which gives its first six templates.
  // 5330 is 4096 + 1234: the same mouths in exchanged colours, so the two differ in the identifier
  // but not in the templates.
  const Case cases[] = {
      {1234, {1, 0, 3, 1, 0, 2, 3, -1, 1}}, {5330, {1, 0, 3, 1, 0, 2, 3, -1, 1}},
      {0, {0, 0, 0, 0, 0, 0, 2, -1, 2}},    {4095, {3, 3, 3, 3, 3, 3, 1, -1, 1}},
      {4096, {0, 0, 0, 0, 0, 0, 2, -1, 2}},
  };
  for (const Case& c : cases) {
    cv::Mat frame(kFrame, kFrame, CV_8UC1, cv::Scalar(255));
    test::rasterMarker(c.id, kRaster, 2).copyTo(frame(cv::Rect(kOffset, kOffset, kRaster, kRaster)));
    const auto marker = identify(recognizer, frame, screen);
    ASSERT_TRUE(marker) << c.id;
    EXPECT_EQ(marker->id, c.id);
    EXPECT_EQ(marker->cellTemplates, c.templates) << c.id;
    EXPECT_TRUE(marker->visible);
    // Holds the table itself against the raster helper, so that a wrong row is not blamed on the
    // recognizer.
    for (int j = 0; j < 9; ++j) {
      EXPECT_EQ(c.templates[static_cast<size_t>(j)], test::markerCellDirection(c.id, j));
    }
  }
}

TEST(MarkerRecognizer, RejectsWhatIsNotAMarker) {
  MarkerRecognizer recognizer;
  const int side = 200;
  const auto corners = test::markerSquareCorners(side);
  const std::vector<Point2f> quad = toQuad({corners.begin(), corners.end()});
  // Draws a new raster on each call, so damage done for one case does not reach the next.
  auto base = [&] { return test::rasterMarker(1234, side, 2); };
  std::shared_ptr<Marker> marker;

  // Every sample above, or below, the threshold.
  EXPECT_FALSE(identify(recognizer, cv::Mat(side, side, CV_8UC1, cv::Scalar(200)), quad));
  EXPECT_FALSE(identify(recognizer, cv::Mat(side, side, CV_8UC1, cv::Scalar(20)), quad));
  // Two plain discs among the edge-middle cells.
  cv::Mat twoPlain = base();
  // (100, 55) is the centre of cell 1. Filling its disc hides the mouth, and with cells 1 and 7
  // both plain the orientation is no longer unique.
  cv::circle(twoPlain, {100, 55}, 18, cv::Scalar(0), cv::FILLED);
  EXPECT_FALSE(identify(recognizer, twoPlain, quad));
  // Check cell 6 turned to point the way of its digit cell 0.
  cv::Mat badCheck = base();
  // A view into badCheck, so the flip changes the marker itself. Flipping both axes is a half
  // turn: direction 3 becomes 1, equal to digit cell 0 instead of opposite to it.
  cv::Mat cell6 = badCheck(test::markerCellBox(side, 6));
  cv::flip(cell6, cell6, -1);
  EXPECT_FALSE(identify(recognizer, badCheck, quad));
  // The same marker unchanged is read.
  EXPECT_TRUE(identify(recognizer, base(), quad));
  // Samples outside the image, and non-finite vertices.
  const std::vector<Point2f> outside = {{-40, -40}, {150, -40}, {150, 150}, {-40, 150}};
  EXPECT_FALSE(identify(recognizer, base(), outside));
  // The right cells' samples lie at x = 152.3: readable in an image 154
  // wide, not in one 153 wide (their right neighbours would be the next row's).
  const auto narrow = identify(recognizer, base()(cv::Rect(0, 0, 154, side)).clone(), quad);
  // A sample at x = 152.3 needs columns 152 and 153, so a width of 154 is the least that works.
  // The crop to 153 rows below tests the same limit downwards.
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->id, 1234);
  EXPECT_FALSE(identify(recognizer, base()(cv::Rect(0, 0, 153, side)).clone(), quad));
  EXPECT_FALSE(identify(recognizer, base()(cv::Rect(0, 0, side, 153)).clone(), quad));
  const float nan = std::nanf("");
  EXPECT_FALSE(identify(recognizer, base(), {{nan, 0}, {10, 0}, {10, 10}, {0, 10}}));
  EXPECT_FALSE(identify(recognizer, base(), {{5, 5}, {5, 5}, {5, 5}, {5, 5}}));
  EXPECT_FALSE(identify(recognizer, base(), {quad[0], quad[1], quad[2]}));
}

TEST(MarkerRecognizer, PerspectiveTransformAgreesWithOpenCV) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coord(0.0f, 300.0f);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<cv::Point2f> src, dst;
    // Convex quadrilaterals: jittered squares of random size and place.
    std::uniform_real_distribution<float> size(20.0f, 200.0f), jitter(-0.2f, 0.2f);
    // A jitter of 0.2 keeps the shapes convex. At worst the first corner reaches (0.2, 0.2), a
    // coordinate sum of 0.4, while the diagonal between its neighbours (0.8, -0.2) and (-0.2, 0.8)
    // stays at 0.6.
    for (auto* pts : {&src, &dst}) {
      const float s = size(rng), x0 = coord(rng), y0 = coord(rng);
      const float ux[4] = {0, 1, 1, 0}, uy[4] = {0, 0, 1, 1};
      for (int k = 0; k < 4; ++k) pts->push_back({x0 + s * (ux[k] + jitter(rng)), y0 + s * (uy[k] + jitter(rng))});
    }
    const cv::Mat ref = cv::getPerspectiveTransform(src, dst);
    const auto s4 = toQuad(src), d4 = toQuad(dst);
    const Eigen::Matrix3f H = MarkerRecognizer::getPerspectiveTransform(s4.data(), d4.data(), 4);
    // The tolerance scales with the destination: a width plus height of 400 px allows 0.04 px.
    const float extent = static_cast<float>(cv::boundingRect(dst).width + cv::boundingRect(dst).height);
    std::uniform_real_distribution<float> t(0.0f, 1.0f);
    for (int k = 0; k < 10; ++k) {
      const cv::Point2f p(src[0].x + (src[2].x - src[0].x) * t(rng), src[0].y + (src[2].y - src[0].y) * t(rng));
      std::vector<cv::Point2f> out;
      cv::perspectiveTransform(std::vector<cv::Point2f>{p}, out, ref);
      const Point2f ours = MarkerRecognizer::multiply_Mat3x3_Vector2f(H, Point2f{p.x, p.y});
      EXPECT_NEAR(ours.x, out[0].x, 1e-4f * extent);
      EXPECT_NEAR(ours.y, out[0].y, 1e-4f * extent);
    }
  }
  // No extent on an axis: a zero matrix, whose projections are not finite.
  const std::vector<Point2f> line = {{0, 5}, {10, 5}, {20, 5}, {30, 5}};
  const std::vector<Point2f> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Both orders are tried, as the missing extent in y has to be caught in the source and in the
  // destination.
  for (const auto& [a, b] : {std::pair{line, square}, std::pair{square, line}}) {
    const Eigen::Matrix3f H = MarkerRecognizer::getPerspectiveTransform(a.data(), b.data(), 4);
    EXPECT_TRUE(H.isZero());
    const Point2f p = MarkerRecognizer::multiply_Mat3x3_Vector2f(H, {0.5f, 0.5f});
    EXPECT_FALSE(std::isfinite(p.x));
  }
  EXPECT_TRUE(MarkerRecognizer::calcHomography(Eigen::MatrixXf::Ones(2, 3), Eigen::MatrixXf::Ones(2, 3)).isZero());
}

TEST(MarkerRecognizer, MouthApexesLieAtTheDiscCentres) {
  MarkerRecognizer recognizer;
  std::mt19937 rng(11);
  const auto src = test::markerSquareCorners(kRaster);
  for (int id : {1234, 5330, 0, 8191, 2047}) {
    const auto dst = randomQuad(rng);
    const cv::Mat frame = warpedMarker(id, dst, 0.0, 1);
    const auto marker = identify(recognizer, frame, toQuad(dst));
    ASSERT_TRUE(marker) << id;
    const cv::Mat H = cv::getPerspectiveTransform(std::vector<cv::Point2f>(src.begin(), src.end()), dst);
    const float scale = static_cast<float>(kRaster) / 200.0f;
    // One search step: 8 / 13 model units, in pixels at the marker's size.
    // The apex is reported half a step right of and below the best patch's
    // centre, and the drawn discs sit 0.75 model units off the sampled cell
    // centres, so the found apexes lie within one and a half steps.
    const float step = 8.0f / 13.0f * static_cast<float>(cv::norm(dst[1] - dst[0])) / 39.0f;
    for (int j = 0; j < 9; ++j) {
      // Stored index 0 is the bottom-left cell 6 and index 8 the top-right cell 2. The plain cell
      // 7 is stored at index 1 and has no mouth, so it must not be reported as found.
      const int upright = 3 * (2 - j / 3) + j % 3;  // stored row-flipped
      if (upright == 7) {
        EXPECT_FALSE(marker->cellFound[static_cast<size_t>(j)]);
        continue;
      }
      ASSERT_TRUE(marker->cellFound[static_cast<size_t>(j)]) << id << " cell " << upright;
      const cv::Point2f centre((10.0f + 45.0f * (1 + upright % 3) + 0.5f) * scale - 0.5f,
                               (10.0f + 45.0f * (1 + upright / 3) + 0.5f) * scale - 0.5f);
      std::vector<cv::Point2f> projected;
      cv::perspectiveTransform(std::vector<cv::Point2f>{centre}, projected, H);
      const Point2f got = marker->cellPoints[static_cast<size_t>(j)];
      // With a top edge of 200 px a model unit is 200 / 39 = 5.13 px, one step 3.16 px and this
      // limit about 4.7 px.
      EXPECT_LE(std::hypot(got.x - projected[0].x, got.y - projected[0].y), 1.5f * step)
          << id << " cell " << upright;
    }
  }
}

/// A 40 x 40 image, uniform but for a 5 x 5 patch at (20, 20) that
/// correlates about `target` with the mouth template of direction 1.
cv::Mat patchWithCorrelation(const MarkerRecognizer& recognizer, double target, double* measured) {
  const float* w = recognizer.normalizedTemplate(1);
  // A zero-mean unit direction orthogonal to the template.
  float other[25];
  // The values run through -2, 0, 2, -1, 1, which add up to zero. Taking off the part along the
  // template leaves a direction orthogonal to it, provided the template has zero mean and unit
  // length.
  for (int i = 0; i < 25; ++i) other[i] = static_cast<float>((i * 7) % 5) - 2.0f;
  float dot = 0;
  for (int i = 0; i < 25; ++i) dot += other[i] * w[i];
  for (int i = 0; i < 25; ++i) other[i] -= dot * w[i];
  MarkerRecognizer::normalize(other, other, 5);
  cv::Mat image(40, 40, CV_8UC1, cv::Scalar(128));
  // For orthogonal unit vectors these weights give another unit vector whose correlation with the
  // template is `target`; 0.8 goes with 0.6. The offset 128 and the gain 250 do not alter a
  // normalised correlation, but rounding to whole grey levels does, so the value reached is
  // measured afterwards.
  const double beta = std::sqrt(1.0 - target * target);
  for (int i = 0; i < 25; ++i) {
    const double v = 128.0 + 250.0 * (target * w[i] + beta * other[i]);
    image.at<uchar>(20 + i / 5, 20 + i % 5) = cv::saturate_cast<uchar>(std::lround(v));
  }
  cv::Mat tmpl(5, 5, CV_32FC1), result, imageF;
  for (int i = 0; i < 25; ++i) tmpl.at<float>(i / 5, i % 5) = w[i];
  image.convertTo(imageF, CV_32FC1);
  cv::matchTemplate(imageF(cv::Rect(12, 12, 18, 18)), tmpl, result, cv::TM_CCOEFF_NORMED);
  double maxValue;
  cv::minMaxLoc(result, nullptr, &maxValue);
  *measured = maxValue;
  return image;
}

TEST(MarkerRecognizer, MouthsBelowEightTenthsCorrelationAreMissed) {
  MarkerRecognizer recognizer;
  // An axis-aligned search square with one-pixel steps: positions 12..19.
  const std::vector<Point2f> corners = {{13, 13}, {26, 13}, {13, 26}, {26, 26}};
  for (double target : {0.79, 0.805}) {
    double measured = 0;
    const cv::Mat image = patchWithCorrelation(recognizer, target, &measured);
    auto gray = grayOf(image);
    Point2f out{5, 5};
    // The corners come as top left, top right, bottom left, bottom right, not around the outline.
    // The outcome is judged by the measured correlation, since rounding can move it off the
    // target. A hit gives the patch centre 20 + 2 plus half a step, 22.5; a miss overwrites `out`
    // with (-1, -1).
    const bool found = recognizer.ncc(&out, *gray, corners, 12, recognizer.normalizedTemplate(1), 5, false);
    EXPECT_EQ(found, measured >= 0.8) << "target " << target << " measured " << measured;
    if (found) {
      EXPECT_FLOAT_EQ(out.x, 22.5f);
      EXPECT_FLOAT_EQ(out.y, 22.5f);
    } else {
      EXPECT_EQ(out, (Point2f{-1, -1}));
    }
  }
}

TEST(MarkerRecognizer, SearchSquaresReachingOutOfTheImageReadNothing) {
  MarkerRecognizer recognizer;
  cv::Mat image(30, 30, CV_8UC1);
  cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0, 255);
  auto gray = grayOf(image);
  const float* w = recognizer.normalizedTemplate(0);
  // The parallelogram completed from the first three corners ends at 29 + 27 - 16 = 40 in the
  // first case and at 27 + 10 - 2 = 35 in the second, both past the last index 29.
  Point2f out{3, 3};
  // A cell at the last row and column under perspective: its corners lie
  // inside, the sampled parallelogram reaches past the last row and column.
  EXPECT_FALSE(recognizer.ncc(&out, *gray, {{16, 16}, {29, 27}, {27, 29}, {29, 29}}, 12, w, 5, false));
  // Strong perspective: the corners lie inside, the parallelogram does not.
  EXPECT_FALSE(recognizer.ncc(&out, *gray, {{2, 2}, {27, 10}, {10, 27}, {12, 12}}, 12, w, 5, false));
  const float nan = std::nanf("");
  EXPECT_FALSE(recognizer.ncc(&out, *gray, {{nan, 2}, {15, 2}, {2, 15}, {15, 15}}, 12, w, 5, false));
  // A refused search leaves `out` alone, unlike one that runs without finding a match, which sets
  // it to (-1, -1).
  EXPECT_EQ(out, (Point2f{3, 3}));
  // Bad sizes.
  EXPECT_FALSE(recognizer.ncc(&out, *gray, {{2, 2}, {15, 2}, {2, 15}, {15, 15}}, 12, w, 4, false));
  EXPECT_FALSE(recognizer.ncc(&out, *gray, {{2, 2}, {15, 2}, {2, 15}, {15, 15}}, 5, w, 5, false));
  // The axis-aligned form: a window past the edge, a non-finite origin.
  GrayImage kernel(5, 5, image.data, false);
  // 20 + 12 = 32 exceeds the 30 pixels, while the origin 18 accepted below ends exactly at the
  // edge.
  EXPECT_FALSE(recognizer.ncc(&out, *gray, Point2f{20, 20}, 12, kernel));
  EXPECT_FALSE(recognizer.ncc(&out, *gray, Point2f{nan, 0}, 12, kernel));
  EXPECT_TRUE(recognizer.ncc(&out, *gray, Point2f{18, 18}, 12, kernel));
  GrayImage wide(5, 3, image.data, false);
  EXPECT_FALSE(recognizer.ncc(&out, *gray, Point2f{0, 0}, 12, wide));
}

TEST(MarkerRecognizer, AxisAlignedSearchFindsItsKernel) {
  MarkerRecognizer recognizer;
  cv::Mat image(40, 40, CV_8UC1);
  cv::RNG(5).fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::Mat k = image(cv::Rect(17, 14, 5, 5)).clone();
  GrayImage kernel(5, 5, k.data, false);
  auto gray = grayOf(image);
  Point2f out;
  // The expected point is the kernel's corner, plus 2 to its centre, plus 1. It is in whole pixels
  // although the search origin has fractions.
  ASSERT_TRUE(recognizer.ncc(&out, *gray, Point2f{10.7f, 10.2f}, 15, kernel));
  EXPECT_EQ(out, (Point2f{17 + 2 + 1, 14 + 2 + 1}));
}

TEST(MarkerRecognizer, ClusteringSplitsAtTheWidestGapNearTheThreshold) {
  MarkerRecognizer recognizer;
  std::vector<int32_t> labels;
  // Sorted, these are 30, 35, 40, 180, 190, 200, 205, 210, and the widest gap, 40 to 180, contains
  // the threshold 100. Labels are 1 above the gap and 0 below it, in input order. At 250, above
  // every sample, the call returns -1 and labels them all 1.
  const std::vector<float> samples = {200, 30, 190, 35, 210, 40, 205, 180};
  EXPECT_EQ(recognizer.clustering(samples, &labels, 100.0f), 0);
  EXPECT_EQ(labels, (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 1, 1}));
  EXPECT_EQ(recognizer.clustering(samples, &labels, 250.0f), -1);
  EXPECT_EQ(labels, std::vector<int32_t>(8, 1));
}

}  // namespace
}  // namespace orvexAR
