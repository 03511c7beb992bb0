/*
 * Checks the corner detector and its non-maximum suppression against independent results. The
 * 9-of-16 pattern is compared with OpenCV on photos, and four patterns with a brute-force
 * reference on a synthetic scene. runAfd takes ownership of the returned array and copies it to a
 * vector; the corners come in raster order, so they can be compared one by one with a sorted or
 * scanned list. Tiny hand-made rings fix the exact threshold, run length and score, and short
 * lists of records do the same for the suppression.
 */
#include "features/detect/Agast.h"

#include "tests/features/SegmentTestReference.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <tuple>
#include <vector>

namespace orvexAR {
namespace {

using test::ReferenceCorner;

// Sorted by row, then column, which is raster order. The score takes no part in the order but does
// count for equality, so comparing two sorted lists checks positions and scores together.
struct Corner {
  int x, y, score;
  bool operator<(const Corner& o) const { return std::tie(y, x) < std::tie(o.y, o.x); }
  bool operator==(const Corner& o) const { return x == o.x && y == o.y && score == o.score; }
};

std::vector<xys> runAfd(const cv::Mat& img, int threshold, bool nonmax, AFDType type) {
  // Starts at -1 so that a detector that never sets the count is noticed.
  int count = -1;
  CornerArray<xys> corners(afd(img.data, img.cols, img.rows, static_cast<int>(img.step), threshold, nonmax, type,
                               count));
  EXPECT_GE(count, 0);
  // No corners means a null array and the other way round; callers may rely on either sign.
  EXPECT_EQ(count == 0, corners == nullptr);
  return std::vector<xys>(corners.get(), corners.get() + count);
}

std::vector<Corner> openCvAgast(const cv::Mat& img, int threshold, bool nonmax) {
  std::vector<cv::KeyPoint> kps;
  cv::AGAST(img, kps, threshold, nonmax, cv::AgastFeatureDetector::OAST_9_16);
  std::vector<Corner> out;
  for (const auto& k : kps) out.push_back({int(k.pt.x), int(k.pt.y), int(k.response)});
  // Sorted here so that the comparison doesn't depend on the order in which OpenCV reports its
  // corners.
  std::sort(out.begin(), out.end());
  return out;
}

// The comparison is strict, so a position reported twice fails as well. Lists of zero or one
// corner pass.
bool isRasterOrder(const std::vector<xys>& c) {
  for (size_t i = 1; i < c.size(); ++i) {
    if (std::tie(c[i - 1].y, c[i - 1].x) >= std::tie(c[i].y, c[i].x)) return false;
  }
  return true;
}

// Noise with a few blocks and lines, so every pattern finds corners.
cv::Mat syntheticScene(int width, int height, uint32_t seed) {
  cv::Mat img(height, width, CV_8U);
  std::mt19937 rng(seed);
  // The noise spans 40 grey levels, enough for corners at low thresholds. The blocks at 230 and 10
  // differ from it by at least 100 and 80, so they still stand out at 60, the highest threshold
  // used with this scene.
  std::uniform_int_distribution<int> noise(90, 130);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) img.at<uchar>(y, x) = uchar(noise(rng));
  }
  cv::rectangle(img, {8, 8}, {20, 18}, cv::Scalar(230), cv::FILLED);
  cv::rectangle(img, {width / 2, 5}, {width / 2 + 9, 14}, cv::Scalar(10), cv::FILLED);
  cv::line(img, {3, height - 6}, {width - 4, height / 2}, cv::Scalar(250), 1);
  return img;
}

TEST(AgastDetector, MatchesOpenCvOnPhotos) {
  for (const char* name : {"box.png", "graf1.png"}) {
    const cv::Mat img = test::loadTestImage(name);
    ASSERT_FALSE(img.empty());
    for (int threshold : {10, 12, 30}) {
      for (bool nonmax : {false, true}) {
        SCOPED_TRACE(testing::Message() << name << " threshold " << threshold << " nonmax " << nonmax);
        const std::vector<xys> ours = runAfd(img, threshold, nonmax, OAST_9_16);
        EXPECT_TRUE(isRasterOrder(ours));
        std::vector<Corner> mine;
        for (const auto& c : ours) mine.push_back({c.x, c.y, c.score});
        const std::vector<Corner> theirs = openCvAgast(img, threshold, nonmax);
        // Two empty lists would also be equal; this makes sure there is something to compare.
        EXPECT_GT(mine.size(), 100u);
        EXPECT_EQ(mine, theirs);
        // OpenCV's key points carry no polarity, so a sample of one corner in 37 is checked with
        // the reference instead.
        for (size_t i = 0; i < ours.size(); i += 37) {
          EXPECT_EQ(ours[i].polarity, test::referenceTest(img, ours[i].x, ours[i].y, test::oast916(), threshold));
        }
      }
    }
  }
}

TEST(AgastDetector, StripOfWiderImageAddressesRowsThroughStride) {
  const cv::Mat img = test::loadTestImage("graf1.png");
  ASSERT_FALSE(img.empty());
  const cv::Mat strip = img(cv::Rect(101, 40, 203, 150));  // a view: step is the full width
  // If the step equalled the width, a detector that ignored the stride would pass too.
  ASSERT_GT(strip.step, size_t(strip.cols));
  int count = 0;
  CornerArray<xys> corners(afd(strip.data, strip.cols, strip.rows, int(strip.step), 12, true, OAST_9_16, count));
  std::vector<Corner> mine;
  for (int i = 0; i < count; ++i) mine.push_back({corners[i].x, corners[i].y, corners[i].score});
  EXPECT_GT(count, 20);
  // The clone holds the strip's pixels alone, packed without gaps, so equal results show that the
  // view was read with the right rows and nothing beside it.
  EXPECT_EQ(mine, openCvAgast(strip.clone(), 12, true));
}

TEST(AgastDetector, EveryPatternMatchesBruteForce) {
  // The scanned area is a view into a wider buffer, with odd sizes so the
  // vector scan has a scalar tail.
  const cv::Mat wide = syntheticScene(96, 50, 7);
  const cv::Mat img = wide(cv::Rect(0, 0, 61, 47));
  const struct {
    AFDType type;
    test::ReferenceCircle circle;
  } patterns[] = {{AGAST_5_8, test::agast58()},
                  {AGAST_7_12d, test::agast712d()},
                  {AGAST_7_12s, test::agast712s()},
                  {OAST_9_16, test::oast916()}};
  for (const auto& p : patterns) {
    for (int threshold : {0, 4, 15, 60}) {
      SCOPED_TRACE(testing::Message() << "type " << p.type << " threshold " << threshold);
      // Suppression is off because the reference lists the raw corners.
      const std::vector<xys> ours = runAfd(img, threshold, false, p.type);
      const std::vector<ReferenceCorner> ref = test::referenceDetect(img, p.circle, threshold, threshold);
      // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
      ASSERT_EQ(ours.size(), ref.size());
      for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_EQ(ours[i].x, ref[i].x);
        EXPECT_EQ(ours[i].y, ref[i].y);
        EXPECT_EQ(ours[i].score, ref[i].score);
        EXPECT_EQ(ours[i].polarity, ref[i].polarity);
      }
    }
  }
}

// A 7 x 7 area with value `centre` in the middle and `ring` on the circle
// positions of OAST-9-16 listed in `on` (others equal to the centre).
cv::Mat ringImage(int centre, int ring, const std::vector<int>& on) {
  cv::Mat img(7, 7, CV_8U, cv::Scalar(centre));
  const auto circle = test::oast916();
  // The circle points are offsets from the centre, x first and y second, while at() takes the row
  // first. The radius is 3, so centre 3 keeps them inside the 7 x 7 area.
  for (int k : on) img.at<uchar>(3 + circle.points[k].second, 3 + circle.points[k].first) = uchar(ring);
  return img;
}

// A run of neighbouring circle positions, wrapping after 15: arc(12, 9) is 12 to 15 followed by 0
// to 4.
std::vector<int> arc(int start, int length) {
  std::vector<int> v;
  for (int i = 0; i < length; ++i) v.push_back((start + i) % 16);
  return v;
}

TEST(AgastDetector, SegmentTestEdgeCases) {
  struct Case {
    const char* what;
    cv::Mat img;
    int threshold;
    int corners;   // expected count (at most one, at the centre)
    int polarity;  // when a corner
    int score;
  };
  // A ring pixel counts only if it differs from the centre by more than the threshold. The score
  // is the largest threshold that would still pass, here the difference minus one: 121 - 100 - 1 =
  // 20 and 200 - 140 - 1 = 59.
  const Case cases[] = {
      {"full bright ring", ringImage(0, 255, arc(0, 16)), 20, 1, 1, 254},
      {"full dark ring", ringImage(255, 0, arc(0, 16)), 20, 1, 0, 254},
      {"ring exactly c + t is neither", ringImage(100, 120, arc(0, 16)), 20, 0, 0, 0},
      {"ring c + t + 1 passes", ringImage(100, 121, arc(0, 16)), 20, 1, 1, 20},
      {"ring c - t is neither", ringImage(100, 80, arc(0, 16)), 20, 0, 0, 0},
      {"run of 9 wrapping the first position", ringImage(50, 90, arc(12, 9)), 10, 1, 1, 39},
      {"run of 8 is no corner", ringImage(50, 90, arc(12, 8)), 10, 0, 0, 0},
      {"dark run of 9", ringImage(200, 140, arc(3, 9)), 10, 1, 0, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<xys> got = runAfd(c.img, c.threshold, false, OAST_9_16);
    // Only the centre of a 7 x 7 area has the whole circle inside it, so there is one corner at
    // most.
    ASSERT_EQ(int(got.size()), c.corners);
    if (c.corners == 1) {
      EXPECT_EQ(got[0].x, 3);
      EXPECT_EQ(got[0].y, 3);
      EXPECT_EQ(got[0].polarity, c.polarity);
      EXPECT_EQ(got[0].score, c.score);
    }
  }
}

TEST(AgastDetector, AreasTooSmallFlatOrUnknownGiveNothing) {
  // A clear corner when seen as 7 x 7, so the empty results below come from the area's size or the
  // pattern and not from the picture.
  const cv::Mat ring = ringImage(0, 255, arc(0, 16));
  int count = -1;
  // 6 x 6: no candidate at all.
  EXPECT_EQ(afd(ring.data, 6, 6, int(ring.step), 10, true, OAST_9_16, count), nullptr);
  EXPECT_EQ(count, 0);
  // The 3 x 3 area of AGAST-5-8 tests its single centre.
  cv::Mat small(3, 3, CV_8U, cv::Scalar(200));
  small.at<uchar>(1, 1) = 10;
  std::vector<xys> got = runAfd(small, 20, false, AGAST_5_8);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 1);
  EXPECT_EQ(got[0].y, 1);
  // The centre is darker than its ring by 190, which gives 190 - 1 = 189.
  EXPECT_EQ(got[0].score, 189);
  EXPECT_TRUE(runAfd(small(cv::Rect(0, 0, 2, 3)), 20, false, AGAST_5_8).empty());
  // Flat image, unknown pattern, and nonmax on nothing.
  const cv::Mat flat(40, 40, CV_8U, cv::Scalar(77));
  for (bool nonmax : {false, true}) {
    // Reset on each pass, so a zero left from the pass before can't hide a count that wasn't
    // written.
    count = -1;
    EXPECT_EQ(afd(flat.data, 40, 40, 40, 5, nonmax, OAST_9_16, count), nullptr);
    EXPECT_EQ(count, 0);
  }
  count = -1;
  EXPECT_EQ(afd(ring.data, 7, 7, 7, 10, false, static_cast<AFDType>(7), count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST(AgastDetector, GrowsPastFirstBlockInRasterOrder) {
  // Isolated bright dots every 4 pixels: about 1400 corners.
  cv::Mat img(160, 160, CV_8U, cv::Scalar(20));
  // Dots at 4, 8, up to 152 make 38 per row and column, 38 x 38 = 1444 in total. With a spacing of
  // 4 no dot lies on another's circle of radius 3, so each one is a corner.
  for (int y = 4; y < 156; y += 4) {
    for (int x = 4; x < 156; x += 4) img.at<uchar>(y, x) = 220;
  }
  const std::vector<xys> got = runAfd(img, 30, false, OAST_9_16);
  const std::vector<ReferenceCorner> ref = test::referenceDetect(img, test::oast916(), 30, 30);
  // Makes sure the scene yields more than 512 corners, without which the test would not reach the
  // growth it is about.
  ASSERT_GT(got.size(), 512u);
  ASSERT_EQ(got.size(), ref.size());
  EXPECT_TRUE(isRasterOrder(got));
  for (size_t i = 0; i < ref.size(); ++i) {
    EXPECT_EQ(got[i].x, ref[i].x);
    EXPECT_EQ(got[i].y, ref[i].y);
  }
}

// Returns the surviving positions only. The records must be given in raster order, as the detector
// delivers them.
std::vector<std::pair<int, int>> suppress(const std::vector<xys>& corners) {
  int kept = -1;
  CornerArray<xys> out(nonMaximumSuppression(corners.data(), int(corners.size()), &kept));
  std::vector<std::pair<int, int>> v;
  for (int i = 0; i < kept; ++i) v.push_back({out[i].x, out[i].y});
  return v;
}

// A corner competes with its direct neighbours in the row and in the column. Between two
// neighbours the higher score wins, and on a tie the later one in raster order stays.
TEST(AgastSuppression, LeftAndUpperNeighboursOnly) {
  using P = std::vector<std::pair<int, int>>;
  // Records: x, y, polarity, score, flag, in raster order.
  EXPECT_EQ(suppress({{5, 5, 1, 30, 0}, {6, 6, 1, 40, 0}}), (P{{5, 5}, {6, 6}})) << "diagonal: both survive";
  EXPECT_EQ(suppress({{5, 5, 1, 30, 0}, {6, 5, 1, 30, 0}}), (P{{6, 5}})) << "equal side by side: the right one";
  EXPECT_EQ(suppress({{5, 5, 1, 31, 0}, {6, 5, 1, 30, 0}}), (P{{5, 5}}));
  EXPECT_EQ(suppress({{5, 5, 1, 30, 0}, {5, 6, 1, 30, 0}}), (P{{5, 6}})) << "equal above each other: the lower one";
  EXPECT_EQ(suppress({{5, 5, 1, 31, 0}, {5, 6, 1, 30, 0}}), (P{{5, 5}}));
  // A maximum from above (score 50) meets one from the left (50): above wins.
  EXPECT_EQ(suppress({{6, 4, 1, 50, 0}, {5, 5, 1, 50, 0}, {6, 5, 1, 10, 0}}), (P{{6, 4}}));
  // A chain along a row keeps its single maximum.
  EXPECT_EQ(suppress({{1, 9, 1, 10, 0}, {2, 9, 1, 70, 0}, {3, 9, 1, 20, 0}, {4, 9, 1, 60, 0}}), (P{{2, 9}}));
  // Whole records are copied.
  int kept = 0;
  // Values that nothing would produce by default, so a field that isn't copied shows up.
  const xys one{3, 4, 0, 99, 12345};
  CornerArray<xys> out(nonMaximumSuppression(&one, 1, &kept));
  ASSERT_EQ(kept, 1);
  EXPECT_EQ(out[0].polarity, 0);
  EXPECT_EQ(out[0].score, 99);
  EXPECT_EQ(out[0].flag, 12345);
  kept = -1;
  // A length of 0 gives a null array and must still set the count, which is why it is -1
  // beforehand.
  EXPECT_EQ(nonMaximumSuppression(&one, 0, &kept), nullptr);
  EXPECT_EQ(kept, 0);
}

TEST(AgastDetector, ScoreTemplatesAgreeWithDetection) {
  const cv::Mat img = syntheticScene(48, 40, 11);
  int offsets[16];
  // The offsets are computed for one row step, so they fit only images with the same step.
  makeAfdOffsets(offsets, int(img.step), OAST_9_16);
  const test::ReferenceCircle circle = test::oast916();
  for (int y = 3; y < img.rows - 3; ++y) {
    for (int x = 3; x < img.cols - 3; ++x) {
      // Runs on each pixel at least 3 from the border, corner or not, since the circle must stay
      // inside the image.
      const int s = afdScore<3>(img.ptr<uchar>(y) + x, offsets, 8);
      EXPECT_EQ(s, test::referenceScore(img, x, y, circle, 8)) << x << "," << y;
    }
  }
  // With a step of 100 an offset is dx + 100 * dy, which makes it easy to read: -1 - 100 is one
  // left and one up, -1 + 100 one left and one down.
  makeAfdOffsets(offsets, 100, AGAST_5_8);
  EXPECT_EQ(offsets[1], -1 - 100);
  EXPECT_EQ(offsets[7], -1 + 100);
}

}  // namespace
}  // namespace orvexAR
