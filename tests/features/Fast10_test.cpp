/*
 * Checks the 10-of-16 corner detector against a brute-force reference: detection, scoring and
 * suppression run on noise and photos, and results are compared index by index, so the order of
 * the corners counts as well as their values. The corners of one stage feed the next, and the
 * one-call pipelines must arrive at the same survivors. Small 7 x 7 rings then pin the limits of
 * the segment test, and hand-written corner lists pin the suppression rule. Count variables are
 * declared as -1, so a first call that leaves its count unwritten cannot pass.
 */
#include "features/detect/CircleOffsets.h"
#include "features/detect/Fast10.h"

#include "tests/features/SegmentTestReference.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace orvexAR {
namespace {

using test::ReferenceCorner;

using test::referenceSuppress;

// Grey values lie in 60..160, so two pixels differ by at most 100. The caller's seed fixes the
// sequence, which keeps a failure repeatable.
cv::Mat noisyScene(int width, int height, uint32_t seed) {
  cv::Mat img(height, width, CV_8U);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(60, 160);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) img.at<uchar>(y, x) = uchar(noise(rng));
  }
  return img;
}

TEST(Fast10Detector, CircleOffsets) {
  int offsets[16];
  make_offsets(offsets, 100);
  // With a stride of 100 an offset reads as dy * 100 + dx: 202 is two rows down and two columns
  // right, -198 is two rows up and two right. The walk starts three rows below the centre.
  const int expected[16] = {300, 301, 202, 103, 3, -97, -198, -299, -300, -301, -202, -103, -3, 97, 198, 299};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(offsets[k], expected[k]) << k;
}

TEST(Fast10Detector, DetectScoreAndSuppressMatchBruteForce) {
  const cv::Mat photo = test::loadTestImage("box.png");
  ASSERT_FALSE(photo.empty());
  const cv::Mat wide = noisyScene(90, 60, 3);
  const struct {
    const char* what;
    cv::Mat img;
    int threshold;
  } inputs[] = {
      {"noise, view with stride", wide(cv::Rect(2, 1, 53, 41)), 25},
      {"noise, threshold 0", wide(cv::Rect(0, 0, 40, 30)), 0},
      {"photo", photo(cv::Rect(40, 30, 180, 140)), 10},
      {"photo, high threshold", photo, 40},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.what);
    const cv::Mat& img = in.img;
    // A view keeps the row step of the image it was cut from: the first input is 53 pixels wide
    // with a step of 90. Passing cols as the stride would read pixels from the wrong rows.
    const int stride = int(img.step);
    const std::vector<ReferenceCorner> ref = test::referenceDetect(img, test::fast10(), in.threshold, in.threshold);
    int n = -1;
    CornerArray<xy> corners(fast10_detect(img.data, img.cols, img.rows, stride, in.threshold, &n));
    ASSERT_NE(corners, nullptr);
    ASSERT_EQ(n, int(ref.size()));
    // Without corners the loops below would compare nothing and the input would pass.
    ASSERT_GT(n, 0);
    CornerArray<int> scores(fast10_score(img.data, stride, corners.get(), n, in.threshold));
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(corners[i].x, ref[i].x);
      ASSERT_EQ(corners[i].y, ref[i].y);
      // This detector is expected to report 0 for bright and dark arcs alike, so the reference's
      // polarity is not consulted.
      EXPECT_EQ(corners[i].polarity, 0);
      EXPECT_EQ(scores[i], ref[i].score);
    }
    const std::vector<ReferenceCorner> refKept = referenceSuppress(ref);
    int kept = -1;
    // This call starts again from the image, while the next one takes the corners and scores
    // computed above; both have to keep the same set.
    CornerArray<xy> survivors(fast10_detect_nonmax(img.data, img.cols, img.rows, stride, in.threshold, &kept));
    ASSERT_EQ(kept, int(refKept.size()));
    CornerArray<xys> scored(fast10_nonmax_suppression_with_score(corners.get(), scores.get(), n, &kept));
    ASSERT_EQ(kept, int(refKept.size()));
    for (int i = 0; i < kept; ++i) {
      EXPECT_EQ(survivors[i].x, refKept[i].x);
      EXPECT_EQ(survivors[i].y, refKept[i].y);
      EXPECT_EQ(scored[i].x, refKept[i].x);
      EXPECT_EQ(scored[i].y, refKept[i].y);
      EXPECT_EQ(scored[i].score, refKept[i].score);
      EXPECT_EQ(scored[i].flag, 0);
    }
  }
}

TEST(Fast10Detector, ScoredPipelineDetectsAt10AndScoresFrom20) {
  const cv::Mat img = test::loadTestImage("graf1.png");
  ASSERT_FALSE(img.empty());
  // The clone packs the rows, because the call below passes area.cols as the stride. A plain view
  // would still have the step of the whole photo.
  const cv::Mat area = img(cv::Rect(0, 0, 320, 240)).clone();
  // Detection runs at 10 but the score search starts at 20, so a corner that passes at 10 and
  // fails at 20 still gets 20.
  std::vector<ReferenceCorner> ref = test::referenceDetect(area, test::fast10(), 10, 20);
  ref = referenceSuppress(ref);
  int kept = -1;
  // The threshold argument is not used.
  CornerArray<xys> got(fast10_detect_nonmax_with_score(area.data, area.cols, area.rows, area.cols, 77, &kept));
  ASSERT_EQ(kept, int(ref.size()));
  ASSERT_GT(kept, 50);
  bool sawTwenty = false;
  for (int i = 0; i < kept; ++i) {
    EXPECT_EQ(got[i].x, ref[i].x);
    EXPECT_EQ(got[i].y, ref[i].y);
    EXPECT_EQ(got[i].score, ref[i].score);
    EXPECT_GE(got[i].score, 20);
    EXPECT_EQ(got[i].polarity, 0);
    EXPECT_EQ(got[i].flag, 0);
    // Some corner has to sit exactly on the start value, or the lower end of the score range would
    // go unexercised.
    sawTwenty |= got[i].score == 20;
  }
  EXPECT_TRUE(sawTwenty);
}

// Draws `length` consecutive circle positions around the centre pixel (3, 3); the rest of the
// image keeps the centre's value and so counts as neither brighter nor darker. The modulo lets a
// run pass the end: start 11 with length 10 covers 11..15 and then 0..4.
cv::Mat ring(int centre, int value, int start, int length) {
  cv::Mat img(7, 7, CV_8U, cv::Scalar(centre));
  const auto circle = test::fast10();
  for (int i = 0; i < length; ++i) {
    const auto& p = circle.points[(start + i) % 16];
    img.at<uchar>(3 + p.second, 3 + p.first) = uchar(value);
  }
  return img;
}

TEST(Fast10Detector, SegmentTestEdgeCases) {
  const struct {
    const char* what;
    cv::Mat img;
    int threshold;
    bool corner;
  } cases[] = {
      {"run of 9 is no corner", ring(100, 200, 3, 9), 10, false},
      {"run of 10 wrapping the first position", ring(100, 200, 11, 10), 10, true},
      {"dark run of 10", ring(100, 20, 0, 10), 10, true},
      {"circle equal to c + t", ring(100, 130, 0, 16), 30, false},
      {"circle equal to c + t + 1", ring(100, 131, 0, 16), 30, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int n = -1;
    CornerArray<xy> got(fast10_detect(c.img.data, 7, 7, 7, c.threshold, &n));
    ASSERT_NE(got, nullptr);
    // A circle of radius 3 fits into 7 x 7 at one pixel only, so the count is 0 or 1.
    ASSERT_EQ(n, c.corner ? 1 : 0);
    if (c.corner) {
      EXPECT_EQ(got[0].x, 3);
      EXPECT_EQ(got[0].y, 3);
    }
  }
  // 6 x 6 has no candidate, the array still exists; the pipeline returns null.
  const cv::Mat img = ring(0, 255, 0, 16);
  int n = -1;
  // The window is 6 x 6 but the stride stays 7, the row length of the image behind it.
  CornerArray<xy> none(fast10_detect(img.data, 6, 6, 7, 10, &n));
  EXPECT_NE(none, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(fast10_detect_nonmax(img.data, 6, 6, 7, 10, &n), nullptr);
  EXPECT_EQ(n, 0);
  // Here there are candidates, but none passes; the pipeline answers with null as well.
  const cv::Mat flat(30, 30, CV_8U, cv::Scalar(5));
  EXPECT_EQ(fast10_detect_nonmax_with_score(flat.data, 30, 30, 30, 10, &n), nullptr);
  EXPECT_EQ(n, 0);
  // Full-contrast ring scores 254, never 255.
  int offsets[16];
  make_offsets(offsets, 7);
  // The centre lies at 3 * 7 + 3 = 24, and 255 > 0 + t holds up to t = 254.
  EXPECT_EQ(fast10_corner_score(img.data + 3 * 7 + 3, offsets, 10), 254);
  // Passes at 12 but not at 21: the scored pipeline's start of 20.
  const cv::Mat weak = ring(100, 115, 0, 16);
  // 115 > 100 + t holds up to t = 14. Started at 20, the search finds nothing that passes and
  // returns its start.
  EXPECT_EQ(fast10_corner_score(weak.data + 24, offsets, 10), 14);
  EXPECT_EQ(fast10_corner_score(weak.data + 24, offsets, 20), 20);
}

TEST(Fast10Suppression, EightNeighbourRule) {
  // Reduces the survivors to (x, y) pairs; with nothing kept, `out` is not indexed. The cases list
  // their corners by ascending y, then x.
  const auto run = [](const std::vector<xy>& c, const std::vector<int>& s) {
    int kept = -1;
    CornerArray<xy> out(fast10_nonmax_suppression(c.data(), s.data(), int(c.size()), &kept));
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < kept; ++i) v.push_back({out[i].x, out[i].y});
    return v;
  };
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ(run({{4, 4, 0}, {5, 4, 0}}, {30, 30}), P{}) << "equal side by side: both go";
  EXPECT_EQ(run({{4, 4, 0}, {5, 5, 0}}, {30, 31}), (P{{5, 5}})) << "diagonal: the higher";
  EXPECT_EQ(run({{5, 4, 0}, {4, 5, 0}}, {31, 30}), (P{{5, 4}}));
  // (4, 4) loses to the higher score directly below it. (9, 9) stays with the lowest score of the
  // three, since it has no neighbour to lose to.
  EXPECT_EQ(run({{4, 4, 0}, {4, 5, 0}, {9, 9, 0}}, {10, 20, 5}), (P{{4, 5}, {9, 9}}));
  EXPECT_EQ(run({{4, 4, 0}, {6, 4, 0}}, {10, 10}), (P{{4, 4}, {6, 4}})) << "not neighbours";
  int kept = -1;
  EXPECT_EQ(fast10_nonmax_suppression(nullptr, nullptr, 0, &kept), nullptr);
  EXPECT_EQ(kept, 0);
}

TEST(Fast10Detector, TestGtSet) {
  // The result tells whether the first value exceeds the second, and `best` keeps the smallest
  // such difference: 30 - 10 = 20 replaces 50, 80 - 10 = 70 does not replace 20, and equal values
  // change nothing.
  int best = 50;
  EXPECT_EQ(test_gt_set(30, 10, &best), 1);
  EXPECT_EQ(best, 20);
  EXPECT_EQ(test_gt_set(80, 10, &best), 1);
  EXPECT_EQ(best, 20);
  EXPECT_EQ(test_gt_set(10, 10, &best), 0);
  EXPECT_EQ(best, 20);
}

}  // namespace
}  // namespace orvexAR
