/*
 * Checks the two-level grid selection of corners and its edge fallback by rebuilding the expected
 * keypoints with plain scans and OpenCV, then comparing them field by field and in order. An image
 * becomes a halving pyramid inside a frame, the extractor under test and referenceSelection both
 * read that pyramid, and their results meet as lists of Point values. The reference borrows the
 * extractor's own shiTomasiScore, so that score is checked separately against
 * cv::cornerMinEigenVal. Keypoints come back as pointers into a pool the extractor reuses, so
 * results needed later are copied first. Calling setGrid before an extraction gives it a fresh
 * start; without that, earlier winners are handed out again.
 */
#include "features/extract/KeypointHierarchicalGridExtractor.h"

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeypoint.h"
#include "features/detect/Fast10.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

namespace orvexAR {
namespace {

// A scanning-family frame owning a halving pyramid of the image.
std::unique_ptr<kvFrame> makeFrame(const cv::Mat& image) {
  // GrayImage is given a width and a height but no stride, so the rows must be packed. A view into
  // a larger image has gaps between its rows and is cloned to remove them.
  const cv::Mat c = image.isContinuous() ? image : image.clone();
  auto frame = std::make_unique<kvFrame>();
  frame->pyramid = new Frame();
  frame->ownsPyramid = true;
  frame->pyramid->setLayersWithoutClone(new GrayImage(c.cols, c.rows, c.data, false));
  return frame;
}

// The result is a header over the layer's own pixels, not a copy, so it is valid only while the
// layer lives. Passing the stride keeps the rows aligned when the layer pads them.
cv::Mat asMat(GrayImage* image) {
  return cv::Mat(image->getHeight(), image->getWidth(), CV_8U, image->getData(), size_t(image->getStride()));
}

// What a keypoint is, for comparisons.
struct Point {
  // x and y are in level 0 pixels whatever the level. For a corner (polarity 0) score is 1000
  // times the Shi-Tomasi score and gx and gy are 0; for an edge point (polarity 10) it is gx * gx
  // + gy * gy. The brace initialisers below depend on this field order.
  int x, y, polarity, score, level, gx, gy;
  bool operator==(const Point& o) const {
    return x == o.x && y == o.y && polarity == o.polarity && score == o.score && level == o.level && gx == o.gx &&
           gy == o.gy;
  }
};

// Lets gtest print readable points when two lists differ, instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Point& p) {
  return os << "(" << p.x << ", " << p.y << " pol " << p.polarity << " score " << p.score << " level " << p.level
            << " g " << p.gx << ", " << p.gy << ")";
}

// Copies the values out of the pool, so the list stays as it was when a later extraction writes to
// the same slots.
std::vector<Point> pointsOf(const std::vector<kvKeypoint*>& keypoints) {
  std::vector<Point> out;
  for (const kvKeypoint* k : keypoints) out.push_back({k->x, k->y, k->polarity, k->score, k->level, k->gx, k->gy});
  return out;
}

// Brute-force reference of the two-level selection: every cell scans all
// corners of both levels; fallbacks from cv::Sobel over the cell's pixels.
std::vector<Point> referenceSelection(KeypointHierarchicalGridExtractor& scorer, kvFrame& frame, int cellWidth,
                                      int cellHeight, int rows, int columns, const std::vector<bool>& masked,
                                      bool fillEmpty, int levels = 2) {
  const size_t cells = size_t(rows) * size_t(columns);
  // A score of 0 marks a cell without a result. Real entries cannot have it: corners must exceed
  // 12000 and edges 4900.
  std::vector<Point> best(cells, Point{0, 0, 0, 0, 0, 0, 0});
  std::vector<Point> fallback(cells, Point{0, 0, 0, 0, 0, 0, 0});
  for (int level = 0; level < levels; ++level) {
    GrayImage* image = frame.getLayer(level);
    // Maps level coordinates to level 0: at level 1, s is 2 and a corner at (30, 20) counts as
    // (60, 40).
    const int s = 1 << level;
    int n = 0;
    CornerArray<xys> corners(fast10_detect_nonmax_with_score(image->getData(), image->getWidth(), image->getHeight(),
                                                             image->getStride(), 10, &n));
    // A level without corners is skipped whole, so it adds no edge fallbacks either.
    if (n == 0) continue;
    for (size_t cell = 0; cell < cells; ++cell) {
      if (masked[cell]) continue;
      const int column = int(cell) % columns;
      const int row = int(cell) / columns;
      for (int i = 0; i < n; ++i) {
        const int x = s * corners[i].x;
        const int y = s * corners[i].y;
        if (x / cellWidth != column || y / cellHeight != row) continue;
        // The product is truncated to int before the test: a Shi-Tomasi score of 12.0 gives 12000
        // and fails, 12.5 gives 12500 and passes.
        const int score = int(1000.0f * scorer.shiTomasiScore(image, corners[i].x, corners[i].y));
        // The strict comparison keeps the first of equal scores, in detection order and with level
        // 0 ahead of level 1.
        if (score > 12000 && score > best[cell].score) best[cell] = {x, y, 0, score, level, 0, 0};
      }
    }
    if (!fillEmpty) continue;
    const cv::Mat m = asMat(image);
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(m, gx, CV_16S, 1, 0, 3);
    cv::Sobel(m, gy, CV_16S, 0, 1, 3);
    for (size_t cell = 0; cell < cells; ++cell) {
      // Only winners found up to this level count here. A cell with no corner at level 0 keeps its
      // level 0 edge point even if a level 1 corner wins it afterwards, and the output then holds
      // both.
      if (masked[cell] || best[cell].score > 0) continue;
      const int column = int(cell) % columns;
      const int row = int(cell) / columns;
      Point found{0, 0, 1, 0, 0, 0, 0};
      // 4900 is 70 squared, and a pixel must exceed it. As top rises with each hit, the first
      // strict maximum in row order wins.
      int top = 4900;
      // Sobel needs one pixel on each side, and the upper limits stop one pixel before that: with
      // 480 rows the last y tried is 477.
      for (int y = 1; y < m.rows - 2; ++y) {
        for (int x = 1; x < m.cols - 2; ++x) {
          if ((s * x) / cellWidth != column || (s * y) / cellHeight != row) continue;
          const int a = gx.at<short>(y, x);
          const int b = gy.at<short>(y, x);
          if (a * a + b * b > top) {
            top = a * a + b * b;
            // The position is scaled to level 0, but the gradient stays as measured on this
            // level's pixels.
            found = {s * x, s * y, 10, top, level, a, b};
          }
        }
      }
      // On equal magnitudes the level 0 point stays.
      if (found.score > fallback[cell].score) fallback[cell] = found;
    }
  }
  // Corners come first and edge points after them, each group in row-by-row cell order. The tests
  // compare lists in order, so this sequence is part of what they check.
  std::vector<Point> out;
  for (const Point& p : best) {
    if (p.score != 0) out.push_back(p);
  }
  for (const Point& p : fallback) {
    if (p.score != 0) out.push_back(p);
  }
  return out;
}

// A smooth gradient landscape with a few bright squares (corners) and some
// flat regions (cells that only the fallback fills).
cv::Mat syntheticScene(int width, int height) {
  cv::Mat image(height, width, CV_8U);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The sum stays between 20 and 200, so nothing saturates and the squares of 250 stand out
      // everywhere.
      const double v = 110 + 60 * std::sin(x / 9.0) * std::cos(y / 13.0) + 30 * std::sin((x + 2 * y) / 5.0);
      image.at<uchar>(y, x) = cv::saturate_cast<uchar>(v);
    }
  }
  // Inside this region all gradients are 0; only its outline can give an edge point. The squares
  // start at width / 2 and so never touch it.
  image(cv::Rect(0, 0, width / 3, height / 3)).setTo(90);
  for (int i = 0; i < 6; ++i) {
    cv::rectangle(image, cv::Rect(width / 2 + 23 * i, 30 + 37 * i, 9 + i, 7 + i), cv::Scalar(250), cv::FILLED);
  }
  return image;
}

TEST(KeypointHierarchicalGridExtractor, ScanningFrameServices) {
  const auto frame = makeFrame(cv::Mat(480, 640, CV_8U, cv::Scalar(7)));
  EXPECT_EQ(frame->getStandardLayerLevel(), 0);
  EXPECT_EQ(frame->getStandardLayer(), frame->getLayer(0));
  EXPECT_EQ(frame->getScale(0), 1.0f);
  EXPECT_EQ(frame->getScale(1), 0.5f);
  // 480 rows cannot be halved 20 times, so there is no such level and the scale is 0 rather than a
  // tiny fraction.
  EXPECT_EQ(frame->getScale(20), 0.0f);
  kvFrame empty;
  EXPECT_EQ(empty.getStandardLayer(), nullptr);
  EXPECT_EQ(empty.getScale(0), 0.0f);
  const kvKeypoint k;
  EXPECT_EQ(k.polarity, 1);
  EXPECT_EQ(k.gx, 0);
  EXPECT_EQ(k.gy, 0);
  EXPECT_EQ(k.mappoint, nullptr);
}

TEST(KeypointHierarchicalGridExtractor, ShiTomasiEqualsOpenCvMinEigenValue) {
  const cv::Mat image = test::loadTestImage("left01.jpg");
  ASSERT_FALSE(image.empty());
  // cornerMinEigenVal with an 8 x 8 block and the [-1 0 1] aperture scales the
  // differences by 1 / (8 x 255): ours is its eigenvalue times 2040^2 / 128.
  cv::Mat eigen;
  cv::cornerMinEigenVal(image, eigen, 8, 1);
  const cv::Mat c = image.clone();
  GrayImage gray(c.cols, c.rows, c.data, false);
  KeypointHierarchicalGridExtractor extractor;
  // This is 32512.5.
  const double factor = 2040.0 * 2040.0 / 128.0;
  int compared = 0;
  // The 8 x 8 window runs from x - 4 to x + 3 and its differences read one pixel further, x - 5 to
  // x + 4. A margin of 5 keeps these reads inside the image.
  for (int y = 5; y < image.rows - 5; y += 3) {
    for (int x = 5; x < image.cols - 5; x += 3) {
      const double expected = eigen.at<float>(y, x) * factor;
      const float ours = extractor.shiTomasiScore(&gray, x, y);
      ASSERT_TRUE(std::isfinite(ours));
      ASSERT_GE(ours, 0.0f);
      // The absolute part covers scores near 0, the relative part float rounding on large ones: at
      // 100 the tolerance is 0.012.
      ASSERT_NEAR(ours, expected, 2e-3 + 1e-4 * expected) << x << ", " << y;
      ++compared;
    }
  }
  // Guards against a loop that compares little: a 640 x 480 image gives 210 x 157 = 32970 samples.
  EXPECT_GT(compared, 30000);
  // Within 5 pixels of the border the score is 0, and so is the box gradient test.
  for (const cv::Point p : {cv::Point(4, 100), cv::Point(100, 4), cv::Point(635, 100), cv::Point(100, 475)}) {
    EXPECT_EQ(extractor.shiTomasiScore(&gray, p.x, p.y), 0.0f) << p;
    // Arbitrary start values, to show that a refused call leaves both outputs untouched.
    int sx = 123;
    int sy = 456;
    EXPECT_FALSE(extractor.calcBoxGradient(&gray, sx, sy, p.x, p.y));
    EXPECT_EQ(sx, 123);
    EXPECT_EQ(sy, 456);
  }
  // (5, 5) is the first position with a full window, so the border rule must not reach it.
  EXPECT_NE(extractor.shiTomasiScore(&gray, 5, 5), 0.0f);
  // Box gradient: the sums of the central differences of the window.
  int sx = 0;
  int sy = 0;
  ASSERT_TRUE(extractor.calcBoxGradient(&gray, sx, sy, 200, 150));
  int ex = 0;
  int ey = 0;
  // Rows 146 to 153 and columns 196 to 203 are the window around (200, 150), four pixels before
  // the centre and three after.
  for (int v = 146; v < 154; ++v) {
    for (int u = 196; u < 204; ++u) {
      ex += int(image.at<uchar>(v, u + 1)) - int(image.at<uchar>(v, u - 1));
      ey += int(image.at<uchar>(v + 1, u)) - int(image.at<uchar>(v - 1, u));
    }
  }
  EXPECT_EQ(sx, ex);
  EXPECT_EQ(sy, ey);

  // Nearly isotropic windows (where the discriminant's rounding matters) stay finite.
  std::mt19937 rng(11);
  cv::RNG pixels(11);
  cv::Mat noise(64, 64, CV_8U);
  for (int i = 0; i < 200; ++i) {
    pixels.fill(noise, cv::RNG::UNIFORM, 0, 256);
    // The blur's sigma is 0.5, 1.5, 2.5 or 3.5, which varies how strong and how alike the two
    // gradient directions are.
    cv::GaussianBlur(noise, noise, cv::Size(5, 5), double(rng() % 4) + 0.5);
    GrayImage g(noise.cols, noise.rows, noise.data, false);
    for (int y = 5; y < 59; y += 7) {
      for (int x = 5; x < 59; x += 7) {
        const float score = extractor.shiTomasiScore(&g, x, y);
        ASSERT_TRUE(std::isfinite(score) && score >= 0.0f);
      }
    }
  }
}

// Runs the extractor and the reference over fixed and derived cell sizes, with a few cells masked,
// and expects identical lists. A cell size of 0 x 0 asks the extractor to derive it from the
// layer.
TEST(KeypointHierarchicalGridExtractor, CellWinnersAndFallbacksEqualABruteForceScan) {
  struct Case {
    const char* what;
    cv::Mat image;
    int cellWidth;
    int cellHeight;
    int rows;
    int columns;
    bool fill;
  };
  const cv::Mat photo = test::loadTestImage("left02.jpg");
  ASSERT_FALSE(photo.empty());
  const std::vector<Case> cases = {
      {"photo, mapper grid", photo, 25, 25, 20, 26, false},
      {"photo, mapper grid, fill", photo, 25, 25, 20, 26, true},
      {"photo, derived 40 x 40 cells", photo, 0, 0, 12, 16, true},
      {"synthetic, derived 41 x 42 cells", syntheticScene(650, 500), 0, 0, 12, 16, true},
      {"synthetic 651 x 501, 25-pixel cells", syntheticScene(651, 501), 25, 25, 21, 27, true},
  };
  for (const Case& c : cases) {
    auto frame = makeFrame(c.image);
    KeypointHierarchicalGridExtractor extractor;
    extractor.setGrid(c.cellWidth, c.cellHeight, c.rows, c.columns);
    // Derived cells: the layer size over the grid, rounded up.
    const int cw = c.cellWidth > 0 ? c.cellWidth : (c.image.cols + c.columns - 1) / c.columns;
    // Rounding up makes the grid cover the whole layer: 500 rows over 12 give (500 + 11) / 12 =
    // 42, and 12 x 42 = 504. Rounding down would give 41 and leave the last 8 rows outside.
    const int ch = c.cellHeight > 0 ? c.cellHeight : (c.image.rows + c.rows - 1) / c.rows;
    // Close a few cells by masks.
    std::vector<bool> masked(size_t(c.rows * c.columns), false);
    // The points test the conversion to cells: just inside cell (2, 3), on the last pixel column
    // of row 0, and near the right end of column 7, where 25 * 7.99 = 199.75 must not round up
    // into column 8.
    for (const Eigen::Vector2d& p : {Eigen::Vector2d(3 * cw + 0.5, 2 * ch + 1.0), Eigen::Vector2d(c.image.cols - 1.0, 0.0),
                                     Eigen::Vector2d(cw * 7.99, ch * 5.0)}) {
      Eigen::Vector2d q = p;
      extractor.addMask(q);
      masked[size_t(int(p.y()) / ch * c.columns + int(p.x()) / cw)] = true;
    }
    std::vector<kvKeypoint*> keypoints;
    const int n = extractor.extractByHierarchicalGridStrategy(frame.get(), keypoints, c.fill);
    EXPECT_EQ(n, int(keypoints.size())) << c.what;
    const std::vector<Point> expected =
        referenceSelection(extractor, *frame, cw, ch, c.rows, c.columns, masked, c.fill);
    // Two nearly empty lists would agree without proving much.
    ASSERT_GT(expected.size(), 20u) << c.what;
    EXPECT_EQ(pointsOf(keypoints), expected) << c.what;
    bool level1 = false;
    bool edge = false;
    for (const Point& p : expected) {
      // These flags prove that the case reaches level 1 corners and edge points, so agreement
      // covers those paths too.
      level1 |= p.level == 1 && p.polarity == 0;
      edge |= p.polarity == 10;
    }
    EXPECT_TRUE(level1) << c.what << ": the case should let next-level corners win cells";
    if (c.fill) {
      EXPECT_TRUE(edge) << c.what;
    }
  }
}

TEST(KeypointHierarchicalGridExtractor, SingleLevelAndCandidateVariants) {
  const cv::Mat photo = test::loadTestImage("left03.jpg");
  auto frame = makeFrame(photo);
  KeypointHierarchicalGridExtractor extractor;
  const std::vector<bool> none(20 * 26, false);

  // Single level: the standard level's winners, then its fallbacks.
  extractor.setGrid(25, 25, 20, 26);
  std::vector<kvKeypoint*> single;
  extractor.extractByGridStrategy(frame.get(), single, true);
  EXPECT_EQ(pointsOf(single), referenceSelection(extractor, *frame, 25, 25, 20, 26, none, true, 1));

  // Candidates: the best two corners of every cell and level, in the pool
  // before the output, which equals the plain selection.
  extractor.setGrid(25, 25, 20, 26);
  std::vector<kvKeypoint*> plain;
  extractor.extractByHierarchicalGridStrategy(frame.get(), plain, false);
  // Taken now because the next extraction writes to the slots that plain points to.
  const std::vector<Point> plainPoints = pointsOf(plain);
  extractor.setGrid(25, 25, 20, 26);
  std::vector<kvKeypoint*> keypoints;
  std::vector<kvKeypoint*> candidates;
  extractor.extractByHierarchicalGridStrategy(frame.get(), keypoints, candidates, false);
  EXPECT_EQ(pointsOf(keypoints), plainPoints);
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), plain.front());  // first pool slot
  EXPECT_LT(candidates.back(), keypoints.front());
  // Per cell and level: all corners (any score) in FAST order; more than two
  // are cut to the best two, the higher score first.
  std::vector<Point> expected;
  for (int level = 0; level < 2; ++level) {
    GrayImage* image = frame->getLayer(level);
    int n = 0;
    CornerArray<xys> corners(fast10_detect_nonmax_with_score(image->getData(), image->getWidth(), image->getHeight(),
                                                             image->getStride(), 10, &n));
    std::vector<std::vector<Point>> lists(20 * 26);
    for (int i = 0; i < n; ++i) {
      const int x = corners[i].x << level;
      const int y = corners[i].y << level;
      // Candidates have no threshold of 12000, so even a corner scoring 0 is listed.
      const int score = int(1000.0f * extractor.shiTomasiScore(image, corners[i].x, corners[i].y));
      // 26 x 20 cells of 25 pixels cover 650 x 500, so corners of a 640 x 480 image stay inside
      // lists.
      lists[size_t(y / 25 * 26 + x / 25)].push_back({x, y, 0, score, level, 0, 0});
    }
    for (auto& list : lists) {
      // A list of one or two keeps detection order even when the second scores higher: scores 5, 9
      // stay as they are, while 5, 9, 7 become 9, 7. The stable sort leaves equal scores in
      // detection order.
      if (list.size() > 2) {
        std::stable_sort(list.begin(), list.end(), [](const Point& a, const Point& b) { return a.score > b.score; });
        list.resize(2);
      }
      expected.insert(expected.end(), list.begin(), list.end());
    }
  }
  EXPECT_EQ(pointsOf(candidates), expected);
}

TEST(KeypointHierarchicalGridExtractor, EdgeFallbackThreshold) {
  // A lone bright pixel at (3, 100) gives gx = 2 v at (2, 100). It is a
  // FAST-10 corner too close to the border to score, so its cell has no
  // winner. 35 gives 4900 (not above the barrier); 34 with a 2 below it gives
  // (70, 2), 4904, the least magnitude above it (gx + gy is always even, so
  // 4901 to 4903 cannot occur).
  for (const bool above : {false, true}) {
    cv::Mat image(240, 320, CV_8U, cv::Scalar(0));
    // This square lies in column 10, rows 6 and 7 of the grid, well away from the cell under test
    // at column 0, row 4.
    cv::rectangle(image, cv::Rect(250, 170, 12, 12), cv::Scalar(255), cv::FILLED);
    image.at<uchar>(100, 3) = above ? 34 : 35;
    // At (2, 100) this adds 2 to gx, giving 2 * 34 + 2 = 70, and makes gy 2: 4900 + 4 = 4904. The
    // mirrored pixel (4, 100) reaches the same magnitude but comes later in the row, so x = 2
    // wins.
    if (above) image.at<uchar>(101, 3) = 2;
    auto frame = makeFrame(image);
    KeypointHierarchicalGridExtractor extractor;
    extractor.setGrid(25, 25, 10, 13);
    std::vector<kvKeypoint*> keypoints;
    extractor.extractByHierarchicalGridStrategy(frame.get(), keypoints, true);
    int edges = 0;
    for (const kvKeypoint* k : keypoints) {
      if (k->polarity != 10) continue;
      if (k->x / 25 != 0 || k->y / 25 != 4) continue;
      ++edges;
      EXPECT_EQ(k->x, 2);
      EXPECT_EQ(k->y, 100);
      EXPECT_EQ(k->score, 4904);
      EXPECT_EQ(k->gx, 70);
      EXPECT_EQ(k->gy, 2);
      EXPECT_EQ(k->level, 0);
    }
    EXPECT_EQ(edges, above ? 1 : 0);
  }
}

TEST(KeypointHierarchicalGridExtractor, MasksOutsideTheGridAndEmptyInputs) {
  const cv::Mat photo = test::loadTestImage("left04.jpg");
  auto frame = makeFrame(photo);
  KeypointHierarchicalGridExtractor extractor;
  extractor.setGrid(25, 25, 20, 26);
  std::vector<kvKeypoint*> reference;
  extractor.extractByHierarchicalGridStrategy(frame.get(), reference, false);
  const std::vector<Point> unmasked = pointsOf(reference);
  ASSERT_FALSE(unmasked.empty());

  extractor.setGrid(25, 25, 20, 26);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each point would break a naive conversion: -0.5 truncates to column 0, 650 / 25 is column 26
  // of 0 to 25, 500 / 25 is row 20 of 0 to 19, and 1e300 and NaN have no int value. None may close
  // a cell.
  for (Eigen::Vector2d p : {Eigen::Vector2d(-0.5, 10), Eigen::Vector2d(10, -3), Eigen::Vector2d(650, 10),
                            Eigen::Vector2d(10, 500), Eigen::Vector2d(1e300, 1e300), Eigen::Vector2d(nan, 10)}) {
    extractor.addMask(p);
  }
  std::vector<kvKeypoint*> keypoints;
  extractor.extractByHierarchicalGridStrategy(frame.get(), keypoints, false);
  EXPECT_EQ(pointsOf(keypoints), unmasked);

  // A stored cell size too small for the layer: corners outside the grid are ignored.
  extractor.setGrid(10, 10, 4, 4);
  keypoints.clear();
  extractor.extractByHierarchicalGridStrategy(frame.get(), keypoints, true);
  // Four cells of 10 pixels reach only to 40 in each direction.
  for (const kvKeypoint* k : keypoints) {
    EXPECT_LT(k->x, 40);
    EXPECT_LT(k->y, 40);
  }
  // A grid without cells, a null frame, a uniform image: nothing, the list as it was.
  for (const cv::Size grid : {cv::Size(0, 5), cv::Size(5, 0), cv::Size(-1, 5)}) {
    // setGrid takes rows before columns, hence height first. The cell size is 0 as well, so
    // deriving it would divide by a zero count.
    extractor.setGrid(0, 0, grid.height, grid.width);
    keypoints.assign(3, nullptr);
    // With no cells the return value is the length of the untouched list, here 3, and not the
    // number of points added.
    EXPECT_EQ(extractor.extractByHierarchicalGridStrategy(frame.get(), keypoints, true), 3);
    EXPECT_EQ(extractor.extractByGridStrategy(frame.get(), keypoints, true), 3);
  }
  extractor.setGrid(12, 16);
  keypoints.clear();
  EXPECT_EQ(extractor.extractByHierarchicalGridStrategy(nullptr, keypoints, true), 0);
  EXPECT_EQ(extractor.extractByGridStrategy(nullptr, keypoints, true), 0);
  auto flat = makeFrame(cv::Mat(480, 640, CV_8U, cv::Scalar(128)));
  for (const bool fill : {false, true}) {
    EXPECT_EQ(extractor.extractByHierarchicalGridStrategy(flat.get(), keypoints, fill), 0);
    keypoints.assign(2, nullptr);
    // Unlike the case without cells, a level without corners returns 0 although the list still
    // holds its two entries.
    EXPECT_EQ(extractor.extractByGridStrategy(flat.get(), keypoints, fill), 0);
    EXPECT_EQ(keypoints.size(), 2u);
    keypoints.clear();
  }
  // The gradient search outside the image reads nothing.
  GrayImage* layer = frame->getLayer(0);
  // The rectangle ends where the image begins, so no pixel qualifies and the score keeps its 0.
  const kvKeypoint nothing = extractor.extractMaxGradient(layer, -50, -50, 0, 0, layer->getStride());
  EXPECT_EQ(nothing.score, 0);
  // The rectangle passes the right and bottom borders; the result must stay left of column 639 and
  // above row 479, where a 3 x 3 gradient still has all its neighbours.
  const kvKeypoint clipped = extractor.extractMaxGradient(layer, 600, 400, 900, 900, layer->getStride());
  EXPECT_LT(clipped.x, 639);
  EXPECT_LT(clipped.y, 479);
}

TEST(KeypointHierarchicalGridExtractor, PoolIsSharedAndBounded) {
  const cv::Mat photo = test::loadTestImage("left05.jpg");
  auto frame = makeFrame(photo);
  KeypointHierarchicalGridExtractor extractor;
  extractor.setGrid(25, 25, 20, 26);
  std::vector<kvKeypoint*> first;
  extractor.extractByHierarchicalGridStrategy(frame.get(), first, false);
  ASSERT_GT(first.size(), 10u);
  const Point before = pointsOf(first)[0];
  // A second extraction without a reset hands the same winners out again,
  // from the same slots.
  std::vector<kvKeypoint*> second;
  extractor.extractByHierarchicalGridStrategy(frame.get(), second, false);
  ASSERT_EQ(second.size(), first.size());
  // Compares addresses, not values: the winner must sit in the very same slot.
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(pointsOf(first)[0], before);

  // 2 x 2-pixel cells with the fill flag want far more than 5000 slots.
  extractor.setGrid(2, 2, 240, 320);
  std::vector<kvKeypoint*> many;
  // The grid has 240 x 320 = 76800 cells, so extraction has to stop at the end of the pool.
  EXPECT_EQ(extractor.extractByHierarchicalGridStrategy(frame.get(), many, true),
            KeypointHierarchicalGridExtractor::POOL_SIZE);
  // First and last pointer lie POOL_SIZE - 1 slots apart, which with POOL_SIZE entries fits one
  // slot each from the first to the last.
  EXPECT_EQ(many.back(), many.front() + (KeypointHierarchicalGridExtractor::POOL_SIZE - 1));
  // The pool was just used up; the new setGrid makes its slots available again.
  extractor.setGrid(2, 2, 240, 320);
  many.clear();
  std::vector<kvKeypoint*> candidates;
  extractor.extractByHierarchicalGridStrategy(frame.get(), many, candidates, true);
  // Candidates and output draw on the same pool, so the limit applies to their sum.
  EXPECT_EQ(many.size() + candidates.size(), size_t(KeypointHierarchicalGridExtractor::POOL_SIZE));
}

}  // namespace
}  // namespace orvexAR
