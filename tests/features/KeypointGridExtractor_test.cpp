#include "features/extract/KeypointGridExtractor.h"

#include "features/detect/Agast.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"

#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <vector>

namespace orvexAR {
namespace {

std::unique_ptr<Frame> makeFrame(const cv::Mat& gray) {
  auto frame = std::make_unique<Frame>();
  const cv::Mat dense = gray.clone();
  frame->setLayersWithoutClone(new GrayImage(dense.cols, dense.rows, dense.data, false));
  return frame;
}

// The closed form over brute-force sums: a, b, c truncated toward
// zero, (a + b) - floor(sqrt((a - b)^2 + 4 c^2)).
int referenceShiTomasi(const cv::Mat& img, int x, int y) {
  if (x < 5 || y < 5 || x >= img.cols - 5 || y >= img.rows - 5) return 0;
  double sxx = 0, syy = 0, sxy = 0;
  for (int r = y - 4; r <= y + 3; ++r) {
    for (int c = x - 4; c <= x + 3; ++c) {
      const double dx = double(img.at<uchar>(r, c + 1)) - img.at<uchar>(r, c - 1);
      const double dy = double(img.at<uchar>(r + 1, c)) - img.at<uchar>(r - 1, c);
      sxx += dx * dx;
      syy += dy * dy;
      sxy += dx * dy;
    }
  }
  const double a = std::trunc(sxx / 128), b = std::trunc(syy / 128), c = std::trunc(sxy / 128);
  return int((a + b) - std::floor(std::sqrt((a - b) * (a - b) + 4 * c * c)));
}

TEST(KeypointGridExtractor, ShiTomasiScoreEqualsClosedForm) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  GrayImage image(photo.cols, photo.rows, photo.data, false);
  KeypointGridExtractor extractor;
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> x(0, photo.cols - 1), y(0, photo.rows - 1);
  int positive = 0;
  for (int i = 0; i < 3000; ++i) {
    const int px = x(rng), py = y(rng);
    const int score = extractor.shiTomasiScore(&image, px, py);
    ASSERT_EQ(score, referenceShiTomasi(photo, px, py)) << px << ", " << py;
    positive += score > 0;
  }
  EXPECT_GT(positive, 1000);
  // Within 5 pixels of the border: 0; the strongest corner scores without
  // overflow.
  cv::Mat corner(40, 40, CV_8U, cv::Scalar(0));
  corner(cv::Rect(20, 20, 20, 20)).setTo(255);
  GrayImage sharp(40, 40, corner.data, false);
  EXPECT_EQ(extractor.shiTomasiScore(&sharp, 4, 20), 0);
  EXPECT_EQ(extractor.shiTomasiScore(&sharp, 35, 20), 0);
  EXPECT_EQ(extractor.shiTomasiScore(&sharp, 20, 20), referenceShiTomasi(corner, 20, 20));
  EXPECT_GT(extractor.shiTomasiScore(&sharp, 20, 20), 1000);
}

TEST(KeypointGridExtractor, MaxGradientEqualsOpenCvSobel) {
  const cv::Mat photo = test::loadTestImage("box.png");
  ASSERT_FALSE(photo.empty());
  cv::Mat gx, gy;
  cv::Sobel(photo, gx, CV_16S, 1, 0, 3);
  cv::Sobel(photo, gy, CV_16S, 0, 1, 3);
  GrayImage image(photo.cols, photo.rows, photo.data, false);
  KeypointGridExtractor extractor;
  int edges = 0;
  for (int y = 1; y < photo.rows - 1; y += 3) {
    for (int x = 1; x < photo.cols - 1; x += 2) {
      // A 3 x 3 rectangle tests its centre pixel alone.
      const Keypoint k = extractor.extractMaxGradient(&image, x - 1, y - 1, x + 2, y + 2, photo.cols);
      const int ex = gx.at<int16_t>(y, x), ey = gy.at<int16_t>(y, x);
      if (ex * ex + ey * ey > 2500) {
        ASSERT_EQ(k.polarity, 10) << x << ", " << y;
        EXPECT_EQ(k.x, x);
        EXPECT_EQ(k.y, y);
        EXPECT_EQ(k.level, ex);
        EXPECT_EQ(k.score, ey);
        ++edges;
      } else {
        ASSERT_EQ(k.polarity, -1) << x << ", " << y;
      }
    }
  }
  EXPECT_GT(edges, 200);
  // A whole rectangle: the first strict maximum, rows outer.
  const cv::Rect r(40, 30, 60, 50);
  int best = 2500, bx = -1, by = -1;
  for (int y = r.y + 1; y <= r.y + r.height - 2; ++y) {
    for (int x = r.x + 1; x <= r.x + r.width - 2; ++x) {
      const int m = gx.at<int16_t>(y, x) * gx.at<int16_t>(y, x) + gy.at<int16_t>(y, x) * gy.at<int16_t>(y, x);
      if (m > best) {
        best = m;
        bx = x;
        by = y;
      }
    }
  }
  const Keypoint k = extractor.extractMaxGradient(&image, r.x, r.y, r.x + r.width, r.y + r.height, photo.cols);
  EXPECT_EQ(k.x, bx);
  EXPECT_EQ(k.y, by);
  // Rectangles beyond the image are clipped; a stride beyond the image's is
  // refused.
  EXPECT_EQ(extractor.extractMaxGradient(&image, -50, -50, 10000, 10000, photo.cols).polarity, 10);
  EXPECT_EQ(extractor.extractMaxGradient(&image, 0, 0, 50, 50, photo.cols + 1).polarity, -1);
  EXPECT_EQ(extractor.extractMaxGradient(nullptr, 0, 0, 50, 50, 50).polarity, -1);
}

// A dark 400 x 300 level with bright dots at chosen places: each dot is one
// OAST corner whose Shi-Tomasi score depends on its surroundings.
struct Scene {
  cv::Mat img = cv::Mat(300, 400, CV_8U, cv::Scalar(30));
  void dot(int x, int y, int value = 200) { img.at<uchar>(y, x) = uchar(value); }
};

TEST(KeypointGridExtractor, CellsOfTheDefaultGrid) {
  // 400 x 300 with 12 x 16 cells: 25 x 25, so dots at x = 24 and x = 25 lie
  // in two cells; on a 410 wide level (cells 26 wide) in one, where the
  // first of the two equal scores stays.
  for (const int width : {400, 410}) {
    SCOPED_TRACE(width);
    cv::Mat img(300, width, CV_8U, cv::Scalar(30));
    img.at<uchar>(40, 24) = 200;
    img.at<uchar>(46, 25) = 200;
    img.at<uchar>(60, 80) = 200;
    auto frame = makeFrame(img);
    ASSERT_EQ(frame->getStandardLayerCount(), 0);
    KeypointGridExtractor extractor;
    std::vector<Keypoint*> out;
    extractor.extractByGridStrategy(frame.get(), out, false);
    std::vector<std::pair<int, int>> positions;
    for (const Keypoint* k : out) {
      positions.push_back({k->x, k->y});
      EXPECT_EQ(k->level, 0);
      EXPECT_GT(k->score, 0);
    }
    using P = std::vector<std::pair<int, int>>;
    if (width == 400) {
      EXPECT_EQ(positions, (P{{24, 40}, {25, 46}, {80, 60}}));
    } else {
      EXPECT_EQ(positions, (P{{24, 40}, {80, 60}}));
    }
  }
}

TEST(KeypointGridExtractor, BestOfEachFreeCell) {
  const cv::Mat photo = test::loadTestImage("box_in_scene.png");
  ASSERT_FALSE(photo.empty());
  auto frame = makeFrame(photo);  // standard level 1: 256 x 192
  const int standard = frame->getStandardLayerCount();
  ASSERT_EQ(standard, 1);
  const GrayImage* level = frame->getLayer(1);
  const cv::Mat view(192, 256, CV_8U, const_cast<uint8_t*>(level->getData()));
  KeypointGridExtractor extractor;
  ASSERT_TRUE(extractor.setGrid(12, 16));  // cells of 16 x 16
  extractor.addMask(100, 50);               // cell (3, 6)
  extractor.addMask(-4, 10);                // outside: ignored
  extractor.addMask(255, 191);              // cell (11, 15)
  int n = 0;
  CornerArray<xys> corners(afd(level->getData(), 256, 192, 256, 10, true, OAST_9_16, n));
  std::vector<int> best(12 * 16, -1);
  std::vector<std::pair<int, int>> where(12 * 16);
  for (int i = 0; i < n; ++i) {
    const int cell = (corners[i].y / 16) * 16 + corners[i].x / 16;
    if (cell == 3 * 16 + 6 || cell == 11 * 16 + 15) continue;
    const int s = referenceShiTomasi(view, corners[i].x, corners[i].y);
    if (s > best[size_t(cell)]) {
      best[size_t(cell)] = s;
      where[size_t(cell)] = {corners[i].x, corners[i].y};
    }
  }
  std::vector<Keypoint*> out;
  const int count = extractor.extractByGridStrategy(frame.get(), out, false);
  EXPECT_EQ(count, int(out.size()));
  size_t at = 0;
  for (int cell = 0; cell < 12 * 16; ++cell) {
    if (best[size_t(cell)] < 0) continue;
    ASSERT_LT(at, out.size());
    EXPECT_EQ(out[at]->x, where[size_t(cell)].first) << "cell " << cell;
    EXPECT_EQ(out[at]->y, where[size_t(cell)].second) << "cell " << cell;
    EXPECT_EQ(out[at]->score, best[size_t(cell)]);
    EXPECT_EQ(out[at]->level, 1);
    EXPECT_TRUE(out[at]->polarity == 0 || out[at]->polarity == 1);
    ++at;
  }
  EXPECT_EQ(at, out.size());
  EXPECT_GT(at, 100u);
  // Masks persist until clear().
  std::vector<Keypoint*> again;
  extractor.extractByGridStrategy(frame.get(), again, false);
  EXPECT_EQ(again.size(), out.size());
  extractor.clear();
  again.clear();
  extractor.extractByGridStrategy(frame.get(), again, false);
  EXPECT_GT(again.size(), out.size());
}

TEST(KeypointGridExtractor, EdgeCasesOfCellsAndTheFallback) {
  Scene s;
  // Cell (0, 0) of 25 x 25: a dot 3 pixels from the border scores 0 but
  // wins its otherwise empty cell.
  s.dot(3, 12);
  // Cell (1, 1): two identical dots, equal scores: the first detected stays.
  s.dot(30, 30);
  s.dot(42, 40);
  // Cell (2, 2): masked, with corners and strong edges inside.
  s.img(cv::Rect(53, 53, 18, 18)).setTo(cv::Scalar(90));
  s.dot(60, 60);
  // Column 4 (x 100 .. 124): no corner, a vertical step of 20 grey levels
  // down the whole level (Sobel magnitude 80).
  s.img(cv::Rect(112, 0, 288, 300)).setTo(cv::Scalar(50));
  auto frame = makeFrame(s.img);
  KeypointGridExtractor extractor;
  extractor.addMask(55, 55);
  std::vector<Keypoint*> out;
  extractor.extractByGridStrategy(frame.get(), out, true);
  std::vector<const Keypoint*> corners, edges;
  for (const Keypoint* k : out) (k->polarity == 10 ? edges : corners).push_back(k);
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_EQ(corners[0]->x, 3);
  EXPECT_EQ(corners[0]->score, 0);
  EXPECT_EQ(corners[1]->x, 30) << "the first of two equal scores";
  EXPECT_EQ(corners[1]->y, 30);
  EXPECT_GT(corners[1]->score, 0);
  // One edge point per cell of column 4, on the step's first maximum (the
  // dark side, first row of the cell's interior); none in the masked cell,
  // none in uniform cells.
  ASSERT_EQ(edges.size(), 12u);
  for (size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(edges[i]->x, 111);
    EXPECT_EQ(edges[i]->y, int(i) * 25 + 1);
    EXPECT_EQ(edges[i]->level, 80) << "gx";
    EXPECT_EQ(edges[i]->score, 0) << "gy";
  }

  // A level without corners: 0, even with the fallback.
  auto blank = makeFrame(cv::Mat(300, 400, CV_8U, cv::Scalar(30)));
  Keypoint stale;
  std::vector<Keypoint*> kept{&stale};
  EXPECT_EQ(extractor.extractByGridStrategy(blank.get(), kept, true), 0);
  EXPECT_EQ(kept.size(), 1u);
  Frame empty;
  EXPECT_EQ(extractor.extractByGridStrategy(&empty, kept, true), 0);
  EXPECT_EQ(extractor.extractByGridStrategy(nullptr, kept, true), 0);
}

TEST(KeypointGridExtractor, GridSizesAndThePool) {
  KeypointGridExtractor extractor;
  EXPECT_EQ(extractor.getRows(), 12);
  EXPECT_EQ(extractor.getColumns(), 16);
  EXPECT_FALSE(extractor.setGrid(0, 16));
  EXPECT_FALSE(extractor.setGrid(12, -3));
  EXPECT_EQ(extractor.getRows(), 12);
  EXPECT_EQ(extractor.getColumns(), 16);
  // 100 x 100 cells of 4 x 3 pixels on noise: more occupied cells than
  // pool slots; the fallback stops there too.
  cv::Mat img(300, 400, CV_8U);
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> v(0, 255);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) img.at<uchar>(y, x) = uchar(v(rng));
  }
  auto frame = makeFrame(img);
  ASSERT_TRUE(extractor.setGrid(100, 100));
  std::vector<Keypoint*> out;
  EXPECT_EQ(extractor.extractByGridStrategy(frame.get(), out, true), KeypointGridExtractor::POOL_SIZE);
  const std::set<const Keypoint*> distinct(out.begin(), out.end());
  EXPECT_EQ(distinct.size(), out.size());
}

}  // namespace
}  // namespace orvexAR
