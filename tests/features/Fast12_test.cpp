/*
 * Runs the 12-of-16 corner detector beside a brute-force reference, first stage by stage and then
 * through the one-call pipelines, which have to agree with the staged result. Unlike a plain
 * corner list, the results carry a polarity: 1 for a circle brighter than its centre, 0 for a
 * darker one, and both must occur in each compared input. Drawn rings fix the run length, the
 * strict comparison and the range of the score. A last scene with three bright pixels shows how
 * equal neighbours remove each other.
 */
#include "features/detect/CircleOffsets.h"
#include "features/detect/Fast12.h"

#include "tests/features/SegmentTestReference.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

namespace orvexAR {
namespace {

using test::ReferenceCorner;

// Noise of 40..200 with six filled squares on top, alternately 255 and 0, so both stand out from
// any noise value by at least 40. A bright square's corner has a darker circle (polarity 0), a
// dark one's a brighter circle (polarity 1), which gives the test both kinds.
cv::Mat noisyScene(int width, int height, uint32_t seed) {
  cv::Mat img(height, width, CV_8U);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(40, 200);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) img.at<uchar>(y, x) = uchar(noise(rng));
  }
  // Bright and dark squares: their corners pass the 12-of-16 test.
  for (int i = 0; i < 6; ++i) {
    // The modulo keeps each square inside the image: x is at most width - 11, and the right edge,
    // drawn inclusively, at most width - 5. For width 120 the first four x are 6, 43, 80 and 13.
    const int x = 6 + (i * 37) % (width - 16);
    const int y = 6 + (i * 23) % (height - 16);
    cv::rectangle(img, {x, y}, {x + 6, y + 5}, cv::Scalar(i % 2 == 0 ? 255 : 0), cv::FILLED);
  }
  return img;
}

TEST(Fast12Detector, CircleOffsetsFromMinusOneMinusThree) {
  int offsets[16];
  make_offsets2(offsets, 100);
  // These are the same 16 pixels that make_offsets yields, but walked in the opposite direction
  // and from another start: -301 is three rows up and one column left, then come -300 and -299.
  const int expected[16] = {-301, -300, -299, -198, -97, 3, 103, 202, 301, 300, 299, 198, 97, -3, -103, -202};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(offsets[k], expected[k]) << k;
}

// Every stage against the brute-force segment test over all 16 start
// positions and the literal bisection of the score.
TEST(Fast12Detector, DetectScoreAndSuppressMatchBruteForce) {
  const cv::Mat photo = test::loadTestImage("box.png");
  ASSERT_FALSE(photo.empty());
  const cv::Mat wide = noisyScene(120, 80, 7);
  const struct {
    const char* what;
    cv::Mat img;
    int threshold;
  } inputs[] = {
      {"noise with squares, view with stride", wide(cv::Rect(3, 2, 97, 61)), 20},
      {"noise, threshold 0", wide(cv::Rect(0, 0, 41, 33)), 0},
      {"photo", photo(cv::Rect(30, 20, 200, 150)), 12},
      {"photo, low threshold", photo, 5},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.what);
    const cv::Mat& img = in.img;
    const int stride = int(img.step);
    const std::vector<ReferenceCorner> ref = test::referenceDetect(img, test::fast12(), in.threshold, in.threshold);
    ASSERT_GT(ref.size(), 3u);
    int n = -1;
    CornerArray<xy> corners(fast12_detect(img.data, img.cols, img.rows, stride, in.threshold, &n));
    ASSERT_EQ(n, int(ref.size()));
    CornerArray<int> scores(fast12_score(img.data, stride, corners.get(), n, in.threshold));
    // Indexed by the reference's polarity. If an input held one kind only, a detector that
    // reported a constant polarity would still match.
    bool bothPolarities[2] = {false, false};
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(corners[i].x, ref[i].x);
      ASSERT_EQ(corners[i].y, ref[i].y);
      EXPECT_EQ(corners[i].polarity, ref[i].polarity);
      EXPECT_EQ(scores[i], ref[i].score);
      bothPolarities[ref[i].polarity] = true;
    }
    EXPECT_TRUE(bothPolarities[0] && bothPolarities[1]);

    const std::vector<ReferenceCorner> refKept = test::referenceSuppress(ref);
    int kept = -1;
    CornerArray<xy> survivors(fast12_nonmax_suppression(corners.get(), scores.get(), n, &kept));
    ASSERT_EQ(kept, int(refKept.size()));
    // Kept apart from `kept`, so the pipelines' counts are compared with the count of the separate
    // stages.
    int pipelineKept = -1;
    CornerArray<xys> scored(
        fast12_detect_nonmax_with_score(img.data, img.cols, img.rows, stride, in.threshold, &pipelineKept));
    ASSERT_EQ(pipelineKept, kept);
    CornerArray<xy> plain(fast12_detect_nonmax(img.data, img.cols, img.rows, stride, in.threshold, &pipelineKept));
    ASSERT_EQ(pipelineKept, kept);
    for (int i = 0; i < kept; ++i) {
      EXPECT_EQ(survivors[i].x, refKept[i].x);
      EXPECT_EQ(survivors[i].y, refKept[i].y);
      EXPECT_EQ(plain[i].x, refKept[i].x);
      EXPECT_EQ(plain[i].polarity, refKept[i].polarity);
      EXPECT_EQ(scored[i].x, refKept[i].x);
      EXPECT_EQ(scored[i].y, refKept[i].y);
      EXPECT_EQ(scored[i].polarity, refKept[i].polarity);
      EXPECT_EQ(scored[i].score, refKept[i].score);
      EXPECT_EQ(scored[i].flag, 0);
    }
  }
}

// Paints a run of circle positions on a 7 x 7 image whose one possible corner is (3, 3). Start 9
// with length 12 covers 9..15 and 0..4, so the run crosses the end of the circle.
cv::Mat ring(int centre, int value, int start, int length) {
  cv::Mat img(7, 7, CV_8U, cv::Scalar(centre));
  const auto circle = test::fast12();
  for (int i = 0; i < length; ++i) {
    const auto& p = circle.points[(start + i) % 16];
    img.at<uchar>(3 + p.second, 3 + p.first) = uchar(value);
  }
  return img;
}

TEST(Fast12Detector, SegmentTestEdgeCases) {
  // Polarity doubles as the expected count: -1 stands for none, 0 or 1 for one corner of that
  // kind. The last two cases show the strict comparison: with centre 100 and threshold 30, a
  // circle of 130 does not pass and one of 131 does.
  const struct {
    const char* what;
    cv::Mat img;
    int threshold;
    int polarity;  // -1: no corner
  } cases[] = {
      {"run of 11 is no corner", ring(100, 200, 2, 11), 10, -1},
      {"run of 12 wrapping the first position", ring(100, 200, 9, 12), 10, 1},
      {"dark run of 12", ring(100, 20, 5, 12), 10, 0},
      {"circle equal to c + t", ring(100, 130, 0, 16), 30, -1},
      {"circle equal to c + t + 1", ring(100, 131, 0, 16), 30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int n = -1;
    CornerArray<xy> got(fast12_detect(c.img.data, 7, 7, 7, c.threshold, &n));
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(n, c.polarity >= 0 ? 1 : 0);
    if (n == 1) {
      EXPECT_EQ(got[0].x, 3);
      EXPECT_EQ(got[0].y, 3);
      EXPECT_EQ(got[0].polarity, c.polarity);
    }
  }
  // 6 x 6 and smaller: no candidate.
  const cv::Mat img = ring(0, 255, 0, 16);
  int n = -1;
  // Each dimension is tried alone: 6 wide and 7 high here, 7 wide and 6 high below. One short side
  // is enough to leave no room for the circle.
  CornerArray<xy> none(fast12_detect(img.data, 6, 7, 7, 10, &n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(fast12_detect_nonmax_with_score(img.data, 7, 6, 7, 10, &n), nullptr);
  EXPECT_EQ(n, 0);
  // A uniform image: no corner.
  const cv::Mat flat(40, 40, CV_8U, cv::Scalar(77));
  // Even at threshold 0 an equal pixel is neither brighter nor darker, so a flat image stays
  // empty.
  EXPECT_EQ(fast12_detect_nonmax_with_score(flat.data, 40, 40, 40, 0, &n), nullptr);
  EXPECT_EQ(n, 0);
  // Contrast far beyond the threshold scores 254, never 255.
  int offsets[16];
  // The score gets its circle from make_offsets here, not from make_offsets2; neighbours on the
  // circle stay neighbours in either walk, so a run remains a run.
  make_offsets(offsets, 7);
  EXPECT_EQ(fast12_corner_score(img.data + 3 * 7 + 3, offsets, 13), 254);
  const cv::Mat weak = ring(100, 120, 4, 12);
  // 120 > 100 + t holds up to t = 19, and the 12 painted positions are just enough for a run.
  EXPECT_EQ(fast12_corner_score(weak.data + 24, offsets, 10), 19);
  EXPECT_EQ(fast12_corner_score(weak.data + 24, offsets, 25), 25) << "fails above the start: the start";
}

TEST(Fast12Detector, AdjacentCornersOfEqualScoreSuppressEachOther) {
  // Two bright pixels side by side on a dark ground: equal scores, both go;
  // a third one apart survives.
  cv::Mat img(20, 30, CV_8U, cv::Scalar(10));
  img.at<uchar>(8, 8) = 200;
  img.at<uchar>(8, 9) = 200;
  img.at<uchar>(10, 22) = 200;
  int n = -1;
  CornerArray<xy> corners(fast12_detect(img.data, img.cols, img.rows, img.cols, 20, &n));
  // Dark pixels do not pass: their circles meet two bright points at most, far fewer than 12.
  ASSERT_EQ(n, 3);
  CornerArray<int> scores(fast12_score(img.data, img.cols, corners.get(), n, 20));
  // The two pixels touch, so neither lies on the other's circle of radius 3; both see 16 dark
  // points.
  EXPECT_EQ(scores[0], scores[1]);
  int kept = -1;
  CornerArray<xys> survivors(fast12_nonmax_suppression_with_score(corners.get(), scores.get(), n, &kept));
  ASSERT_EQ(kept, 1);
  EXPECT_EQ(survivors[0].x, 22);
  EXPECT_EQ(survivors[0].y, 10);
  EXPECT_EQ(survivors[0].polarity, 0) << "its circle is darker";
  // The circle counts as darker while 10 < 200 - t, which holds up to t = 189.
  EXPECT_EQ(survivors[0].score, 189);
}

}  // namespace
}  // namespace orvexAR
