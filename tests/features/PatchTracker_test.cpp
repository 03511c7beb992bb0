#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "features/patch/OrderGenerator.h"
#include "features/patch/PatchTracker.h"
#include "features/records/Patch.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/image/ImageKernels.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

std::vector<std::pair<int, int>> offsets(const std::vector<xy>& order) {
  std::vector<std::pair<int, int>> out;
  for (const xy& o : order) out.emplace_back(o.x, o.y);
  return out;
}

TEST(OrderGenerator, SpiralOrders) {
  using V = std::vector<std::pair<int, int>>;
  EXPECT_EQ(offsets(OrderGenerator::getOrder(0)), (V{{0, 0}}));
  EXPECT_EQ(offsets(OrderGenerator::getOrder(1)), (V{{0, 0}}));
  EXPECT_EQ(offsets(OrderGenerator::getOrder(2)), (V{{0, 0}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}}));
  EXPECT_EQ(offsets(OrderGenerator::getOrder(3)), (V{{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1},
                                                      {-1, 1}, {-1, 0}, {0, -2}, {2, 0}, {0, 2}, {-2, 0}}));
  EXPECT_EQ(OrderGenerator::getOrder(9).size(), 197u);
  EXPECT_EQ(&OrderGenerator::getOrder(9), &OrderGenerator::getOrder(9));
}

TEST(PatchTracker, LevelRadius) {
  // Radius 9 on a level two coarser than the standard one uses radius 2.
  EXPECT_EQ(PatchTracker::levelRadius(9, 3, 1), 2);
  EXPECT_EQ(PatchTracker::levelRadius(9, 2, 1), 4);
  EXPECT_EQ(PatchTracker::levelRadius(9, 1, 1), 9);
  EXPECT_EQ(PatchTracker::levelRadius(9, 0, 1), 9);
  EXPECT_EQ(PatchTracker::levelRadius(9, 40, 0), 0);
}

/// A template whose pixels are copied from `image` with (x, y) the window's
/// top-left.
void setTemplate(Mappoint& p, const cv::Mat& image, int x, int y) {
  Patch* patch = p.ensurePatch();
  patch->sum = patch->sumSq = 0;
  for (int j = 0; j < Patch::width; ++j)
    for (int i = 0; i < Patch::width; ++i) {
      const int v = image.at<uint8_t>(y + j, x + i);
      patch->pixels[size_t(j * Patch::width + i)] = uint8_t(v);
      patch->sum += v;
      patch->sumSq += v * v;
    }
}

cv::Mat templateMat(Mappoint& p) { return cv::Mat(8, 8, CV_8UC1, p.patch->pixels.data()).clone(); }

// The integer search against OpenCV's normalised correlation on the 26 x 26
// region around the prediction: the first spiral offset above 0.95 when
// there is one, else the best disk offset, found when it reaches 0.55.
TEST(PatchTracker, FindPatchAgreesWithMatchTemplate) {
  cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  cv::Mat warped;
  // Templates come from a turned, scaled and noisy copy, so that scores
  // spread from poor to near-perfect.
  const cv::Point2f centre(photo.cols / 2.0f, photo.rows / 2.0f);
  GrayImage level(photo.cols, photo.rows, photo.data, false, false);
  const std::vector<xy>& order = OrderGenerator::getOrder(9);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> px(40, photo.cols - 40), py(40, photo.rows - 40), off(-6, 6);
  std::normal_distribution<double> noise(0.0, 1.0);
  int immediate = 0, best = 0, failed = 0;
  for (int k = 0; k < 400; ++k) {
    const double angle = (k % 5) * 2.0, scale = 1.0 + (k % 3) * 0.03, sigma = (k % 4) * 6.0;
    cv::warpAffine(photo, warped, cv::getRotationMatrix2D(centre, angle, scale), photo.size());
    const int x = px(random), y = py(random);
    // The point of the template in the level: the transform of (x, y).
    cv::Mat tmpl = warped(cv::Rect(x - 4, y - 4, 8, 8)).clone();
    cv::Mat n(8, 8, CV_64F);
    for (int i = 0; i < 64; ++i) n.at<double>(i) = sigma * noise(random);
    cv::Mat t64;
    tmpl.convertTo(t64, CV_64F);
    cv::Mat(t64 + n).convertTo(tmpl, CV_8U);
    cv::Scalar mean, stdev;
    cv::meanStdDev(tmpl, mean, stdev);
    if (stdev[0] < 1.0) continue;  // flat template: OpenCV forces its own values
    Mappoint p;
    setTemplate(p, tmpl, 0, 0);
    p.projection = Eigen::Vector2f(float(x + off(random)), float(y + off(random)));
    const int px0 = int(p.projection.x() + 0.5f), py0 = int(p.projection.y() + 0.5f);
    cv::Mat scores;
    cv::matchTemplate(photo(cv::Rect(px0 - 13, py0 - 13, 26, 26)), templateMat(p), scores, cv::TM_CCOEFF_NORMED);
    ASSERT_EQ(scores.size(), cv::Size(19, 19));

    const auto cvScore = [&](const xy& o) { return scores.at<float>(o.y + 9, o.x + 9); };
    const auto flatWindow = [&](const xy& o) {
      cv::Scalar m, s;
      cv::meanStdDev(photo(cv::Rect(px0 + o.x - 4, py0 + o.y - 4, 8, 8)), m, s);
      return s[0] == 0.0;
    };
    const xy* first = nullptr;
    const xy* arg = nullptr;
    bool ambiguous = false;
    for (const xy& o : order) {
      if (flatWindow(o)) continue;
      const float s = cvScore(o);
      if (std::abs(s - 0.95f) < 1e-4f) ambiguous = true;
      if (!first && s > 0.95f) first = &o;
      if (!arg || s > cvScore(*arg)) arg = &o;
    }
    if (ambiguous || arg == nullptr) continue;
    const bool found = PatchTracker::findPatch(&level, &p, order);
    const Eigen::Vector2f at = p.foundPosition - Eigen::Vector2f(float(px0), float(py0));
    const xy got{int(at.x()), int(at.y()), 0};
    if (first) {
      ++immediate;
      EXPECT_TRUE(found);
      EXPECT_EQ(got.x, first->x) << "case " << k;
      EXPECT_EQ(got.y, first->y) << "case " << k;
      EXPECT_NEAR(p.patch->matchScore, cvScore(*first), 1e-4f);
      continue;
    }
    const float top = cvScore(*arg);
    if (std::abs(top - 0.55f) < 1e-4f) continue;
    EXPECT_EQ(found, top >= 0.55f) << "case " << k;
    if (top > 0.55f) {
      ++best;
      // Equal up to the two implementations' rounding.
      EXPECT_NEAR(cvScore(got), top, 1e-5f) << "case " << k;
    } else {
      ++failed;
      EXPECT_EQ(p.patch->matchScore, 0.0f);
    }
  }
  EXPECT_GT(immediate, 30);
  EXPECT_GT(best, 30);
  EXPECT_GT(failed, 5);
}

TEST(PatchTracker, ImmediateAcceptanceStopsAtTheFirstWindow) {
  // A smooth image: the template is the window one pixel right of the
  // prediction, but the prediction's own window already scores above 0.95.
  cv::Mat image(40, 40, CV_8UC1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) image.at<uint8_t>(y, x) = uint8_t(40 + 3 * x + 2 * y + (x * y) % 7);
  GrayImage level(40, 40, image.data, false, false);
  Mappoint p;
  setTemplate(p, image, 17 - 4, 16 - 4);
  p.projection = Eigen::Vector2f(16.0f, 16.0f);
  const float first = neon_NCC(p.patch->pixels.data(), p.patch->sum, p.patch->sumSq, image.data, 40, 12, 12);
  ASSERT_GT(first, 0.95f);
  ASSERT_LT(first, 1.0f);
  ASSERT_TRUE(PatchTracker::findPatch(&level, &p, OrderGenerator::getOrder(9)));
  EXPECT_EQ(p.foundPosition, Eigen::Vector2f(16.0f, 16.0f));
  EXPECT_EQ(p.patch->matchScore, first);
}

// One window scored (a one-offset order): a best of 0.55 or more is found,
// one just below is not, though it moves the found position.
TEST(PatchTracker, FoundThreshold) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> byte(0, 255);
  cv::Mat tmpl(8, 8, CV_8UC1);
  for (int i = 0; i < 64; ++i) tmpl.at<uint8_t>(i) = uint8_t(byte(random));
  Mappoint p;
  setTemplate(p, tmpl, 0, 0);
  const std::vector<xy> one = {xy{0, 0, 0}};
  struct Band {
    float low, high;
    bool found;
  };
  for (const Band band : {Band{0.55f, 0.5503f, true}, Band{0.54999f, 0.55f, false}, Band{0.54f, 0.5499f, false}}) {
    cv::Mat image(32, 32, CV_8UC1, cv::Scalar(0));
    float score = -2.0f;
    // Blocks mixing the template with noise until one scores in the band.
    for (int tries = 0; tries < 200000 && !(score >= band.low && score < band.high); ++tries) {
      const double a = 0.4 + 0.3 * (tries % 1000) / 1000.0;
      for (int i = 0; i < 64; ++i)
        image.at<uint8_t>(12 + i / 8, 12 + i % 8) = cv::saturate_cast<uint8_t>(a * tmpl.at<uint8_t>(i) + (1 - a) * byte(random));
      score = neon_NCC(p.patch->pixels.data(), p.patch->sum, p.patch->sumSq, image.data, 32, 12, 12);
    }
    ASSERT_TRUE(score >= band.low && score < band.high) << band.low;
    GrayImage level(32, 32, image.data, false, false);
    p.projection = Eigen::Vector2f(16.0f, 16.0f);
    p.foundPosition = Eigen::Vector2f(-1.0f, -1.0f);
    p.patch->matchScore = 0.5f;
    EXPECT_EQ(PatchTracker::findPatch(&level, &p, one), band.found) << score;
    EXPECT_EQ(p.patch->matchScore, band.found ? 0.5f : 0.0f);  // unchanged on success without acceptance
    EXPECT_EQ(p.foundPosition, score > PatchTracker::START_SCORE ? Eigen::Vector2f(16, 16) : Eigen::Vector2f(-1, -1));
  }
}

/// A smooth analytic texture sampled at (x - dx, y - dy), so that its content
/// appears shifted by (dx, dy).
cv::Mat texture(int w, int h, double dx, double dy) {
  cv::Mat image(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = x - dx, v = y - dy;
      const double value = 128 + 60 * std::sin(0.15 * u + 0.08 * v) + 50 * std::cos(0.13 * v - 0.07 * u) +
                           15 * std::sin(0.05 * u + 0.16 * v);
      image.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(std::lround(value));
    }
  return image;
}

/// A vertical step edge at column x0 + dx.
cv::Mat edge(int w, int h, double x0) {
  cv::Mat image(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(std::lround(50 + 140 / (1 + std::exp(-(x - x0) / 2.0))));
  return image;
}

/// A point on the standard level of `source` (layer 0) searched in `frame`
/// at the same scale, predicted at its source pixel.
void preparePoint(Mappoint& p, Frame& source, const Eigen::Vector2f& pixel) {
  p.sourceFrame = &source;
  p.sourceLevel = 0;
  p.searchLevel = 0;
  p.sourcePixel = pixel;
  p.projection = pixel;
  p.warp.setIdentity();
  p.searchable = true;
}

/// The middle of graf1, shifted by (kx / 8, ky / 8) pixels exactly: upsampled
/// eight times, moved by whole upsampled pixels and averaged back.
cv::Mat shiftedPhoto(int kx, int ky) {
  static const cv::Mat up = [] {
    const cv::Mat photo = test::loadTestImage("graf1.png");
    cv::Mat big;
    cv::resize(photo(cv::Rect(photo.cols / 2 - 48, photo.rows / 2 - 32, 96, 64)), big, cv::Size(), 8, 8,
               cv::INTER_CUBIC);
    return big;
  }();
  cv::Mat moved, out;
  const cv::Matx23d shift(1, 0, kx, 0, 1, ky);
  cv::warpAffine(up, moved, shift, up.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  cv::resize(moved, out, cv::Size(96, 64), 0, 0, cv::INTER_AREA);
  return out;
}

TEST(PatchTracker, SubPixelShiftIsRecovered) {
  Frame::setStandardSize(96, 64);
  Frame source;
  source.setLayersWithoutClone(new GrayImage(96, 64, shiftedPhoto(0, 0).data, false));
  struct Shift {
    int kx, ky;  // eighths of a pixel
  };
  for (const Shift s : {Shift{3, -2}, Shift{-3, 3}, Shift{1, 2}, Shift{11, -18}}) {
    const double dx = s.kx / 8.0, dy = s.ky / 8.0;
    Frame frame;
    frame.setLayersWithoutClone(new GrayImage(96, 64, shiftedPhoto(s.kx, s.ky).data, false));
    Mappoint p;
    preparePoint(p, source, Eigen::Vector2f(48, 32));
    // Predicted at the nearest pixel, as a tracked point is.
    p.projection = Eigen::Vector2f(float(std::round(48 + dx)), float(std::round(32 + dy)));
    std::vector<Mappoint*> list{&p};
    ASSERT_EQ(PatchTracker::searchMappoints(&frame, list, 9, 5, false), 1);
    EXPECT_TRUE(p.searched);
    EXPECT_TRUE(p.found);
    EXPECT_TRUE(p.refined);
    EXPECT_NEAR(p.foundPosition.x(), 48 + dx, 0.05) << dx;
    EXPECT_NEAR(p.foundPosition.y(), 32 + dy, 0.05) << dy;
    EXPECT_FLOAT_EQ(p.searchWeight, 0.25f);
  }
  // Along an edge normal, through the single-point search with a source.
  for (const double dx : {0.3, -0.25, 0.2}) {
    Frame edgeSource, frame;
    edgeSource.setLayersWithoutClone(new GrayImage(96, 64, edge(96, 64, 48).data, false));
    frame.setLayersWithoutClone(new GrayImage(96, 64, edge(96, 64, 48 + dx).data, false));
    Mappoint p;
    preparePoint(p, edgeSource, Eigen::Vector2f(48, 32));
    p.isEdge = true;
    p.edgeDirection = Eigen::Vector2f(1, 0);
    ASSERT_TRUE(PatchTracker::searchMappoint(&frame, &edgeSource, &p, Eigen::Vector2f(48, 32), 9, 5));
    EXPECT_TRUE(p.refined);
    EXPECT_NEAR(p.foundPosition.x(), 48 + dx, 0.05) << dx;
    EXPECT_NEAR(std::sqrt(p.subpixelShift2), std::abs(dx - std::round(dx)), 0.05) << dx;
  }
}

TEST(PatchTracker, RefinementNeedsRoomToTheBorder) {
  cv::Mat image = texture(40, 40, 0, 0);
  GrayImage level(40, 40, image.data, false, false);
  Mappoint p;
  setTemplate(p, image, 6, 6);
  ASSERT_TRUE(PatchTracker::makeSubPixelTemplatePatch(p.patch.get()));
  for (const float x : {4.9f, 35.0f, std::numeric_limits<float>::quiet_NaN()}) {
    p.patch->posX = x;
    p.patch->posY = 10.0f;
    float step = -1.0f;
    EXPECT_FALSE(PatchTracker::updateSubPixel(step, &level, p.patch.get())) << x;
    EXPECT_EQ(step, -1.0f);
    EXPECT_FALSE(PatchTracker::findSubPixelPatch(&level, p.patch.get(), 5)) << x;
  }
  p.patch->posX = 5.0f;
  float step = -1.0f;
  EXPECT_TRUE(PatchTracker::updateSubPixel(step, &level, p.patch.get()));
  EXPECT_TRUE(PatchTracker::findSubPixelPatch(&level, p.patch.get(), 0));
}

TEST(PatchTracker, TemplateCornersMustStayInsideTheSource) {
  cv::Mat image = texture(40, 40, 0, 0);
  GrayImage source(40, 40, image.data, false, false);
  Mappoint p;
  p.warp.setIdentity();
  struct Case {
    float x;
    bool built;
  };
  // Corner (-4, .) at x - 4: 0.5 truncates to column 0, 1.0 is column 1;
  // corner (3, .) at x + 3 must stay below column 39.
  for (const Case c : {Case{4.5f, false}, Case{5.0f, true}, Case{35.9f, true}, Case{36.0f, false}}) {
    p.sourcePixel = Eigen::Vector2f(c.x, 20.0f);
    EXPECT_EQ(PatchTracker::makeTemplatePatch(1.0f, &source, &p), c.built) << c.x;
  }
  p.sourcePixel = Eigen::Vector2f(20.0f, 20.0f);
  ASSERT_TRUE(PatchTracker::makeTemplatePatchWithoutWarping(1.0f, &source, &p));
  EXPECT_EQ(p.patch->pixels[0], image.at<uint8_t>(16, 16));
  EXPECT_EQ(p.patch->pixels[63], image.at<uint8_t>(23, 23));
}

// Predictions, centres and warps that cannot be searched: no template or no
// search, the point not found, and nothing undefined on the way.
TEST(PatchTracker, UnsearchablePointsAreNotSearched) {
  Frame::setStandardSize(96, 64);
  Frame source, frame;
  source.setLayersWithoutClone(new GrayImage(96, 64, texture(96, 64, 0, 0).data, false));
  frame.setLayersWithoutClone(new GrayImage(96, 64, texture(96, 64, 0, 0).data, false));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    Eigen::Vector2f projection, sourcePixel;
    Eigen::Matrix2f warp;
    int searchLevel;
  };
  const Eigen::Matrix2f I = Eigen::Matrix2f::Identity();
  Eigen::Matrix2f singular;
  singular << 1, 2, 2, 4;
  Eigen::Matrix2f nanWarp = I;
  nanWarp(0, 1) = nan;
  const Eigen::Vector2f centre(48, 32);
  const Case cases[] = {
      {"NaN prediction", {nan, 32}, centre, I, 0},
      {"infinite prediction", {48, inf}, centre, I, 0},
      {"prediction far outside", {-1e12f, 32}, centre, I, 0},
      {"prediction just beyond the radius", {-10.0f, 32}, centre, I, 0},
      {"NaN centre", centre, {nan, 32}, I, 0},
      {"NaN warp", centre, centre, nanWarp, 0},
      {"singular warp", centre, centre, singular, 0},
      {"zero warp", centre, centre, Eigen::Matrix2f::Zero(), 0},
      {"search level outside the frame", centre, centre, I, 12},
  };
  for (const Case& c : cases) {
    Mappoint p;
    preparePoint(p, source, c.sourcePixel);
    p.projection = c.projection;
    p.warp = c.warp;
    p.searchLevel = c.searchLevel;
    p.found = true;
    std::vector<Mappoint*> list{&p};
    EXPECT_EQ(PatchTracker::searchMappoints(&frame, list, 9, 5, false), 0) << c.what;
    EXPECT_FALSE(p.found) << c.what;
    EXPECT_FALSE(p.refined) << c.what;
  }
  // A point without a source keyframe, or with a level the keyframe lacks.
  Mappoint orphan;
  preparePoint(orphan, source, centre);
  orphan.sourceFrame = nullptr;
  orphan.searched = true;
  Mappoint deep;
  preparePoint(deep, source, centre);
  deep.sourceLevel = 7;
  deep.searched = true;
  std::vector<Mappoint*> list{&orphan, &deep};
  EXPECT_EQ(PatchTracker::searchMappoints(&frame, list, 9, 5, false), 0);
  EXPECT_FALSE(orphan.searched);
  EXPECT_FALSE(deep.searched);
  // A point that is not visible is skipped whole.
  Mappoint hidden;
  preparePoint(hidden, source, centre);
  hidden.searchable = false;
  hidden.found = true;
  list = {&hidden};
  EXPECT_EQ(PatchTracker::searchMappoints(&frame, list, 9, 5, false), 0);
  EXPECT_TRUE(hidden.found);
  EXPECT_EQ(hidden.patch, nullptr);
}

TEST(PatchTracker, AdjustRefinesAFoundPoint) {
  Frame::setStandardSize(96, 64);
  Frame source, frame;
  source.setLayersWithoutClone(new GrayImage(96, 64, shiftedPhoto(0, 0).data, false));
  frame.setLayersWithoutClone(new GrayImage(96, 64, shiftedPhoto(3, -2).data, false));
  Mappoint p;
  preparePoint(p, source, Eigen::Vector2f(48, 32));
  EXPECT_FALSE(PatchTracker::adjustMappoint(&frame, &p, 5));  // no template yet
  std::vector<Mappoint*> list{&p};
  ASSERT_EQ(PatchTracker::searchMappoints(&frame, list, 9, 0, false), 1);
  EXPECT_FALSE(p.refined);
  EXPECT_EQ(p.foundPosition, Eigen::Vector2f(48, 32));
  EXPECT_FALSE(PatchTracker::adjustMappoint(&frame, &p, 0));
  ASSERT_TRUE(PatchTracker::adjustMappoint(&frame, &p, 5));
  EXPECT_NEAR(p.foundPosition.x(), 48.375, 0.05);
  EXPECT_NEAR(p.foundPosition.y(), 31.75, 0.05);
  EXPECT_TRUE(PatchTracker::searchMappoint(&frame, &p, 9, 5, false));
}

}  // namespace
}  // namespace orvexAR
