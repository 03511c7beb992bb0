#include "features/orb/ORBExtractor.h"

#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

// The extractor's parameters in OpenCV's order.
struct OrbParams {
  int nfeatures = 500;
  float scaleFactor = 2.0f;
  int nlevels = 2;
  int edgeThreshold = 31;
  int firstLevel = 0;
  int wtaK = 2;
  int scoreType = ORBExtractor::FAST_SCORE;
  int patchSize = 31;
  int fastThreshold = 12;
};

ORBExtractor makeOurs(const OrbParams& p) {
  return ORBExtractor(p.nfeatures, p.scaleFactor, p.nlevels, p.edgeThreshold, p.firstLevel, p.wtaK, p.scoreType,
                      p.patchSize, p.fastThreshold);
}

cv::Ptr<cv::ORB> makeReference(const OrbParams& p) {
  return cv::ORB::create(p.nfeatures, p.scaleFactor, p.nlevels, p.edgeThreshold, p.firstLevel, p.wtaK,
                         p.scoreType == ORBExtractor::HARRIS_SCORE ? cv::ORB::HARRIS_SCORE : cv::ORB::FAST_SCORE,
                         p.patchSize, p.fastThreshold);
}

// Same keypoints in the same order, field by field, and the same descriptor rows.
void expectSameFeatures(const std::vector<cv::KeyPoint>& ours, const cv::Mat& ourDesc,
                        const std::vector<cv::KeyPoint>& ref, const cv::Mat& refDesc, const std::string& what) {
  ASSERT_EQ(ours.size(), ref.size()) << what;
  for (size_t i = 0; i < ref.size(); ++i) {
    ASSERT_EQ(ours[i].pt.x, ref[i].pt.x) << what << " keypoint " << i;
    ASSERT_EQ(ours[i].pt.y, ref[i].pt.y) << what << " keypoint " << i;
    ASSERT_EQ(ours[i].octave, ref[i].octave) << what << " keypoint " << i;
    ASSERT_EQ(ours[i].size, ref[i].size) << what << " keypoint " << i;
    ASSERT_EQ(ours[i].angle, ref[i].angle) << what << " keypoint " << i;
    ASSERT_EQ(ours[i].response, ref[i].response) << what << " keypoint " << i;
  }
  ASSERT_EQ(ourDesc.rows, refDesc.rows) << what;
  if (refDesc.empty()) return;
  ASSERT_EQ(ourDesc.cols, 32) << what;
  ASSERT_EQ(ourDesc.type(), CV_8U) << what;
  for (int r = 0; r < refDesc.rows; ++r) {
    ASSERT_EQ(cv::norm(ourDesc.row(r), refDesc.row(r), cv::NORM_HAMMING), 0.0) << what << " descriptor " << r;
  }
}

// The keypoints of one octave and their descriptor rows.
void keepOctave(int octave, std::vector<cv::KeyPoint>& keypoints, cv::Mat& desc) {
  std::vector<cv::KeyPoint> kept;
  cv::Mat rows;
  for (size_t i = 0; i < keypoints.size(); ++i) {
    if (keypoints[i].octave != octave) continue;
    kept.push_back(keypoints[i]);
    if (!desc.empty()) rows.push_back(desc.row(int(i)));
  }
  keypoints.swap(kept);
  desc = rows;
}

struct Detection {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat pyramid;
  cv::Mat maskPyramid;
  std::vector<cv::Rect> rects;
  std::vector<float> scales;
};

Detection detectOurs(const ORBExtractor& orb, const cv::Mat& image, const cv::Mat& mask = cv::Mat()) {
  Detection d;
  orb.detect(image, mask, d.keypoints, d.pyramid, d.maskPyramid, d.rects, d.scales);
  return d;
}

TEST(ORBExtractor, DetectThenComputeEqualsOpenCvOnEvenSizedPhotos) {
  const OrbParams params;
  const ORBExtractor orb = makeOurs(params);
  for (const char* name : {"left01.jpg", "left07.jpg", "graf1.png", "box_in_scene.png"}) {
    const cv::Mat image = test::loadTestImage(name);
    ASSERT_FALSE(image.empty()) << name;
    ASSERT_EQ(image.cols % 2, 0);
    ASSERT_EQ(image.rows % 2, 0);
    std::vector<cv::KeyPoint> refKeypoints;
    cv::Mat refDesc;
    makeReference(params)->detectAndCompute(image, cv::noArray(), refKeypoints, refDesc);
    ASSERT_GT(refKeypoints.size(), 100u) << name;

    Detection d = detectOurs(orb, image);
    cv::Mat desc;
    orb.compute(d.pyramid, d.rects, d.scales, false, d.keypoints, desc);
    expectSameFeatures(d.keypoints, desc, refKeypoints, refDesc, name);

    // The undivided call gives the same.
    std::vector<cv::KeyPoint> oneCall;
    cv::Mat oneCallDesc;
    orb.detectAndCompute(image, cv::noArray(), oneCall, oneCallDesc);
    expectSameFeatures(oneCall, oneCallDesc, refKeypoints, refDesc, std::string(name) + " detectAndCompute");
  }
}

TEST(ORBExtractor, OtherParametersEqualOpenCv) {
  // Harris ranking, the tuple codes of WTA_K 3 and 4, the seeded random
  // pattern of another patch size, more levels with another scale factor, a
  // first level above 0 and a colour input.
  std::vector<std::pair<std::string, OrbParams>> cases;
  OrbParams p;
  p.scoreType = ORBExtractor::HARRIS_SCORE;
  cases.push_back({"harris", p});
  p = OrbParams();
  p.wtaK = 3;
  cases.push_back({"wta3", p});
  p.wtaK = 4;
  cases.push_back({"wta4", p});
  p = OrbParams();
  p.patchSize = 25;
  p.edgeThreshold = 25;
  cases.push_back({"patch25", p});
  p = OrbParams();
  p.patchSize = 25;
  p.wtaK = 4;
  cases.push_back({"patch25 wta4", p});
  p = OrbParams();
  p.nfeatures = 300;
  p.nlevels = 4;
  p.scoreType = ORBExtractor::HARRIS_SCORE;
  cases.push_back({"four levels", p});
  p = OrbParams();
  p.firstLevel = 1;
  cases.push_back({"first level 1", p});

  const cv::Mat image = test::loadTestImage("left03.jpg");
  ASSERT_FALSE(image.empty());
  for (const auto& c : cases) {
    std::vector<cv::KeyPoint> refKeypoints;
    cv::Mat refDesc;
    makeReference(c.second)->detectAndCompute(image, cv::noArray(), refKeypoints, refDesc);
    const ORBExtractor orb = makeOurs(c.second);
    Detection d = detectOurs(orb, image);
    cv::Mat desc;
    orb.compute(d.pyramid, d.rects, d.scales, false, d.keypoints, desc);
    if (c.second.firstLevel > 0) {
      // Level 0 is the image enlarged twice, which our INTER_LINEAR and the
      // reference's INTER_LINEAR_EXACT round differently; the image's own
      // level agrees exactly.
      keepOctave(c.second.firstLevel, d.keypoints, desc);
      keepOctave(c.second.firstLevel, refKeypoints, refDesc);
      ASSERT_GT(refKeypoints.size(), 100u);
    }
    expectSameFeatures(d.keypoints, desc, refKeypoints, refDesc, c.first);
  }

  const cv::Mat colour = test::loadTestImage("graf1.png", true);
  ASSERT_EQ(colour.type(), CV_8UC3);
  std::vector<cv::KeyPoint> refKeypoints;
  cv::Mat refDesc;
  makeReference(OrbParams())->detectAndCompute(colour, cv::noArray(), refKeypoints, refDesc);
  std::vector<cv::KeyPoint> ours;
  cv::Mat ourDesc;
  makeOurs(OrbParams()).detectAndCompute(colour, cv::noArray(), ours, ourDesc);
  expectSameFeatures(ours, ourDesc, refKeypoints, refDesc, "colour");
}

TEST(ORBExtractor, MaskAndProvidedKeypointsEqualOpenCv) {
  const cv::Mat image = test::loadTestImage("left05.jpg");
  ASSERT_FALSE(image.empty());
  cv::Mat mask(image.size(), CV_8U, cv::Scalar(0));
  mask(cv::Rect(100, 60, 301, 251)).setTo(255);
  const OrbParams params;
  const ORBExtractor orb = makeOurs(params);

  std::vector<cv::KeyPoint> refKeypoints;
  cv::Mat refDesc;
  makeReference(params)->detectAndCompute(image, mask, refKeypoints, refDesc);
  Detection d = detectOurs(orb, image, mask);
  EXPECT_EQ(d.maskPyramid.size(), d.pyramid.size());
  cv::Mat desc;
  orb.compute(d.pyramid, d.rects, d.scales, false, d.keypoints, desc);
  expectSameFeatures(d.keypoints, desc, refKeypoints, refDesc, "mask");
  for (const cv::KeyPoint& kp : d.keypoints) {
    EXPECT_EQ(mask.at<uchar>(cvRound(kp.pt.y), cvRound(kp.pt.x)), 255) << kp.pt;
  }

  // Provided keypoints out of level order (regrouped), one beyond the levels
  // (an extra level) and one near the border (dropped).
  std::vector<cv::KeyPoint> provided = {{cv::Point2f(300, 200), 31, 10, 0, 1},
                                        {cv::Point2f(220, 140), 31, 200, 0, 0},
                                        {cv::Point2f(320, 240), 31, 90, 0, 2},
                                        {cv::Point2f(10, 200), 31, 0, 0, 0}};
  std::vector<cv::KeyPoint> refProvided = provided;
  makeReference(params)->detectAndCompute(image, cv::noArray(), refProvided, refDesc, true);
  std::vector<cv::KeyPoint> ourProvided = provided;
  orb.detectAndCompute(image, cv::noArray(), ourProvided, desc, true);
  ASSERT_EQ(refProvided.size(), 3u);
  expectSameFeatures(ourProvided, desc, refProvided, refDesc, "provided");
}

TEST(ORBExtractor, PyramidLayoutAndLevelShares) {
  const ORBExtractor orb;
  EXPECT_EQ(orb.getBorder(), 32);
  EXPECT_EQ(orb.featuresPerLevel(), (std::vector<int>{333, 167}));
  EXPECT_EQ(ORBExtractor(300).featuresPerLevel(), (std::vector<int>{200, 100}));
  EXPECT_EQ(orb.descriptorSize(), 32);
  EXPECT_EQ(orb.descriptorType(), CV_8U);
  EXPECT_EQ(orb.defaultNorm(), cv::NORM_HAMMING);

  const cv::Mat image = test::loadTestImage("left02.jpg");
  ASSERT_EQ(image.size(), cv::Size(640, 480));
  const Detection d = detectOurs(orb, image);
  EXPECT_EQ(d.pyramid.size(), cv::Size(704, 848));
  ASSERT_EQ(d.rects.size(), 2u);
  EXPECT_EQ(d.rects[0], cv::Rect(32, 32, 640, 480));
  EXPECT_EQ(d.rects[1], cv::Rect(32, 576, 320, 240));
  EXPECT_EQ(d.scales, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_TRUE(d.maskPyramid.empty());
  // Level 0 holds the image; its border reflects it.
  EXPECT_EQ(cv::norm(d.pyramid(d.rects[0]), image, cv::NORM_INF), 0.0);
  EXPECT_EQ(d.pyramid.at<uchar>(31, 32 + 5), image.at<uchar>(1, 5));

  int perLevel[2] = {0, 0};
  for (const cv::KeyPoint& kp : d.keypoints) {
    ASSERT_TRUE(kp.octave == 0 || kp.octave == 1);
    ++perLevel[kp.octave];
    const float s = d.scales[size_t(kp.octave)];
    EXPECT_EQ(kp.size, 31.0f * s);
    // Level positions are whole pixels at least 31 from the level border.
    const float lx = kp.pt.x / s;
    const float ly = kp.pt.y / s;
    EXPECT_EQ(lx, std::floor(lx));
    EXPECT_GE(lx, 31.0f);
    EXPECT_GE(ly, 31.0f);
    EXPECT_LT(lx, float(d.rects[size_t(kp.octave)].width - 31));
    EXPECT_LT(ly, float(d.rects[size_t(kp.octave)].height - 31));
  }
  EXPECT_GE(perLevel[0], 333);  // ties at the boundary response are kept
  EXPECT_LT(perLevel[0], 333 + 20);
  EXPECT_GE(perLevel[1], 100);
  EXPECT_LT(perLevel[1], 167 + 20);
}

TEST(ORBExtractor, OddSizedImageLevelOneResizeAgainstOpenCv) {
  // box.png is 324 x 223: level 1 is 162 x 112, not an exact halving. We
  // resize with INTER_LINEAR; the installed OpenCV's ORB resizes with
  // INTER_LINEAR_EXACT, its fixed-point variant with other rounding. With
  // OpenCV 4.6 the two level-1 images differ by one grey level in some
  // pixels, so level-1 keypoints and descriptors may differ, while level 0,
  // copied from the image, agrees exactly. On even sizes both resizes reduce
  // to the same 2 x 2 average, which is why the photos above agree bit for bit.
  const cv::Mat image = test::loadTestImage("box.png");
  ASSERT_EQ(image.size(), cv::Size(324, 223));
  const ORBExtractor orb;
  const Detection d = detectOurs(orb, image);
  ASSERT_EQ(d.rects.size(), 2u);
  ASSERT_EQ(d.rects[1].size(), cv::Size(162, 112));
  cv::Mat linear;
  cv::Mat exact;
  cv::resize(image, linear, cv::Size(162, 112), 0, 0, cv::INTER_LINEAR);
  cv::resize(image, exact, cv::Size(162, 112), 0, 0, cv::INTER_LINEAR_EXACT);
  EXPECT_EQ(cv::norm(d.pyramid(d.rects[1]), linear, cv::NORM_INF), 0.0);
  const double levelOneDifference = cv::norm(linear, exact, cv::NORM_INF);
  RecordProperty("level1_max_difference_linear_vs_linear_exact", std::to_string(levelOneDifference));
  EXPECT_LE(levelOneDifference, 1.0);

  std::vector<cv::KeyPoint> refKeypoints;
  cv::Mat refDesc;
  makeReference(OrbParams())->detectAndCompute(image, cv::noArray(), refKeypoints, refDesc);
  std::vector<cv::KeyPoint> ours;
  cv::Mat ourDesc;
  orb.detectAndCompute(image, cv::noArray(), ours, ourDesc);
  // Level 0 is built identically: its keypoints agree whatever level 1 does.
  std::vector<cv::KeyPoint> ref0;
  std::vector<cv::KeyPoint> ours0;
  for (const auto& k : refKeypoints) {
    if (k.octave == 0) ref0.push_back(k);
  }
  for (const auto& k : ours) {
    if (k.octave == 0) ours0.push_back(k);
  }
  ASSERT_EQ(ours0.size(), ref0.size());
  for (size_t i = 0; i < ref0.size(); ++i) {
    EXPECT_EQ(ours0[i].pt, ref0[i].pt);
    EXPECT_EQ(ours0[i].angle, ref0[i].angle);
  }
  if (levelOneDifference == 0.0) {
    expectSameFeatures(ours, ourDesc, refKeypoints, refDesc, "odd size");
  }
}

TEST(ORBExtractor, ComputeOrientationAndRepeatedBlur) {
  const cv::Mat image = test::loadTestImage("left04.jpg");
  ASSERT_FALSE(image.empty());
  const ORBExtractor orb;
  Detection d = detectOurs(orb, image);
  ASSERT_GT(d.keypoints.size(), 50u);
  const std::vector<cv::KeyPoint> detected = d.keypoints;

  // Angles wiped and recomputed equal detect's (the blur comes after them).
  std::vector<cv::KeyPoint> wiped = detected;
  for (cv::KeyPoint& kp : wiped) kp.angle = 0.0f;
  cv::Mat first;
  orb.compute(d.pyramid, d.rects, d.scales, true, wiped, first);
  ASSERT_EQ(wiped.size(), detected.size());
  for (size_t i = 0; i < detected.size(); ++i) {
    EXPECT_EQ(wiped[i].angle, detected[i].angle) << i;
    EXPECT_EQ(wiped[i].pt, detected[i].pt) << i;
  }

  // A second compute samples a pyramid blurred twice.
  std::vector<cv::KeyPoint> again = detected;
  cv::Mat second;
  orb.compute(d.pyramid, d.rects, d.scales, false, again, second);
  ASSERT_EQ(second.rows, first.rows);
  EXPECT_GT(cv::norm(first, second, cv::NORM_HAMMING), 0.0);

  // An empty list releases the descriptors.
  std::vector<cv::KeyPoint> none;
  orb.compute(d.pyramid, d.rects, d.scales, true, none, second);
  EXPECT_TRUE(second.empty());
}

TEST(ORBExtractor, ComputeDropsKeypointsOutsideThePyramid) {
  const cv::Mat image = test::loadTestImage("left06.jpg");
  ASSERT_FALSE(image.empty());
  const ORBExtractor orb;
  Detection d = detectOurs(orb, image);
  // With the defaults a level position may lie up to 32 - 22 = 10 pixels
  // outside its level: the turned patch then still reads the border.
  struct Case {
    cv::KeyPoint kp;
    bool kept;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {{cv::Point2f(0, 0), 31, 45, 0, 0}, true},
      {{cv::Point2f(-10, -10), 31, 45, 0, 0}, true},
      {{cv::Point2f(649, 489), 31, 300, 0, 0}, true},
      {{cv::Point2f(-20, 478), 62, 10, 0, 1}, true},   // level 1: (-10, 239)
      {{cv::Point2f(658, 498), 62, 10, 0, 1}, true},   // level 1: (329, 249)
      {{cv::Point2f(-11, 100), 31, 0, 0, 0}, false},
      {{cv::Point2f(100, 490), 31, 0, 0, 0}, false},
      {{cv::Point2f(-24, 100), 62, 0, 0, 1}, false},   // level 1: -12
      {{cv::Point2f(100, 100), 31, 0, 0, 2}, false},   // no level 2
      {{cv::Point2f(100, 100), 31, 0, 0, -1}, false},
      {{cv::Point2f(nan, 100), 31, 0, 0, 0}, false},
      {{cv::Point2f(100, inf), 31, 0, 0, 0}, false},
      {{cv::Point2f(3e9f, 100), 31, 0, 0, 0}, false},
      {{cv::Point2f(100, 100), 31, nan, 0, 0}, true},  // the angle is recomputed
  };
  std::vector<cv::KeyPoint> keypoints;
  for (const Case& c : cases) keypoints.push_back(c.kp);
  cv::Mat desc;
  orb.compute(d.pyramid, d.rects, d.scales, true, keypoints, desc);
  size_t next = 0;
  for (const Case& c : cases) {
    if (!c.kept) continue;
    ASSERT_LT(next, keypoints.size());
    EXPECT_EQ(keypoints[next].pt, c.kp.pt);
    EXPECT_EQ(keypoints[next].octave, c.kp.octave);
    ++next;
  }
  EXPECT_EQ(keypoints.size(), next);
  EXPECT_EQ(desc.rows, int(next));

  // Without recomputation an angle that is not a number cannot be described.
  std::vector<cv::KeyPoint> angles = {{cv::Point2f(100, 100), 31, nan, 0, 0},
                                      {cv::Point2f(120, 100), 31, -inf, 0, 0},
                                      {cv::Point2f(140, 100), 31, 1e30f, 0, 0}};
  orb.compute(d.pyramid, d.rects, d.scales, false, angles, desc);
  ASSERT_EQ(angles.size(), 1u);
  EXPECT_EQ(angles[0].pt.x, 140.0f);
  EXPECT_EQ(desc.rows, 1);
  std::vector<cv::KeyPoint> provided = {{cv::Point2f(100, 100), 31, nan, 0, 0}, {cv::Point2f(120, 100), 31, 5, 0, 0}};
  orb.detectAndCompute(test::loadTestImage("left06.jpg"), cv::noArray(), provided, desc, true);
  ASSERT_EQ(provided.size(), 1u);
  EXPECT_EQ(provided[0].pt.x, 120.0f);

  // Keypoints only outside: nothing described, descriptors released.
  std::vector<cv::KeyPoint> outside = {{cv::Point2f(100, 100), 31, 0, 0, 5}};
  orb.compute(d.pyramid, d.rects, d.scales, false, outside, desc);
  EXPECT_TRUE(outside.empty());
  EXPECT_TRUE(desc.empty());
  // A pyramid that does not hold the levels describes nothing.
  std::vector<cv::KeyPoint> one = {{cv::Point2f(100, 100), 31, 0, 0, 0}};
  orb.compute(cv::Mat(100, 100, CV_8U, cv::Scalar(0)), d.rects, d.scales, false, one, desc);
  EXPECT_TRUE(one.empty());
}

TEST(ORBExtractor, DetectWithGrid) {
  const cv::Mat image = test::loadTestImage("left08.jpg");
  ASSERT_FALSE(image.empty());
  ORBExtractor orb;
  Detection d;

  // One cell: the best Harris response among the three best FAST responses
  // of all levels, i.e. of all corners the plain detector would consider.
  orb.setGrid(1, 1);
  orb.detectWithGrid(image, cv::noArray(), d.keypoints, d.pyramid, d.maskPyramid, d.rects, d.scales);
  ASSERT_EQ(d.keypoints.size(), 1u);
  EXPECT_EQ(orb.getCellWidth(), 640);
  EXPECT_EQ(orb.getCellHeight(), 480);
  {
    std::vector<cv::KeyPoint> all;
    for (int level = 0; level < 2; ++level) {
      std::vector<cv::KeyPoint> corners;
      cv::FAST(d.pyramid(d.rects[size_t(level)]), corners, 12, true);
      cv::KeyPointsFilter::runByImageBorder(corners, d.rects[size_t(level)].size(), 31);
      for (auto& c : corners) c.octave = level;
      all.insert(all.end(), corners.begin(), corners.end());
    }
    std::sort(all.begin(), all.end(), [](const cv::KeyPoint& a, const cv::KeyPoint& b) {
      return a.response > b.response;
    });
    ASSERT_GE(all.size(), 3u);
    const float third = all[2].response;
    bool among = false;
    for (const auto& c : all) {
      if (c.response < third) break;
      const float s = d.scales[size_t(c.octave)];
      among |= c.octave == d.keypoints[0].octave && c.pt * s == d.keypoints[0].pt;
    }
    EXPECT_TRUE(among);
  }

  // An 8 x 6 grid: at most one keypoint per cell, each inside its cell, in cell order.
  orb.setGrid(8, 6);
  orb.detectWithGrid(image, cv::noArray(), d.keypoints, d.pyramid, d.maskPyramid, d.rects, d.scales);
  EXPECT_EQ(orb.getCellWidth(), 80);
  EXPECT_EQ(orb.getCellHeight(), 80);
  ASSERT_EQ(orb.getCellKeypoints().size(), 48u);
  ASSERT_GT(d.keypoints.size(), 20u);
  EXPECT_LE(d.keypoints.size(), 48u);
  int lastCell = -1;
  for (const cv::KeyPoint& kp : d.keypoints) {
    const int cell = int(kp.pt.y / 80) * 8 + int(kp.pt.x / 80);
    EXPECT_GT(cell, lastCell);
    lastCell = cell;
    EXPECT_FALSE(orb.getCellKeypoints()[size_t(cell)].empty());
  }
  cv::Mat desc;
  orb.compute(d.pyramid, d.rects, d.scales, false, d.keypoints, desc);
  EXPECT_EQ(desc.rows, int(d.keypoints.size()));

  // A grid of zero cells, or cells of zero pixels, gives no keypoints.
  for (const cv::Size grid : {cv::Size(0, 4), cv::Size(4, 0), cv::Size(641, 1), cv::Size(1, 481), cv::Size(-2, 3)}) {
    orb.setGrid(grid.width, grid.height);
    orb.detectWithGrid(image, cv::noArray(), d.keypoints, d.pyramid, d.maskPyramid, d.rects, d.scales);
    EXPECT_TRUE(d.keypoints.empty()) << grid;
    EXPECT_EQ(d.rects.size(), 2u) << grid;
  }

  // A uniform image has no corners; an empty image gives empty outputs.
  orb.setGrid(1, 1);
  orb.detectWithGrid(cv::Mat(480, 640, CV_8U, cv::Scalar(90)), cv::noArray(), d.keypoints, d.pyramid, d.maskPyramid,
                     d.rects, d.scales);
  EXPECT_TRUE(d.keypoints.empty());
  orb.detectWithGrid(cv::Mat(), cv::noArray(), d.keypoints, d.pyramid, d.maskPyramid, d.rects, d.scales);
  EXPECT_TRUE(d.keypoints.empty());
  EXPECT_TRUE(d.pyramid.empty());
  EXPECT_TRUE(d.rects.empty());
  EXPECT_TRUE(d.scales.empty());
}

TEST(ORBExtractor, EmptyImagesAndErrors) {
  const ORBExtractor orb;
  Detection d = detectOurs(orb, test::loadTestImage("left09.jpg"));
  ASSERT_FALSE(d.pyramid.empty());
  orb.detect(cv::Mat(), cv::noArray(), d.keypoints, d.pyramid, d.maskPyramid, d.rects, d.scales);
  EXPECT_TRUE(d.keypoints.empty());
  EXPECT_TRUE(d.pyramid.empty());
  EXPECT_TRUE(d.rects.empty());
  EXPECT_TRUE(d.scales.empty());

  std::vector<cv::KeyPoint> keypoints;
  cv::Mat desc;
  orb.detectAndCompute(cv::Mat(), cv::noArray(), keypoints, desc);
  EXPECT_TRUE(keypoints.empty());

  const cv::Mat image = test::loadTestImage("left09.jpg");
  const ORBExtractor badWta(500, 2.0, 2, 31, 0, 5);
  d = detectOurs(badWta, image);
  ASSERT_FALSE(d.keypoints.empty());
  try {
    badWta.compute(d.pyramid, d.rects, d.scales, false, d.keypoints, desc);
    ADD_FAILURE() << "no error for WTA_K 5";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_NE(e.err.find("wta_k == 2 || wta_k == 3 || wta_k == 4"), std::string::npos) << e.err;
  }
  std::vector<cv::KeyPoint> negative = {{cv::Point2f(100, 100), 31, 0, 0, -1}};
  try {
    orb.detectAndCompute(image, cv::noArray(), negative, desc, true);
    ADD_FAILURE() << "no error for a negative octave";
  } catch (const cv::Exception& e) {
    EXPECT_NE(e.err.find("level >= 0"), std::string::npos) << e.err;
  }
  // A mask of another size is refused rather than read out of bounds.
  EXPECT_THROW(detectOurs(orb, image, cv::Mat(10, 10, CV_8U, cv::Scalar(255))), cv::Exception);
}

}  // namespace
}  // namespace orvexAR
