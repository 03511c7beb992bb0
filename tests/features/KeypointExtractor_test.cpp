/*
 * Exercises corner extraction on image pyramids: per grid cell, under masks built from known map
 * points, within a central region, across all levels and by detector type. Expected results come
 * from OpenCV, from direct detector calls or from slow, plain versions of the same selection. The
 * extractor owns a fixed pool of keypoints and hands out pointers into it; a new extraction starts
 * the pool again, so results must be copied before the next call if they are still needed. The
 * grid must be set before the cell and mask operations, and a mask before the extraction that uses
 * it.
 */
#include "features/extract/KeypointExtractor.h"

#include "features/detect/Agast.h"
#include "features/detect/Fast12.h"
#include "features/detect/Harris.h"
#include "features/extract/CellGeometry.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"

#include "tests/features/SegmentTestReference.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace orvexAR {
namespace {

// Sorts by row, then column, which is the order in which a detector scans an image. The score
// takes part as well, so that equality and ordering agree and whole lists can be compared.
struct Corner {
  int x, y, score;
  bool operator<(const Corner& o) const { return std::tie(y, x, score) < std::tie(o.y, o.x, o.score); }
  bool operator==(const Corner& o) const { return x == o.x && y == o.y && score == o.score; }
};

// A frame whose layer 0 is a copy of the gray image.
std::unique_ptr<Frame> makeFrame(const cv::Mat& gray) {
  // The clone is continuous, which matters because the image is built from a bare pointer and a
  // size, without a stride. The clone is released on return, so the layer cannot rely on its
  // memory.
  auto frame = std::make_unique<Frame>();
  const cv::Mat dense = gray.clone();
  frame->setLayersWithoutClone(new GrayImage(dense.cols, dense.rows, dense.data, false));
  return frame;
}

// The Mat is only a header over the layer's pixels, valid as long as the layer lives. The
// const_cast satisfies the Mat constructor; callers must only read through the result.
cv::Mat view(const GrayImage* layer) {
  return cv::Mat(layer->getHeight(), layer->getWidth(), CV_8U, const_cast<uint8_t*>(layer->getData()),
                 size_t(layer->getStride()));
}

cv::Mat noise(int width, int height, uint32_t seed) {
  cv::Mat img(height, width, CV_8U);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) img.at<uchar>(y, x) = uchar(value(rng));
  }
  return img;
}

// OpenCV's OAST-9-16 at 12 with suppression on the strip alone, in layer pixels.
std::vector<Corner> openCvOnRect(const cv::Mat& layer, const CellRect& s) {
  // Strips below the minimum side yield no corners, which is also what the extractor must report
  // for narrow layers. The check comes before the detector is given the region.
  if (s.width < MIN_STRIP_SIDE || s.height < MIN_STRIP_SIDE) return {};
  std::vector<cv::KeyPoint> kps;
  cv::Ptr<cv::AgastFeatureDetector> agast =
      cv::AgastFeatureDetector::create(12, true, cv::AgastFeatureDetector::OAST_9_16);
  agast->detect(layer(cv::Rect(s.x0, s.y0, s.width, s.height)), kps);
  std::vector<Corner> out;
  // OpenCV reports positions relative to the strip, so its origin is added: x 5 in a strip
  // starting at 32 becomes 37.
  for (const auto& k : kps) out.push_back({int(k.pt.x) + s.x0, int(k.pt.y) + s.y0, int(k.response)});
  std::sort(out.begin(), out.end());
  return out;
}

// Only scores are returned, because with equal scores at the cut it is open which of the corners
// survives. With 30, 20, 20 and a budget of 2, either corner of 20 may stay, but the scores are 30
// and 20.
std::vector<int> scoresDescending(std::vector<Corner> corners) {
  std::vector<int> s;
  for (const auto& c : corners) s.push_back(c.score);
  std::sort(s.rbegin(), s.rend());
  return s;
}

// Checks that out holds, cell after cell, the per-cell selection of each
// listed rectangle's corners under the budget: all of them in raster order
// when they fit, otherwise the best `budget` by score.
void expectCellSelection(const std::vector<Keypoint*>& out, const cv::Mat& layer, const std::vector<CellRect>& rects,
                         int budget, int level) {
  // Marks where the current cell begins in out. It moves on by the number taken, so a surplus or
  // missing corner in one cell shifts the later ones and is noticed.
  size_t at = 0;
  for (const CellRect& s : rects) {
    SCOPED_TRACE(testing::Message() << "rect " << s.x0 << ", " << s.y0 << ", " << s.width << " x " << s.height);
    const std::vector<Corner> expected = openCvOnRect(layer, s);
    // A negative budget counts as 0. Without the clamp its conversion to size_t would become a
    // huge number, and everything would be kept.
    const size_t take = std::min(expected.size(), size_t(std::max(budget, 0)));
    ASSERT_LE(at + take, out.size());
    std::vector<Corner> got;
    for (size_t i = at; i < at + take; ++i) {
      const Keypoint* k = out[i];
      EXPECT_EQ(k->level, level);
      // The segment test reads a circle of radius 3, so a corner keeps three pixels from the
      // strip's edge. In a strip from 32 with width 38, x runs from 35 to 66.
      EXPECT_GE(k->x, s.x0 + 3);
      EXPECT_LT(k->x, s.x0 + s.width - 3);
      EXPECT_EQ(k->polarity, test::referenceTest(layer, k->x, k->y, test::oast916(), 12));
      got.push_back({k->x, k->y, k->score});
    }
    at += take;
    // Two orders are legal: a cell that fits its budget keeps detection order, and one that was
    // cut comes out ranked by score. Code that uses the list cannot assume one order throughout.
    if (take == expected.size()) {
      EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "detection order";
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected);
    } else {
      std::vector<int> best = scoresDescending(expected);
      best.resize(take);
      std::vector<int> kept;
      for (const auto& c : got) kept.push_back(c.score);
      EXPECT_TRUE(std::is_sorted(kept.rbegin(), kept.rend())) << "ranked";
      EXPECT_EQ(kept, best);
    }
  }
  // The sum over the cells has to use up the list, which rules out corners from cells that are not
  // listed.
  EXPECT_EQ(at, out.size());
}

std::vector<CellRect> innerStrips(const GrayImage* layer, int rows, int columns, int border) {
  std::vector<CellRect> rects;
  // The border drops whole cells on all four sides. An 8 x 8 grid with border 2 leaves rows and
  // columns 2 to 5, that is 16 cells; with border 4 nothing is left.
  for (int r = std::max(border, 0); r < rows - border; ++r) {
    for (int c = std::max(border, 0); c < columns - border; ++c) {
      rects.push_back(cellStrip(layer->getWidth(), layer->getHeight(), rows, columns, r, c));
    }
  }
  return rects;
}

class KeypointExtractorTest : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so grid, mask, pool and random state do not
  // carry over. If the photo fails to load, the assertion here keeps the test body from running.
  void SetUp() override {
    const cv::Mat photo = test::loadTestImage("box_in_scene.png");
    ASSERT_FALSE(photo.empty());
    frame = makeFrame(photo);  // 512 x 384: standard level 1, 256 x 192
    ASSERT_EQ(frame->getStandardLayerCount(), 1);
  }
  std::unique_ptr<Frame> frame;
  KeypointExtractor extractor;
};

// Each strip's corners are OpenCV's on the same region (suppression cannot
// see across strip edges), including strips clipped on narrow layers.
TEST_F(KeypointExtractorTest, StripsEqualOpenCvOnTheSameRegion) {
  const struct {
    int level, rows, columns, border;
  } cases[] = {
      {0, 8, 8, 0}, {1, 8, 8, 1}, {2, 5, 5, 0}, {3, 8, 8, 0}, {4, 8, 8, 0}, {1, 1, 3, 0}, {1, 12, 16, 2},
      {4, 12, 16, 0}, {3, 1, 1, 0}, {4, 20, 40, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " grid " << c.rows << " x " << c.columns << " border "
                                    << c.border);
    ASSERT_TRUE(extractor.setGrid(c.rows, c.columns));
    std::vector<Keypoint*> out;
    // The budget is far above any cell's corner count, so nothing is cut and the lists can be
    // compared corner by corner.
    const int n = extractor.extractWithBorder(frame.get(), c.level, c.border, 1000000, out);
    EXPECT_EQ(n, int(out.size()));
    const GrayImage* layer = frame->getLayer(c.level);
    expectCellSelection(out, view(layer), innerStrips(layer, c.rows, c.columns, c.border), 1000000, c.level);
    // The small upper layers may hold few corners, so only levels 0 and 1 have to show that the
    // comparison had something to work on.
    if (c.level <= 1) {
      EXPECT_GT(n, 100);
    }
  }
}

TEST_F(KeypointExtractorTest, BudgetsKeepTheBestPerCell) {
  // The budget per cell is maxTotal / cells + 1 in integer arithmetic. 100 over 64 cells gives 2,
  // over the 16 cells of border 2 it gives 7, and 250 over 36 gives 7. A total of 0 still allows
  // 1, while -500 / 64 truncates to -7 and gives -6, which keeps nothing.
  const struct {
    int maxTotal, border, budget;
  } cases[] = {{100, 0, 2}, {100, 2, 7}, {250, 1, 7}, {0, 0, 1}, {-500, 0, -6}};
  ASSERT_TRUE(extractor.setGrid(8, 8));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "maxTotal " << c.maxTotal << " border " << c.border);
    std::vector<Keypoint*> out;
    extractor.extractWithBorder(frame.get(), 1, c.border, c.maxTotal, out);
    const GrayImage* layer = frame->getLayer(1);
    expectCellSelection(out, view(layer), innerStrips(layer, 8, 8, c.border), c.budget, 1);
  }
  // The single-image form: the same cells, level 0.
  std::vector<Keypoint*> viaFrame;
  extractor.extractWithBorder(frame.get(), 1, 1, 120, viaFrame);
  std::vector<Corner> expected;
  // The values are copied now, since the next extraction writes to the same pool slots that
  // viaFrame points to.
  for (const Keypoint* k : viaFrame) expected.push_back({k->x, k->y, k->score});
  std::vector<Keypoint*> viaImage;
  EXPECT_TRUE(extractor.extract(frame->getLayer(1), 1, 120, viaImage));
  ASSERT_EQ(viaImage.size(), expected.size());
  for (size_t i = 0; i < viaImage.size(); ++i) {
    EXPECT_EQ(viaImage[i]->level, 0);
    EXPECT_TRUE((Corner{viaImage[i]->x, viaImage[i]->y, viaImage[i]->score}) == expected[i]);
  }
}

TEST_F(KeypointExtractorTest, BordersWithoutInnerCellsAndMissingLevels) {
  Keypoint outsider;
  ASSERT_TRUE(extractor.setGrid(8, 8));
  // A keypoint from outside the pool is already in the list. It shows whether a call appends to
  // the list or replaces it.
  std::vector<Keypoint*> out{&outsider};
  // The return value is the size of the list, not the number added: nothing was extracted, yet 1
  // comes back for the entry already there.
  EXPECT_EQ(extractor.extractWithBorder(frame.get(), 1, 4, 150, out), 1) << "border 4 of 8: no cell";
  ASSERT_TRUE(extractor.setGrid(8, 4));
  EXPECT_EQ(extractor.extractWithBorder(frame.get(), 1, 2, 150, out), 1) << "no inner column, rows left";
  // Likewise, true means that the list is not empty afterwards. The same call with an empty list
  // gives false.
  EXPECT_TRUE(extractor.extract(frame->getLayer(1), 2, 150, out));
  std::vector<Keypoint*> empty;
  EXPECT_FALSE(extractor.extract(frame->getLayer(1), 2, 150, empty));
  EXPECT_TRUE(empty.empty());
  ASSERT_EQ(out.size(), 1u);

  // Level -1 (the standard index minus one on a 352 x 288 base) or beyond
  // the pyramid: nothing is read, 0 comes back.
  std::vector<Mappoint*> none;
  for (const int level : {-1, 7, 100}) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(extractor.setGrid(8, 8));
    // A level that does not exist returns 0 even though the list still holds an entry, unlike the
    // call without inner cells, which returned 1.
    EXPECT_EQ(extractor.extractWithBorder(frame.get(), level, 0, 150, out), 0);
    extractor.setMask(frame.get(), level, none);
    EXPECT_EQ(extractor.extractWithMask(frame.get(), level, 100, out), 0);
    extractor.setMaskAndBoarder(frame.get(), level, 1, none);
    EXPECT_EQ(extractor.extractWithBorderAndMask(frame.get(), level, 1, 150, out), 0);
    EXPECT_EQ(extractor.getCellValue(0, 0), 0) << "the mask operations did nothing";
  }
  EXPECT_EQ(extractor.extractWithBorder(nullptr, 0, 0, 150, out), 0);
  Frame small;
  small.allocate(352, 288);
  EXPECT_EQ(small.getStandardLayerCount(), 0);
  EXPECT_EQ(extractor.extractWithBorder(&small, small.getStandardLayerCount() - 1, 1, 150, out), 0);
  EXPECT_EQ(out.size(), 1u);
}

TEST_F(KeypointExtractorTest, WithoutGridEverythingIsEmpty) {
  std::vector<Keypoint*> out;
  std::vector<Mappoint*> none;
  EXPECT_EQ(extractor.extractWithBorder(frame.get(), 1, 0, 150, out), 0);
  extractor.setMask(frame.get(), 1, none);
  extractor.setMaskAndBoarder(frame.get(), 1, 0, none);
  EXPECT_EQ(extractor.extractWithMask(frame.get(), 1, 150, out), 0);
  EXPECT_EQ(extractor.extractWithBorderAndMask(frame.get(), 1, 0, 150, out), 0);
  EXPECT_FALSE(extractor.extract(frame->getLayer(1), 0, 150, out));
  EXPECT_FALSE(extractor.extract(frame->getLayer(1), 150, out));
  EXPECT_TRUE(out.empty());
  // -1 stands for no grid, which keeps it apart from 0 for a free cell and 1 for a masked one.
  EXPECT_EQ(extractor.getCellValue(0, 0), -1);
  // Zero unsets; negative sizes are refused.
  EXPECT_TRUE(extractor.setGrid(8, 8));
  // A refused size leaves the former grid in place, so the rows stay at 8. A size of 0 is accepted
  // and removes the grid, after which extraction gives nothing again.
  EXPECT_FALSE(extractor.setGrid(-1, 8));
  EXPECT_EQ(extractor.getRows(), 8);
  EXPECT_TRUE(extractor.setGrid(0, 8));
  EXPECT_EQ(extractor.extractWithBorder(frame.get(), 1, 0, 150, out), 0);
}

// The store owns the points through unique_ptr, so the raw pointers stay valid when the vector
// grows. The position is in pixels of searchLevel, not of the level on which the mask is made.
Mappoint* pointAt(std::vector<std::unique_ptr<Mappoint>>& store, float x, float y, int searchLevel, Frame* source) {
  store.push_back(std::make_unique<Mappoint>());
  Mappoint* p = store.back().get();
  p->projection = {x, y};
  p->searchLevel = searchLevel;
  p->sourceFrame = source;
  return p;
}

// Free cells of every n x n block that keeps off the last row and column,
// by brute force over a copy of the cell counts.
std::vector<std::tuple<int, int, int>> blockScores(const std::vector<int>& counts, int rows, int columns, int n) {
  std::vector<std::tuple<int, int, int>> out;
  // The strict comparison leaves out the last row, and the loop below the last column. For blocks
  // of 3 on 8 rows, r runs from 0 to 4, so an 8 x 8 grid has 25 candidates and not 36.
  for (int r = 0; r + n < rows; ++r) {
    for (int c = 0; c + n < columns; ++c) {
      int free = 0;
      for (int i = r; i < r + n; ++i) {
        for (int j = c; j < c + n; ++j) free += counts[size_t(i * columns + j)] == 0;
      }
      out.emplace_back(free, r, c);
    }
  }
  return out;
}

// The single free block: its origin and side; -1 when the free cells are no
// square block.
std::tuple<int, int, int> freeBlock(const KeypointExtractor& e) {
  // The limits start inverted so that the first free cell sets all four. The free cells form a
  // square block only if their bounding box is square and holds as many cells as were counted.
  int r0 = e.getRows(), c0 = e.getColumns(), r1 = -1, c1 = -1, free = 0;
  for (int r = 0; r < e.getRows(); ++r) {
    for (int c = 0; c < e.getColumns(); ++c) {
      if (e.getCellValue(r, c) != 0) {
        EXPECT_EQ(e.getCellValue(r, c), 1);
        continue;
      }
      ++free;
      r0 = std::min(r0, r);
      c0 = std::min(c0, c);
      r1 = std::max(r1, r);
      c1 = std::max(c1, c);
    }
  }
  if (free == 0) return {-1, -1, 0};
  const int side = r1 - r0 + 1;
  // Comparing the sides alone would miss holes: four free corner cells of a 3 x 3 area have a
  // square box, but 9 is not 4.
  if (c1 - c0 + 1 != side || side * side != free) return {-1, -1, -1};
  return {r0, c0, side};
}

TEST_F(KeypointExtractorTest, MaskChoosesAmongTheThreeEmptiestBlocks) {
  // Layer 1 is 256 x 192: cells of 32 x 24 on an 8 x 8 grid.
  Frame keyframeA, keyframeB;
  std::vector<std::unique_ptr<Mappoint>> store;
  std::vector<Mappoint*> points;
  std::vector<int> counts(64, 0);
  // Keyframe A claims four cells spread over the grid (k = 2, blocks of 3).
  for (const auto& rc : {std::pair{0, 0}, {3, 4}, {4, 1}, {1, 3}}) {
    // Two points fall into the same cell and count as one claim. For cell (3, 4) they lie at (133,
    // 77) and (137, 79), and dividing by 32 and 24 gives column 4 and row 3 for both.
    points.push_back(pointAt(store, rc.second * 32 + 5.0f, rc.first * 24 + 5.0f, 1, &keyframeA));
    points.push_back(pointAt(store, rc.second * 32 + 9.0f, rc.first * 24 + 7.0f, 1, &keyframeA));
    ++counts[size_t(rc.first * 8 + rc.second)];
  }
  // A point on level 2 at (20, 30) lies at (40, 60) on level 1: cell (2, 1);
  // keyframe B claims it, and re-visits a cell of A, which B does not claim.
  points.push_back(pointAt(store, 20.0f, 30.0f, 2, &keyframeB));
  ++counts[2 * 8 + 1];
  points.push_back(pointAt(store, 5.0f, 5.0f, 1, &keyframeB));
  const auto scores = blockScores(counts, 8, 8, 3);
  std::vector<int> ranked;
  for (const auto& s : scores) ranked.push_back(std::get<0>(s));
  // With the scores in descending order, ranked[2] is the third best and so the lowest score that
  // a chosen block may have.
  std::sort(ranked.rbegin(), ranked.rend());

  ASSERT_TRUE(extractor.setGrid(8, 8));
  std::set<std::pair<int, int>> chosen;
  for (int round = 0; round < 12; ++round) {
    // Each call builds the mask anew from the same points, so only the random pick can differ
    // between rounds.
    extractor.setMask(frame.get(), 1, points);
    const auto [r, c, side] = freeBlock(extractor);
    ASSERT_EQ(side, 3);
    EXPECT_LE(r + side, 7) << "never the last row";
    EXPECT_LE(c + side, 7) << "never the last column";
    const auto it = std::find_if(scores.begin(), scores.end(), [&](const auto& s) {
      return std::get<1>(s) == r && std::get<2>(s) == c;
    });
    ASSERT_NE(it, scores.end());
    EXPECT_GE(std::get<0>(*it), ranked[2]) << "among the three emptiest";
    chosen.insert({r, c});
  }
  EXPECT_GE(chosen.size(), 2u) << "a random pick";
  // The score check alone would let more than three blocks through if several tie with the third
  // best. This bound also demands that the set of three stays the same from round to round.
  EXPECT_LE(chosen.size(), 3u);

  // The same seed, the same first pick.
  KeypointExtractor a, b;
  a.setGrid(8, 8);
  b.setGrid(8, 8);
  a.setMask(frame.get(), 1, points);
  b.setMask(frame.get(), 1, points);
  // Both extractors are new and make their first pick. The extractor used above has already drawn
  // twelve times, so its next pick could differ.
  EXPECT_EQ(freeBlock(a), freeBlock(b));

  // extractWithMask then finds corners only in the 9 free cells' strips,
  // budget 100 / 9 + 1 = 12.
  std::vector<Keypoint*> out;
  const int n = a.extractWithMask(frame.get(), 1, 100, out);
  EXPECT_GT(n, 0);
  const auto [r, c, side] = freeBlock(a);
  std::vector<CellRect> rects;
  for (int i = r; i < r + side; ++i) {
    for (int j = c; j < c + side; ++j) rects.push_back(cellStrip(256, 192, 8, 8, i, j));
  }
  expectCellSelection(out, view(frame->getLayer(1)), rects, 12, 1);
}

TEST_F(KeypointExtractorTest, MaskWithTooFewOrNoBlocks) {
  Frame keyframe;
  // Claims the first cells in reading order, with one point just inside each. On 8 columns, i = 10
  // is row 1, column 2, and the point lies at (65, 25).
  const auto claim = [&](std::vector<std::unique_ptr<Mappoint>>& store, int rows, int columns, int cells) {
    std::vector<Mappoint*> points;
    const int cw = 256 / columns, ch = 192 / rows;
    for (int i = 0; i < cells; ++i) {
      points.push_back(pointAt(store, (i % columns) * cw + 1.0f, (i / columns) * ch + 1.0f, 1, &keyframe));
    }
    return points;
  };
  std::vector<std::unique_ptr<Mappoint>> store;
  ASSERT_TRUE(extractor.setGrid(8, 8));
  // 49 cells: a block side of 8, no block fits: everything masked.
  std::vector<Mappoint*> many = claim(store, 8, 8, 49);
  extractor.setMask(frame.get(), 1, many);
  EXPECT_EQ(freeBlock(extractor), std::make_tuple(-1, -1, 0));
  std::vector<Keypoint*> out;
  EXPECT_EQ(extractor.extractWithMask(frame.get(), 1, 100, out), 0);
  EXPECT_TRUE(out.empty());
  // 36 cells: side 7, one block at the origin.
  std::vector<Mappoint*> one = claim(store, 8, 8, 36);
  extractor.setMask(frame.get(), 1, one);
  // Only the origin satisfies 0 + 7 < 8. The block is opened although many of its cells are
  // claimed, so a cell value of 0 means open for extraction, not free of points.
  EXPECT_EQ(freeBlock(extractor), std::make_tuple(0, 0, 7));
  // 8 x 9 grid, 36 cells: two blocks, (0, 0) and (0, 1).
  ASSERT_TRUE(extractor.setGrid(8, 9));
  std::vector<Mappoint*> two = claim(store, 8, 9, 36);
  std::set<int> columns;
  for (int round = 0; round < 10; ++round) {
    extractor.setMask(frame.get(), 1, two);
    const auto [r, c, side] = freeBlock(extractor);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(side, 7);
    columns.insert(c);
  }
  // Ten picks have to reach both candidates, so the choice stays random when there are fewer than
  // three blocks.
  EXPECT_EQ(columns, (std::set<int>{0, 1}));
  // No point (or only points without a finite position): nothing masked.
  ASSERT_TRUE(extractor.setGrid(8, 8));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Points whose position is NaN or infinite are ignored. As no usable point is left, the mask
  // opens the whole grid, the opposite of the case where no block fits.
  std::vector<Mappoint*> lost{pointAt(store, nan, 3.0f, 1, &keyframe),
                              pointAt(store, 4.0f, std::numeric_limits<float>::infinity(), 1, &keyframe)};
  extractor.setMask(frame.get(), 1, lost);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(extractor.getCellValue(i / 8, i % 8), 0);
  EXPECT_GT(extractor.extractWithMask(frame.get(), 1, 64, out), 0) << "every cell free";
}

TEST_F(KeypointExtractorTest, MaskAndBorderClampsEveryPointIntoTheGrid) {
  std::vector<std::unique_ptr<Mappoint>> store;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The points have no source frame, as this form masks the cells of the points themselves and
  // picks no block. A coordinate of 1e30 exceeds the int range, so it has to be limited before it
  // is converted to a cell number.
  std::vector<Mappoint*> points{
      pointAt(store, 1e30f, 1e30f, 1, nullptr),    // far right and below: cell (7, 7)
      pointAt(store, -1e30f, 30.0f, 1, nullptr),   // far left: cell (1, 0)
      pointAt(store, 100.0f, -5.0f, 1, nullptr),   // above: cell (0, 3)
      pointAt(store, 20.0f, 30.0f, 2, nullptr),    // level 2: (40, 60) on level 1, cell (2, 1)
      pointAt(store, 200.0f, 100.0f, 0, nullptr),  // level 0: (100, 50), cell (2, 3)
      pointAt(store, nan, nan, 1, nullptr),        // dropped
      nullptr,
  };
  ASSERT_TRUE(extractor.setGrid(8, 8));
  // Positions are first scaled to level 1 and then divided by the cell size of 32 x 24: (40, 60)
  // gives column 1 and row 2, and (100, 50) gives column 3 and row 2.
  extractor.setMaskAndBoarder(frame.get(), 1, 0, points);
  std::set<std::pair<int, int>> masked;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      if (extractor.getCellValue(r, c) != 0) masked.insert({r, c});
    }
  }
  EXPECT_EQ(masked, (std::set<std::pair<int, int>>{{7, 7}, {1, 0}, {0, 3}, {2, 1}, {2, 3}}));

  // Border 3 leaves the four middle cells; budget 100 / 4 + 1 = 26 on each
  // exact cell rectangle.
  std::vector<Mappoint*> none;
  extractor.setMaskAndBoarder(frame.get(), 1, 3, none);
  std::vector<Keypoint*> out;
  const int n = extractor.extractWithBorderAndMask(frame.get(), 1, 3, 100, out);
  std::vector<CellRect> rects;
  for (int r = 3; r < 5; ++r) {
    // These are exact cells, not strips. With three pixels lost on each side, a 32 x 24 cell
    // leaves 26 x 18 positions for corners, so corners close to a cell edge are not found by this
    // form.
    for (int c = 3; c < 5; ++c) rects.push_back(cellRectangle(256, 192, 8, 8, r, c));
  }
  expectCellSelection(out, view(frame->getLayer(1)), rects, 26, 1);
  EXPECT_EQ(n, int(out.size()));
  // Everything masked: nothing to do.
  extractor.setMaskAndBoarder(frame.get(), 1, 4, none);
  EXPECT_EQ(extractor.extractWithBorderAndMask(frame.get(), 1, 4, 100, out), 0);
}

TEST_F(KeypointExtractorTest, GridKeepsTheMaskUntilANewSize) {
  std::vector<std::unique_ptr<Mappoint>> store;
  // The point (40, 30) falls into column 40 / 32 = 1 and row 30 / 24 = 1, the cell that is read
  // back after each change of the grid.
  std::vector<Mappoint*> points{pointAt(store, 40.0f, 30.0f, 1, nullptr)};
  ASSERT_TRUE(extractor.setGrid(8, 8));
  extractor.setMaskAndBoarder(frame.get(), 1, 0, points);
  EXPECT_EQ(extractor.getCellValue(1, 1), 1);
  ASSERT_TRUE(extractor.setGrid(8, 8));
  EXPECT_EQ(extractor.getCellValue(1, 1), 1) << "same size keeps the cells";
  ASSERT_TRUE(extractor.setGrid(8, 6));
  EXPECT_EQ(extractor.getCellValue(1, 1), 0) << "a new size clears them";
}

TEST_F(KeypointExtractorTest, StandardLevelWithRegion) {
  const GrayImage* layer = frame->getLayer(1);
  int count = 0;
  CornerArray<xys> all(afd(layer->getData(), 256, 192, 256, 12, true, OAST_9_16, count));
  ASSERT_GT(count, 300);
  const struct {
    float roi;
    int maxCount;
    // The margin is half of what the region cuts from the width, truncated: 0.5 leaves (256 - 128)
    // / 2 = 64, 0.8 gives 25.6 and so 25, and 0.3 gives 89.6 and so 89.
    int margin;
  } cases[] = {{1.0f, 150, 0}, {0.5f, 40, 64}, {0.8f, 100000, 25}, {0.3f, 0, 89}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "roi " << c.roi);
    std::vector<int> candidates;
    for (int i = 0; i < count; ++i) {
      // The margin taken from the width applies to the rows too. At 0.5 only rows 64 to 127 of the
      // 192 remain.
      if (all[i].x >= c.margin && all[i].x < 256 - c.margin && all[i].y >= c.margin && all[i].y < 192 - c.margin) {
        candidates.push_back(all[i].score);
      }
    }
    std::sort(candidates.rbegin(), candidates.rend());
    candidates.resize(std::min(candidates.size(), size_t(c.maxCount)));
    // This form replaces the list when it succeeds, so the stale entry has to vanish, even when
    // maxCount is 0 and the result is empty. The cell forms append instead.
    Keypoint stale;
    std::vector<Keypoint*> out{&stale};
    ASSERT_TRUE(extractor.extract(frame.get(), c.roi, c.maxCount, out));
    std::vector<int> got;
    for (const Keypoint* k : out) {
      EXPECT_EQ(k->level, 1);
      EXPECT_GE(k->x, c.margin);
      EXPECT_LT(k->y, 192 - c.margin);
      got.push_back(k->score);
    }
    EXPECT_EQ(got, candidates) << "best first";
  }
  // No corner: false, out untouched.
  const cv::Mat flat(384, 512, CV_8U, cv::Scalar(40));
  auto blank = makeFrame(flat);
  Keypoint stale;
  std::vector<Keypoint*> out{&stale};
  EXPECT_FALSE(extractor.extract(blank.get(), 1.0f, 150, out));
  EXPECT_FALSE(extractor.extract(blank.get(), out));
  EXPECT_EQ(out.size(), 1u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(extractor.extract(frame.get(), nan, 10, out)) << "a NaN region: no margin";
  EXPECT_EQ(out.size(), 10u);
}

TEST(KeypointExtractorPool, EveryExtractionStopsAtTheLastSlot) {
  // Noise on a 400 x 300 base (standard level 0) has far more corners than
  // the pool.
  auto frame = makeFrame(noise(400, 300, 5));
  ASSERT_EQ(frame->getStandardLayerCount(), 0);
  int count = 0;
  CornerArray<xys> all(afd(frame->getLayer(0)->getData(), 400, 300, 400, 12, true, OAST_9_16, count));
  // The tests below mean something only if detection delivers clearly more corners than the pool
  // has slots.
  ASSERT_GT(count, KeypointExtractor::POOL_SIZE + 500);
  KeypointExtractor extractor;
  std::vector<Keypoint*> out;
  ASSERT_TRUE(extractor.extract(frame.get(), 1.0f, 1000000, out));
  EXPECT_EQ(out.size(), size_t(KeypointExtractor::POOL_SIZE));
  ASSERT_TRUE(extractor.setGrid(4, 4));
  // The cell forms append, so the list is emptied before each of them. Their return value is the
  // list size and would otherwise include the former corners.
  out.clear();
  EXPECT_EQ(extractor.extractWithBorder(frame.get(), 0, 0, 1000000, out), KeypointExtractor::POOL_SIZE);
  // Pointers are compared, not positions: a set smaller than the list would mean that a slot was
  // handed out twice and its first corner overwritten.
  std::set<const Keypoint*> distinct(out.begin(), out.end());
  EXPECT_EQ(distinct.size(), out.size());
  std::vector<Mappoint*> none;
  extractor.setMaskAndBoarder(frame.get(), 0, 0, none);
  out.clear();
  EXPECT_EQ(extractor.extractWithBorderAndMask(frame.get(), 0, 0, 1000000, out), KeypointExtractor::POOL_SIZE);
  out.clear();
  EXPECT_TRUE(extractor.extract(frame->getLayer(0), 0, 1000000, out));
  EXPECT_EQ(out.size(), size_t(KeypointExtractor::POOL_SIZE));
}

// Naive pairing: for every corner of level i, scan the three rows of level
// i + 1 through the whole list for the first partner.
void naivePairing(std::vector<std::vector<xys>>& levels, const std::vector<cv::Size>& sizes) {
  // Old flags are cleared first, so that a set flag at the end can only come from this pairing.
  for (auto& l : levels) {
    for (auto& c : l) c.flag = 0;
  }
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    const float s = float(sizes[i + 1].width) / float(sizes[i].width);
    for (auto& c : levels[i]) {
      // Adding 0.5 rounds to the nearest pixel. With a scale of 0.5, x = 5 gives 2.5 + 0.5 and so
      // 3. The scale comes from the widths and is used for the rows as well.
      const int x = int(s * float(c.x) + 0.5f);
      const int y = int(s * float(c.y) + 0.5f);
      // A position on the rim is skipped, since its 3 x 3 neighbourhood would reach outside the
      // next level.
      if (x < 1 || x >= sizes[i + 1].width - 1 || y < 1 || y >= sizes[i + 1].height - 1) continue;
      bool found = false;
      // The order of the rows decides who gets the flag: the middle row first, then the one above,
      // then the one below. If partners exist in rows y and y - 1, only the one in row y is marked
      // for this corner.
      for (const int row : {y, y - 1, y + 1}) {
        for (auto& d : levels[i + 1]) {
          if (d.y == row && std::abs(d.x - x) <= 1) {
            d.flag = 1;
            c.flag = 1;
            found = true;
            // The first partner in the row ends the search. The lists are in raster order, so that
            // is the leftmost one; going on would also mark its neighbours.
            break;
          }
        }
        if (found) break;
      }
    }
  }
}

TEST(KeypointExtractorVisibility, FilterEqualsNaivePairing) {
  std::mt19937 rng(21);
  const std::vector<cv::Size> sizes{{160, 120}, {80, 60}, {40, 30}, {20, 15}};
  for (int round = 0; round < 5; ++round) {
    std::vector<std::vector<xys>> levels;
    for (const cv::Size& s : sizes) {
      std::uniform_int_distribution<int> x(0, s.width - 1);
      std::uniform_int_distribution<int> y(0, s.height - 1);
      std::vector<xys> corners;
      const int n = s.width * s.height / 12;
      // The flag starts as 7, so the filter has to write a 0 for corners without a partner and not
      // just set the 1s.
      for (int k = 0; k < n; ++k) corners.push_back({x(rng), y(rng), 1, 0, 7});
      std::sort(corners.begin(), corners.end(), [](const xys& a, const xys& b) {
        return std::tie(a.y, a.x) < std::tie(b.y, b.x);
      });
      levels.push_back(corners);
    }
    // The copy has to be made before the filter runs, as it writes its flags straight into the
    // corners of levels.
    std::vector<std::vector<xys>> expected = levels;
    naivePairing(expected, sizes);
    std::vector<KeypointExtractor::LevelCorners> input;
    for (size_t i = 0; i < levels.size(); ++i) {
      // Each entry points into levels, so those vectors must not grow or move until the flags have
      // been read.
      input.push_back({levels[i].data(), int(levels[i].size()), sizes[i].width, sizes[i].height});
    }
    KeypointExtractor::filterWithSuccessiveVisibility(input);
    int marked = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
      for (size_t k = 0; k < levels[i].size(); ++k) {
        ASSERT_EQ(levels[i][k].flag, expected[i][k].flag) << "level " << i << " corner " << k;
        marked += levels[i][k].flag;
      }
    }
    EXPECT_GT(marked, 100);
  }
}

// Isolated bright pixels on a dark 400 x 300 base: one OAST corner each on
// level 0; a few large squares give corners on every level.
cv::Mat dots(int count) {
  cv::Mat img(300, 400, CV_8U, cv::Scalar(20));
  for (int i = 0; i < 3; ++i) img(cv::Rect(40 + i * 120, 200, 64, 64)).setTo(230);
  int placed = 0;
  // Dots stand 8 pixels apart, more than twice the circle radius of 3, so none touches another's
  // test. They end at row 176, above the squares at 200. There is room for 22 rows of 48, that is
  // 1056 dots.
  for (int y = 8; y < 180 && placed < count; y += 8) {
    for (int x = 8; x < 392 && placed < count; x += 8) {
      img.at<uchar>(y, x) = 250;
      ++placed;
    }
  }
  return img;
}

TEST(KeypointExtractorAllLevels, EightHundredCornersTakeTheTopPath) {
  int squareCorners = 0;
  {
    // The corners that the squares produce are counted first. Filling up with total -
    // squareCorners dots then hits 800 or 801 exactly, the two sides of the switch between the
    // paths.
    const cv::Mat squares = dots(0);
    CornerArray<xys> c(afd(squares.data, 400, 300, 400, 12, true, OAST_9_16, squareCorners));
  }
  for (const int total : {800, 801}) {
    SCOPED_TRACE(total);
    const cv::Mat img = dots(total - squareCorners);
    auto frame = makeFrame(img);
    ASSERT_EQ(frame->getStandardLayerCount(), 0);
    int count = 0;
    CornerArray<xys> c(afd(frame->getLayer(0)->getData(), 400, 300, 400, 12, true, OAST_9_16, count));
    // Confirms that a dot yields exactly one corner. If it did not, the picture would miss the
    // limit and test the wrong path.
    ASSERT_EQ(count, total);
    KeypointExtractor extractor;
    Keypoint stale;
    std::vector<Keypoint*> out{&stale};
    ASSERT_TRUE(extractor.extract(frame.get(), out));
    std::vector<int> perLevel(size_t(frame->getLayerCount()), 0);
    int lastLevel = 0;
    int lastScore = std::numeric_limits<int>::max();
    for (const Keypoint* k : out) {
      ASSERT_GE(k->level, lastLevel) << "levels ascending";
      // Ranking holds within a level only, so the score limit starts again with each new level.
      if (k->level != lastLevel) lastScore = std::numeric_limits<int>::max();
      EXPECT_LE(k->score, lastScore) << "best first";
      lastLevel = k->level;
      lastScore = k->score;
      ++perLevel[size_t(k->level)];
    }
    if (total == 800) {
      // At 800 corners on the standard level the best of each level are taken without regard to
      // its neighbours, up to 200 per level.
      EXPECT_EQ(perLevel[0], 200) << "the best 200 of level 0";
      for (int i = 1; i < frame->getLayerCount(); ++i) EXPECT_LE(perLevel[size_t(i)], 200);
    } else {
      // Only corners seen on a neighbouring level, at most 185 - 15 i.
      EXPECT_EQ(perLevel[0], 185);
      for (int i = 0; i < frame->getLayerCount(); ++i) EXPECT_LE(perLevel[size_t(i)], 185 - 15 * i);
    }
  }
}

TEST(KeypointExtractorAllLevels, VisibilityPathKeepsPairedCornersPerLevel) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  auto frame = makeFrame(photo);  // 800 x 640: five levels, standard level 2
  const int levels = frame->getLayerCount();
  std::vector<std::vector<xys>> corners;
  std::vector<cv::Size> sizes;
  for (int i = 0; i < levels; ++i) {
    const GrayImage* l = frame->getLayer(i);
    int n = 0;
    CornerArray<xys> c(afd(l->getData(), l->getWidth(), l->getHeight(), l->getStride(), 12, true, OAST_9_16, n));
    corners.emplace_back(c.get(), c.get() + n);
    sizes.push_back({l->getWidth(), l->getHeight()});
  }
  // More than 800 corners on the standard level lead to the path that keeps paired corners only.
  // Without this check a sparser photo could take the other path.
  ASSERT_GT(corners[size_t(frame->getStandardLayerCount())].size(), 800u);
  naivePairing(corners, sizes);
  KeypointExtractor extractor;
  std::vector<Keypoint*> out;
  ASSERT_TRUE(extractor.extract(frame.get(), out));
  std::vector<std::vector<int>> markedScores(static_cast<size_t>(levels));
  for (int i = 0; i < levels; ++i) {
    for (const xys& c : corners[size_t(i)]) {
      if (c.flag == 1) markedScores[size_t(i)].push_back(c.score);
    }
    std::sort(markedScores[size_t(i)].rbegin(), markedScores[size_t(i)].rend());
    // The limit shrinks by 15 per level: 185 on level 0, 170 on level 1 and 125 on level 4. The
    // lower bound of 0 keeps the conversion to size_t from turning a negative limit into a huge
    // one.
    markedScores[size_t(i)].resize(std::min(markedScores[size_t(i)].size(), size_t(std::max(185 - 15 * i, 0))));
  }
  std::vector<std::vector<int>> got(static_cast<size_t>(levels));
  for (const Keypoint* k : out) {
    const auto& list = corners[size_t(k->level)];
    const bool marked = std::any_of(list.begin(), list.end(), [k](const xys& c) {
      return c.x == k->x && c.y == k->y && c.flag == 1;
    });
    EXPECT_TRUE(marked) << "level " << k->level << " at " << k->x << ", " << k->y;
    got[size_t(k->level)].push_back(k->score);
  }
  // The scores in got stand in output order, while the expected ones are sorted, so equality also
  // demands that each level comes out best first.
  EXPECT_EQ(got, markedScores);
  EXPECT_GT(out.size(), 300u);
}

TEST(KeypointExtractorAllLevels, OneLevelWithoutPartnersGivesNothing) {
  // 50 x 900 portrait noise: one level, the standard one, over 800 corners.
  auto frame = makeFrame(noise(50, 900, 8));
  ASSERT_EQ(frame->getLayerCount(), 1);
  ASSERT_EQ(frame->getStandardLayerCount(), 0);
  int count = 0;
  CornerArray<xys> c(afd(frame->getLayer(0)->getData(), 50, 900, 50, 12, true, OAST_9_16, count));
  ASSERT_GT(count, 800);
  KeypointExtractor extractor;
  Keypoint stale;
  std::vector<Keypoint*> out{&stale};
  // Success and an empty list go together here: pairing needs a second level, so no corner is
  // kept, yet the call returns true and drops the stale entry. Callers must check the list itself.
  EXPECT_TRUE(extractor.extract(frame.get(), out));
  EXPECT_TRUE(out.empty());
}

TEST(KeypointExtractorDetectors, SingleImageDetectionByType) {
  const cv::Mat photo = test::loadTestImage("box.png");
  ASSERT_FALSE(photo.empty());
  GrayImage image(photo.cols, photo.rows, photo.data, false);
  // The corner array comes from the C allocator and belongs to the caller, who releases it with
  // free. Its pointer is null exactly when the count is 0, and free accepts null.
  const auto count = [&](DetectorType type) {
    xys* out = nullptr;
    const int n = KeypointExtractor::extractFromSingleImage(&image, type, &out);
    EXPECT_EQ(n == 0, out == nullptr);
    std::free(out);
    return n;
  };
  const auto direct = [&](AFDType type, int threshold) {
    int n = 0;
    CornerArray<xys> c(afd(photo.data, photo.cols, photo.rows, photo.cols, threshold, true, type, n));
    return n;
  };
  int fast = 0;
  CornerArray<xys> f(fast12_detect_nonmax_with_score(photo.data, photo.cols, photo.rows, photo.cols, 13, &fast));
  // Fewer than 50 corners would start a second run with a lower threshold, and the comparison with
  // the count at 13 would no longer hold.
  ASSERT_GE(fast, 50);
  EXPECT_EQ(count(DETECTOR_FAST12), fast);
  int harris = 0;
  CornerArray<xys> h(harris_detect_nonmax_with_score(photo.data, photo.cols, photo.rows, photo.cols, harris));
  EXPECT_EQ(count(DETECTOR_HARRIS), harris);
  EXPECT_EQ(count(DETECTOR_AGAST_5_8), direct(AGAST_5_8, 27));
  EXPECT_EQ(count(DETECTOR_OAST_9_16), direct(OAST_9_16, 12));
  const int agast712 = direct(AGAST_7_12d, 38);
  // The expected count follows the same rule: the result at 38 stands if it has at least 50
  // corners, otherwise the run at 27 counts.
  EXPECT_EQ(count(DETECTOR_AGAST_7_12D), agast712 < 50 ? direct(AGAST_7_12d, 27) : agast712);
  EXPECT_EQ(count(DetectorType(5)), 0);
  EXPECT_EQ(count(DetectorType(-1)), 0);
  // The pointer starts with a non-null value that is never read as corners, so the null afterwards
  // shows that the function resets it even when the image is missing.
  xys* none = reinterpret_cast<xys*>(&image);
  EXPECT_EQ(KeypointExtractor::extractFromSingleImage(nullptr, DETECTOR_OAST_9_16, &none), 0);
  EXPECT_EQ(none, nullptr);

  // Retries below 50 corners: 30 dots 12 levels above the ground pass
  // FAST-12 at 10 only.
  cv::Mat soft(60, 200, CV_8U, cv::Scalar(100));
  // Two rows of 15 dots at 112 on a ground of 100 differ by 12, which is too little for 13 but
  // enough for 10. The spacing of 12 pixels keeps their circles apart.
  for (int i = 0; i < 30; ++i) soft.at<uchar>(10 + (i / 15) * 30, 8 + (i % 15) * 12) = 112;
  GrayImage softImage(soft.cols, soft.rows, soft.data, false);
  int at13 = 0, at10 = 0;
  CornerArray<xys> a(fast12_detect_nonmax_with_score(soft.data, soft.cols, soft.rows, soft.cols, 13, &at13));
  CornerArray<xys> b(fast12_detect_nonmax_with_score(soft.data, soft.cols, soft.rows, soft.cols, 10, &at10));
  ASSERT_EQ(at13, 0);
  ASSERT_EQ(at10, 30);
  xys* out = nullptr;
  EXPECT_EQ(KeypointExtractor::extractFromSingleImage(&softImage, DETECTOR_FAST12, &out), at10);
  std::free(out);
}

TEST(KeypointExtractorDetectors, Fast12PerCellStrips) {
  const cv::Mat photo = test::loadTestImage("box.png");
  ASSERT_FALSE(photo.empty());
  GrayImage image(photo.cols, photo.rows, photo.data, false);
  KeypointExtractor extractor;
  ASSERT_TRUE(extractor.setGrid(4, 5));
  std::vector<Keypoint*> out;
  ASSERT_TRUE(extractor.extract(&image, 1000000, out));
  size_t at = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 5; ++c) {
      const CellRect s = cellStrip(photo.cols, photo.rows, 4, 5, r, c);
      // The strip shares the photo's memory, so its rows lie a full photo width apart. The
      // detector has to be given the step, not the strip's width.
      const cv::Mat strip = photo(cv::Rect(s.x0, s.y0, s.width, s.height));
      int n = 0;
      CornerArray<xys> expected(fast12_detect_nonmax_with_score(strip.data, strip.cols, strip.rows,
                                                                int(strip.step), 12, &n));
      ASSERT_LE(at + size_t(n), out.size());
      for (int i = 0; i < n; ++i, ++at) {
        EXPECT_EQ(out[at]->x, expected[i].x + s.x0);
        EXPECT_EQ(out[at]->y, expected[i].y + s.y0);
        EXPECT_EQ(out[at]->polarity, expected[i].polarity);
        EXPECT_EQ(out[at]->score, expected[i].score);
        EXPECT_EQ(out[at]->level, 0);
      }
    }
  }
  EXPECT_EQ(at, out.size());
  EXPECT_GT(at, 50u);
  // The cast picks the image overload, as a bare nullptr could also stand for a frame.
  EXPECT_FALSE(extractor.extract(static_cast<GrayImage*>(nullptr), 100, out));
}

TEST_F(KeypointExtractorTest, CoarseToFineAndGridStrategy) {
  // From == to: OAST corners of the standard level as they are.
  std::vector<Keypoint*> same;
  ASSERT_TRUE(extractor.extractByTopdownApproach(frame.get(), DETECTOR_OAST_9_16, 1, 1, same));
  const GrayImage* level1 = frame->getLayer(1);
  int count = 0;
  CornerArray<xys> corners(afd(level1->getData(), 256, 192, 256, 12, true, OAST_9_16, count));
  ASSERT_EQ(same.size(), size_t(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(same[size_t(i)]->x, corners[i].x);
    EXPECT_EQ(same[size_t(i)]->score, corners[i].score);
    // The pool is one contiguous array and the corners fill it from the start, so the pointers
    // follow one another.
    EXPECT_EQ(same[size_t(i)], same[0] + i) << "pool slot i";
  }
  // Level 1 to level 0: the strongest absolute Harris response around the
  // doubled position.
  std::vector<Keypoint*> refined;
  ASSERT_TRUE(extractor.extractByTopdownApproach(frame.get(), DETECTOR_OAST_9_16, 1, 0, refined));
  ASSERT_EQ(refined.size(), size_t(count));
  const GrayImage* level0 = frame->getLayer(0);
  const int stride = level0->getStride();
  const int window[9] = {-stride - 1, -stride, -stride + 1, -1, 0, 1, stride - 1, stride, stride + 1};
  for (int i = 0; i < count; ++i) {
    float best = -1.0f;
    int bx = -1, by = -1, score = 0;
    for (int y = corners[i].y * 2 - 1; y <= corners[i].y * 2 + 1; ++y) {
      // A corner at (10, 20) on level 1 is searched at x from 19 to 21 and y from 39 to 41 on
      // level 0, nine candidates in all.
      for (int x = corners[i].x * 2 - 1; x <= corners[i].x * 2 + 1; ++x) {
        if (y < 2 || y >= 384 - 2 || x <= 1 || x >= 512 - 2) continue;
        const float r = harris_score(level0->getData(), x, y, stride, window, 0.04f);
        // The strict comparison keeps the first of equal responses in raster order, which the
        // extractor has to match.
        if (std::fabs(r) > best) {
          best = std::fabs(r);
          bx = x;
          by = y;
          // Selection goes by the absolute value, but the score keeps the sign. A response of
          // -52000 beats 30000 and is stored as -52.
          score = int(r / 1000.0f);
        }
      }
    }
    EXPECT_EQ(refined[size_t(i)]->x, bx);
    EXPECT_EQ(refined[size_t(i)]->y, by);
    EXPECT_EQ(refined[size_t(i)]->score, score);
  }
  std::vector<Keypoint*> out;
  EXPECT_FALSE(extractor.extractByTopdownApproach(frame.get(), 0, 1, out)) << "from < to";
  EXPECT_FALSE(extractor.extractByTopdownApproach(frame.get(), 9, 1, out)) << "missing level";
  EXPECT_TRUE(out.empty());

  // Grid strategy: at most 150 / 48 + 1 = 4 per cell of 8 x 6, each the best
  // of its cell.
  ASSERT_TRUE(extractor.extractWithGridStrategy(frame.get(), out));
  std::vector<std::vector<int>> perCell(48);
  for (int i = 0; i < count; ++i) {
    // Cells of 32 x 32 on the 256 x 192 level make 8 columns and 6 rows. A corner at (100, 70) is
    // in column 3 and row 2, so it goes to cell 2 x 8 + 3 = 19.
    perCell[size_t(std::min(corners[i].y / 32, 5) * 8 + std::min(corners[i].x / 32, 7))].push_back(corners[i].score);
  }
  std::vector<int> expected;
  for (auto& cell : perCell) {
    std::sort(cell.rbegin(), cell.rend());
    cell.resize(std::min(cell.size(), size_t(4)));
    // The cells are joined in row order, best first within each. The result is therefore not
    // sorted as a whole, and the output has to show the same order.
    expected.insert(expected.end(), cell.begin(), cell.end());
  }
  std::vector<int> got;
  for (const Keypoint* k : out) got.push_back(k->score);
  EXPECT_EQ(got, expected);
  // Points outside every cell (x beyond 8 x 32 on a wider level) count to the
  // border cell instead of running past the grid.
  Keypoint far(511, 383, 1, 99);
  std::vector<Keypoint*> wide{&far};
  extractor.filterWithGrid(frame.get(), 0, 7, 5, wide);
  ASSERT_EQ(wide.size(), 1u);
  extractor.filterWithGrid(frame.get(), 0, 0, 5, wide);
  EXPECT_TRUE(wide.empty());
}

}  // namespace
}  // namespace orvexAR
