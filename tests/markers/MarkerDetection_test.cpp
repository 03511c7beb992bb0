#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "markers/Marker.h"
#include "markers/detect/MarkerRecognizer.h"
#include "markers/pose/MarkerPoser.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

/// Our drawing of marker `id` (200 x 200 canvas).
cv::Mat drawing(int id) {
  static MarkerPoser poser;
  GrayImage image(200, 200, nullptr, false);
  EXPECT_TRUE(poser.generateRectifyMarkerFromID(&image, id));
  return cv::Mat(200, 200, CV_8UC1, image.getData()).clone();
}

/// Outer corners of the drawing's black square (pixel edges), upright order.
std::vector<cv::Point2f> squareEdgeCorners() {
  return {{9.5f, 9.5f}, {189.5f, 9.5f}, {189.5f, 189.5f}, {9.5f, 189.5f}};
}

/// A white size x size frame holding `canvas` warped so that its square's
/// outer corners land on `dst`, with seeded Gaussian noise.
cv::Mat warpedFrame(const cv::Mat& canvas, const std::vector<cv::Point2f>& dst, cv::Size size,
                    double noise = 0, uint64_t seed = 1) {
  const cv::Mat H = cv::getPerspectiveTransform(squareEdgeCorners(), dst);
  cv::Mat frame;
  cv::warpPerspective(canvas, frame, H, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar(255));
  if (noise > 0) {
    cv::Mat n(frame.size(), CV_16SC1), f16;
    cv::RNG rng(seed);
    rng.fill(n, cv::RNG::NORMAL, 0, noise);
    frame.convertTo(f16, CV_16SC1);
    f16 += n;
    f16.convertTo(frame, CV_8UC1);
  }
  return frame;
}

std::vector<cv::Point2f> squareAt(float x, float y, float side) {
  return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

int recognizeMat(MarkerRecognizer& r, const cv::Mat& frame, bool skip = false) {
  cv::Mat c = frame.clone();
  GrayImage layer(c.cols, c.rows, c.data, false, false);
  return r.recognize(&layer, skip);
}

float cornerError(const Marker& m, const std::vector<cv::Point2f>& dst) {
  float worst = 0;
  for (int i = 0; i < 4; ++i) {
    const Point2f v = m.getVertexAt(i);
    worst = std::max(worst, std::hypot(v.x - dst[static_cast<size_t>(i)].x,
                                       v.y - dst[static_cast<size_t>(i)].y));
  }
  return worst;
}

TEST(MarkerDetection, EveryDrawnIdentifierIsFoundWithItsCorners) {
  std::mt19937 rng(57);
  std::uniform_real_distribution<float> jitter(-12.0f, 12.0f);
  int failures = 0;
  float sum = 0;
  // Markers of about 180 px: identification's model puts the cells 0.75 of
  // its 39 units off the drawing's centres, so much smaller markers lose
  // mouth samples near the wedge sides.
  for (int id = 0; id <= MarkerPoser::MAX_MARKER_ID && failures < 5; ++id) {
    const std::vector<cv::Point2f> dst = {{30 + jitter(rng), 30 + jitter(rng)},
                                          {210 + jitter(rng), 30 + jitter(rng)},
                                          {210 + jitter(rng), 210 + jitter(rng)},
                                          {30 + jitter(rng), 210 + jitter(rng)}};
    const cv::Mat frame =
        warpedFrame(drawing(id), dst, cv::Size(240, 240), 4.0, static_cast<uint64_t>(id));
    MarkerRecognizer recognizer;
    const int n = recognizeMat(recognizer, frame);
    const auto& found = recognizer.foundMarkers();
    if (n != 1 || found.size() != 1 || found[0]->id != id) {
      ++failures;
      ADD_FAILURE() << "id " << id << ": " << n << " found, first "
                    << (found.empty() ? -1 : found[0]->id);
      continue;
    }
    // The sides are fitted through the bright border pixels around the
    // black square, half a pixel outside its edge: about 0.7 px at a corner
    // before noise.
    const float error = cornerError(*found[0], dst);
    sum += error;
    if (error > 1.5f) {
      ++failures;
      ADD_FAILURE() << "id " << id << ": corner error " << error;
    }
  }
  EXPECT_LT(sum / (MarkerPoser::MAX_MARKER_ID + 1), 0.75f);
}

TEST(MarkerDetection, ThresholdSequenceFollowsTheMarkersAndTheMisses) {
  MarkerRecognizer recognizer;
  recognizer.seed(9);
  EXPECT_EQ(recognizer.getThreshold(), 100);
  // Two markers: a large one of grey levels 60 / 200 and a small black and
  // white one; the threshold comes from the large one.
  cv::Mat canvasLow = drawing(77);
  canvasLow = canvasLow * (140.0 / 255.0) + 60;
  cv::Mat frame = warpedFrame(canvasLow, squareAt(10, 10, 150), cv::Size(320, 200));
  const cv::Mat small = warpedFrame(drawing(1234), squareAt(200, 40, 90), cv::Size(320, 200));
  small(cv::Rect(180, 0, 140, 200)).copyTo(frame(cv::Rect(180, 0, 140, 200)));
  EXPECT_EQ(recognizeMat(recognizer, frame), 2);
  EXPECT_EQ(recognizer.getMissCount(), 0);
  EXPECT_NEAR(recognizer.getThreshold(), 130, 15);
  // The next frame is binarised at that threshold: the same frame is found again.
  EXPECT_EQ(recognizeMat(recognizer, frame), 2);

  const cv::Mat blank(200, 320, CV_8UC1, cv::Scalar(180));
  EXPECT_EQ(recognizeMat(recognizer, blank), 0);  // binarised with the markers' threshold
  EXPECT_EQ(recognizer.getMissCount(), 1);
  EXPECT_EQ(recognizeMat(recognizer, blank), 0);
  EXPECT_EQ(recognizer.getThreshold(), 100);  // the frame after the first miss
  std::set<int> searched;
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(recognizeMat(recognizer, blank), 0);
    EXPECT_GE(recognizer.getThreshold(), 50);
    EXPECT_LE(recognizer.getThreshold(), 159);
    searched.insert(recognizer.getThreshold());
  }
  EXPECT_GT(searched.size(), 5u);
  EXPECT_EQ(recognizer.getMissCount(), 22);
  // Found again under a searched threshold.
  for (int k = 0; k < 10 && recognizeMat(recognizer, frame) == 0; ++k) {
  }
  EXPECT_EQ(recognizer.getMissCount(), 0);
}

TEST(MarkerDetection, ThresholdFromMarkersEdgeCases) {
  MarkerRecognizer recognizer;
  auto marker = std::make_shared<Marker>(5);
  const float a = 20, b = 120;
  marker->vertices = {Point2f{a, a}, Point2f{b, a}, Point2f{b, b}, Point2f{a, b}};
  auto image = [](int w, int h, uint8_t v) {
    auto g = std::make_shared<GrayImage>(w, h, nullptr, false);
    std::fill(g->getData(), g->getData() + g->getSize(), v);
    return g;
  };
  // Every sample bright: one centre stays, the threshold is capped at 250.
  recognizer.setImage(image(160, 160, 255));
  recognizer.setThreshold(90);
  recognizer.calcThreshold(MarkerRecognizer::THRESHOLD_FROM_MARKERS, {marker});
  EXPECT_EQ(recognizer.getThreshold(), 250);
  // All samples equal: the empty group keeps its centre.
  recognizer.setImage(image(160, 160, 42));
  recognizer.calcThreshold(MarkerRecognizer::THRESHOLD_FROM_MARKERS, {marker});
  EXPECT_EQ(recognizer.getThreshold(), 42);
  // Samples whose block leaves the image (including the last column, whose
  // right neighbour would be the next row's first pixel), or not finite: 100.
  struct Outside {
    int width, height;
    float scale;
  };
  for (const Outside& o :
       {Outside{100, 160, 1.0f}, Outside{160, 70, 1.0f}, Outside{160, 160, 1e30f}}) {
    recognizer.setImage(image(o.width, o.height, 42));
    recognizer.setThreshold(90);
    auto far = std::make_shared<Marker>(5);
    far->vertices = {Point2f{a, a}, Point2f{b * o.scale, a}, Point2f{b * o.scale, b * o.scale},
                     Point2f{a, b * o.scale}};
    recognizer.calcThreshold(MarkerRecognizer::THRESHOLD_FROM_MARKERS, {far});
    EXPECT_EQ(recognizer.getThreshold(), 100) << o.width << " x " << o.height;
  }
  // The largest marker runs counter-clockwise: the threshold stays.
  recognizer.setThreshold(90);
  auto mirrored = std::make_shared<Marker>(6);
  mirrored->vertices = {Point2f{a, a}, Point2f{a, b}, Point2f{b, b}, Point2f{b, a}};
  recognizer.calcThreshold(MarkerRecognizer::THRESHOLD_FROM_MARKERS, {mirrored});
  EXPECT_EQ(recognizer.getThreshold(), 90);
  recognizer.calcThreshold(MarkerRecognizer::THRESHOLD_FROM_MARKERS, {});
  EXPECT_EQ(recognizer.getThreshold(), 90);
  recognizer.calcThreshold(7, {});
  EXPECT_EQ(recognizer.getThreshold(), 100);
  // Clustering from 0 starts at 0 and 50; two clear groups split between them.
  std::vector<int32_t> labels;
  const std::vector<float> samples = {10, 12, 11, 200, 210, 205};
  EXPECT_NEAR(recognizer.kmeans(samples, &labels, 0.0f), (11 + 205) / 2.0f, 1e-3f);
  EXPECT_EQ(labels, (std::vector<int32_t>{0, 0, 0, 1, 1, 1}));
  EXPECT_NEAR(recognizer.kmeans(samples, &labels, 100.0f), (11 + 205) / 2.0f, 1e-3f);
  EXPECT_EQ(recognizer.kmeans({7.0f}, &labels, 33.0f), 33.0f);
}

TEST(MarkerDetection, SideRatioLimits) {
  MarkerRecognizer recognizer;
  auto trapezoid = [](float top, float bottom) {
    const float h = 8.0f, offset = (top - bottom) / 2;
    return std::vector<Point2f>{{0, 0}, {top, 0}, {top - offset, h}, {offset, h}};
  };
  auto rectangle = [](float w, float h) {
    return std::vector<Point2f>{{0, 0}, {w, 0}, {w, h}, {0, h}};
  };
  struct Case {
    std::vector<Point2f> quad;
    bool passes;
  };
  const Case cases[] = {
      {trapezoid(10, 6), true}, {trapezoid(10, 5.9f), false},
      {rectangle(10, 2), true}, {rectangle(10, 1.9f), false},
      {rectangle(0, 0), false}, {{{0, 0}, {10, 0}, {10, 10}}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recognizer.isCorrectSqare(c.quad), c.passes) << c.quad.size();
}

/// Border of the w x h pixel rectangle at (0, 0) traced clockwise on the
/// screen from the top-left pixel.
std::vector<Point2i> rectangleContour(int w, int h) {
  std::vector<Point2i> c;
  for (int x = 0; x < w - 1; ++x) c.push_back({x, 0});
  for (int y = 0; y < h - 1; ++y) c.push_back({w - 1, y});
  for (int x = w - 1; x > 0; --x) c.push_back({x, h - 1});
  for (int y = h - 1; y > 0; --y) c.push_back({0, y});
  return c;
}

TEST(MarkerDetection, CornerRefinementByLineFits) {
  MarkerRecognizer recognizer;
  recognizer.setImage(std::make_shared<GrayImage>(60, 40, nullptr, false));
  const auto contour = rectangleContour(41, 21);
  std::vector<Point2f> vertices;
  // The four corners: vertex k is corner k + 1, exactly.
  const std::vector<Point2f> corners = {{0, 0}, {40, 0}, {40, 20}, {0, 20}};
  ASSERT_TRUE(recognizer.calcFourVertices(contour, corners, &vertices));
  ASSERT_EQ(vertices.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(vertices[k].x, corners[(k + 1) % 4].x, 1e-3f);
    EXPECT_NEAR(vertices[k].y, corners[(k + 1) % 4].y, 1e-3f);
  }
  // Parallel neighbouring sides leave their vertex out; such a candidate
  // is neither identified nor kept as a leftover.
  ASSERT_TRUE(
      recognizer.calcFourVertices(contour, {{0, 0}, {20, 0}, {40, 0}, {40, 20}}, &vertices));
  EXPECT_EQ(vertices.size(), 3u);
  std::vector<std::vector<Point2f>> candidates = {vertices}, leftovers;
  std::vector<std::shared_ptr<Marker>> found;
  recognizer.recognizePattern(&candidates, &found, &leftovers);
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(leftovers.empty());
  // Corners d contour points apart: d <= 4 leaves no point to fit and drops
  // the candidate; 5 fits the two middle points.
  for (int d = 1; d <= 6; ++d) {
    const std::vector<Point2f> close = {{0, 0}, {static_cast<float>(d), 0}, {40, 20}, {0, 20}};
    EXPECT_EQ(recognizer.calcFourVertices(contour, close, &vertices), d > 4) << d;
    EXPECT_EQ(vertices.empty(), d <= 4) << d;
  }
  // The last corner d points before the first, across the contour's start.
  for (int d = 1; d <= 6; ++d) {
    const std::vector<Point2f> wrap = {{0, 0}, {40, 0}, {40, 20}, {0, static_cast<float>(d)}};
    EXPECT_EQ(recognizer.calcFourVertices(contour, wrap, &vertices), d > 4) << d;
  }
  // A corner that is not a contour point.
  EXPECT_FALSE(
      recognizer.calcFourVertices(contour, {{0, 0}, {40, 0}, {40, 20}, {5, 5}}, &vertices));
}

TEST(MarkerDetection, VertexOrderTournamentAndDistance) {
  MarkerRecognizer recognizer;
  const std::vector<Point2f> P = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  for (int shift = 0; shift < 4; ++shift) {
    std::vector<Point2f> Q(4);
    for (int k = 0; k < 4; ++k)
      Q[static_cast<size_t>((k + shift) % 4)] =
          Point2f{P[static_cast<size_t>(k)].x + 1, P[static_cast<size_t>(k)].y};
    EXPECT_FLOAT_EQ(recognizer.sortRectOrder(P, Q), 4.0f) << shift;
    EXPECT_EQ(Q[0], (Point2f{1, 0}));
  }
  // Ties: 1 beats 0, 3 beats 2, the winner of 2 and 3 beats that of 0 and 1.
  const std::vector<Point2f> origin(4, Point2f{0, 0});
  std::vector<Point2f> Q = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_FLOAT_EQ(recognizer.sortRectOrder(origin, Q), 10.0f);
  EXPECT_EQ(Q, (std::vector<Point2f>{{4, 0}, {1, 0}, {2, 0}, {3, 0}}));
  // Distance of the centroids after reordering.
  std::vector<Point2f> moved = {{13, 14}, {3, 14}, {3, 4}, {13, 4}};
  EXPECT_FLOAT_EQ(recognizer.calcRectDistance(P, moved), 5.0f);
  EXPECT_EQ(moved[0], (Point2f{3, 4}));
  testing::internal::CaptureStdout();
  std::vector<Point2f> three = {{0, 0}, {1, 0}, {1, 1}};
  EXPECT_EQ(recognizer.calcRectDistance(P, three), -999.0f);
  std::vector<Point2f> threeToo = three;
  EXPECT_EQ(recognizer.calcRectDistance(three, threeToo), -999.0f);
  EXPECT_EQ(recognizer.sortRectOrder(P, three), -1.0f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "calcDistance,\ncalcDistance, \nsortOrder, input point\n");
  EXPECT_EQ(three.size(), 3u);
}

/// Frames of one marker: identified, or with its cells painted over so that
/// only its square is found (shape only).
struct Frames {
  explicit Frames(int id) : corners(squareAt(40, 30, 120)) {
    identified = warpedFrame(drawing(id), corners, cv::Size(200, 180));
    cv::Mat painted = drawing(id);
    painted(cv::Rect(33, 33, 136, 136)).setTo(255);
    shapeOnly = warpedFrame(painted, corners, cv::Size(200, 180));
  }
  std::vector<cv::Point2f> corners;
  cv::Mat identified, shapeOnly;
};

TEST(MarkerDetection, ShapeOnlyCountdowns) {
  const Frames f(321);
  {  // Entering: 10 shape-only frames, invisible on the 11th and after.
    MarkerRecognizer r;
    ASSERT_EQ(recognizeMat(r, f.identified), 1);
    ASSERT_EQ(r.foundMarkers().size(), 1u);
    const auto entry = r.foundMarkers()[0];
    EXPECT_TRUE(entry->visible);
    EXPECT_TRUE(entry->needsInitialPose);
    for (int k = 1; k <= 10; ++k) {
      EXPECT_EQ(recognizeMat(r, f.shapeOnly), 1) << k;  // counted though found by shape
      EXPECT_TRUE(entry->visible) << k;
    }
    EXPECT_EQ(recognizeMat(r, f.shapeOnly), 1);
    EXPECT_FALSE(entry->visible);
    EXPECT_FALSE(entry->needsInitialPose);
    EXPECT_EQ(recognizeMat(r, f.shapeOnly), 0);
    EXPECT_FALSE(entry->visible);
    // Identified again: the same entry and index, a fresh initial pose, 30 frames.
    EXPECT_EQ(recognizeMat(r, f.identified), 1);
    ASSERT_EQ(r.foundMarkers().size(), 1u);
    EXPECT_EQ(r.foundMarkers()[0], entry);
    EXPECT_TRUE(entry->visible);
    EXPECT_TRUE(entry->needsInitialPose);
    EXPECT_LT(cornerError(*entry, f.corners), 1.0f);
    for (int k = 1; k <= 30; ++k) {
      EXPECT_EQ(recognizeMat(r, f.shapeOnly), 1);
      EXPECT_TRUE(entry->visible) << k;
    }
    recognizeMat(r, f.shapeOnly);
    EXPECT_FALSE(entry->visible);
  }
  {  // Identified on the frame after entering: 30 frames.
    MarkerRecognizer r;
    recognizeMat(r, f.identified);
    const auto entry = r.foundMarkers()[0];
    entry->needsInitialPose = false;  // as the poser leaves it
    recognizeMat(r, f.identified);
    EXPECT_FALSE(entry->needsInitialPose);  // visible all along
    for (int k = 1; k <= 30; ++k) recognizeMat(r, f.shapeOnly);
    EXPECT_TRUE(entry->visible);
    recognizeMat(r, f.shapeOnly);
    EXPECT_FALSE(entry->visible);
  }
  {  // Enhanced tracking skips the re-finding: invisible at once.
    MarkerRecognizer r;
    recognizeMat(r, f.identified, true);
    EXPECT_EQ(recognizeMat(r, f.shapeOnly, true), 0);
    EXPECT_FALSE(r.foundMarkers()[0]->visible);
  }
}

TEST(MarkerDetection, FoundSetKeepsOneEntryPerIdentifierInOrder) {
  MarkerRecognizer r;
  const cv::Mat a = warpedFrame(drawing(4100), squareAt(20, 20, 100), cv::Size(300, 160));
  const cv::Mat b = warpedFrame(drawing(9), squareAt(170, 30, 100), cv::Size(300, 160));
  cv::Mat both = a.clone();
  b(cv::Rect(150, 0, 150, 160)).copyTo(both(cv::Rect(150, 0, 150, 160)));
  EXPECT_EQ(recognizeMat(r, a), 1);
  EXPECT_EQ(recognizeMat(r, both), 2);
  EXPECT_EQ(recognizeMat(r, b), 1);
  ASSERT_EQ(r.foundMarkers().size(), 2u);
  EXPECT_EQ(r.foundMarkers()[0]->id, 4100);
  EXPECT_EQ(r.foundMarkers()[1]->id, 9);
  EXPECT_EQ(r.findMarkerInPreviousList("9"), 1);
  EXPECT_EQ(r.findMarkerInPreviousList("10"), -1);
  // Marker 4100 left no square in the last frame: not even re-found by shape.
  EXPECT_FALSE(r.foundMarkers()[0]->visible);
  EXPECT_TRUE(r.foundMarkers()[1]->visible);
}

TEST(MarkerDetection, PhotosWithoutOurMarkersGiveNone) {
  std::vector<std::string> names = {"singlemarkersoriginal.jpg", "graf1.png", "graf3.png",
                                    "box.png", "box_in_scene.png"};
  for (int k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14})
    names.push_back((k < 10 ? "left0" : "left") + std::to_string(k) + ".jpg");
  for (const std::string& name : names) {
    const cv::Mat photo = test::loadTestImage(name);
    ASSERT_FALSE(photo.empty()) << name;
    MarkerRecognizer r;
    int found = 0;
    for (int k = 0; k < 30; ++k) found += recognizeMat(r, photo);
    EXPECT_EQ(found, 0) << name;
    EXPECT_TRUE(r.foundMarkers().empty()) << name;
  }
}

TEST(MarkerDetection, FrameFormReadsTheStandardLayer) {
  const std::vector<cv::Point2f> corners = squareAt(200, 100, 400);
  cv::Mat base = warpedFrame(drawing(2024), corners, cv::Size(800, 600));
  Frame frame;
  frame.setLayersWithoutClone(new GrayImage(base.cols, base.rows, base.data, false));
  ASSERT_EQ(frame.getStandardLayer()->getWidth(), 400);
  MarkerRecognizer r;
  EXPECT_EQ(r.recognize(&frame, false), 1);
  ASSERT_EQ(r.foundMarkers().size(), 1u);
  EXPECT_EQ(r.foundMarkers()[0]->id, 2024);
  EXPECT_LT(cornerError(*r.foundMarkers()[0], squareAt(99.75f, 49.75f, 200)),
            1.5f);  // halved pixel edges
  EXPECT_EQ(r.recognize(static_cast<Frame*>(nullptr), false), 0);
}

TEST(MarkerDetection, AnyLayerSizeIsRead) {
  MarkerRecognizer r;
  EXPECT_EQ(r.recognize(static_cast<GrayImage*>(nullptr), false), 0);
  std::mt19937 rng(4);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(3, 3), cv::Size(1, 40),
                              cv::Size(40, 1), cv::Size(5, 64), cv::Size(64, 5)}) {
    for (int k = 0; k < 3; ++k) {
      cv::Mat frame(size, CV_8UC1);
      for (int i = 0; i < frame.rows * frame.cols; ++i)
        frame.data[i] = static_cast<uchar>(rng() & 1 ? 255 : 0);
      EXPECT_EQ(recognizeMat(r, frame), 0) << size;
      ASSERT_TRUE(r.getBrightImage());
      EXPECT_EQ(r.getBrightImage()->getWidth(), size.width);
      EXPECT_EQ(r.getDarkImage()->getHeight(), size.height);
    }
  }
  // A marker filling the whole layer up to its border.
  const cv::Mat full = warpedFrame(drawing(55), squareAt(0, 0, 99), cv::Size(100, 100));
  recognizeMat(r, full);
}

}  // namespace
}  // namespace orvexAR
