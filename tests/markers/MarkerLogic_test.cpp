// The marker mode end to end: rendered cards with generated markers go
// through IOLogic::trackFrame as camera images; the published trackables,
// the states, the hand-over to the planar tracker and the jitter filters
// are checked against the rendered truth.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "markers/MarkerBorder.h"
#include "markers/MarkerLogic.h"
#include "markers/MarkerScale.h"
#include "markers/pose/MarkerPoser.h"
#include "runtime/TrackedInfo.h"
#include "tests/support/MarkerBoardSequence.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr double kMetresPerPixel = 0.04 / 180.0;
constexpr int kCardWidth = 1440, kCardHeight = 1080;

/// A marker on a card: identifier and centre (metres from the card centre).
struct Placed {
  int id;
  double x, y;
};

/// A white card with the generator's drawings of `markers`.
cv::Mat cardWith(const std::vector<Placed>& markers) {
  cv::Mat card(kCardHeight, kCardWidth, CV_8UC1, cv::Scalar(255));
  MarkerPoser poser;
  for (const Placed& m : markers) {
    cv::Mat canvas(200, 200, CV_8UC1, cv::Scalar(255));
    GrayImage image(200, 200, canvas.data, false, false);
    poser.generateRectifyMarkerFromID(&image, m.id);
    const int x0 = static_cast<int>(std::lround(kCardWidth / 2.0 + m.x / kMetresPerPixel - 100));
    const int y0 = static_cast<int>(std::lround(kCardHeight / 2.0 + m.y / kMetresPerPixel - 100));
    canvas.copyTo(card(cv::Rect(x0, y0, 200, 200)));
  }
  return card;
}

/// The card seen straight on from `distance` metres, the camera shifted by
/// (dx, dy) in the card plane; f = frame width. Optional noise.
cv::Mat frontView(const cv::Mat& card, double distance, double dx = 0, double dy = 0, double noise = 0,
                  uint32_t seed = 1) {
  const test::PlaneRenderer renderer(card, kCardWidth * kMetresPerPixel);
  const cv::Vec3d centre = renderer.worldOfPhotoPixel((kCardWidth - 1) / 2.0, (kCardHeight - 1) / 2.0);
  test::PinholeIntrinsics K;
  K.fx = K.fy = kWidth;
  K.cx = kWidth / 2.0;
  K.cy = kHeight / 2.0;
  cv::Matx33d R;
  cv::Vec3d t;
  test::lookAt(centre + cv::Vec3d(dx, dy, -distance), centre + cv::Vec3d(dx, dy, 0), &R, &t);
  test::RenderOptions options;
  options.background = 255;
  options.noiseSigma = noise;
  options.seed = seed;
  return renderer.render(K, R, t, kWidth, kHeight, options);
}

Eigen::Matrix4f poseOf(const Trackable* t) { return Eigen::Map<const Eigen::Matrix4f>(t->getPose()); }

/// Largest distance in px between a corner of board marker `id`'s square
/// under the published pose `M` and its true corner in frame `f`.
double boardCornerError(const test::MarkerBoardSequence& sequence, const test::MarkerBoardFrame& f, int id,
                        const Eigen::Matrix4f& M) {
  cv::Matx33d R;
  cv::Vec3d tr;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R(r, c) = M(r, c);
    tr[r] = M(r, 3);
  }
  const double h = test::kSequenceMarkerSide / 2;
  const cv::Vec3d offsets[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
  double worst = 0;
  for (int c = 0; c < 4; ++c) {
    const cv::Point2f p = test::MarkerBoardSequence::project(sequence.intrinsics(), R, tr, offsets[c]);
    const cv::Point2f q = f.corners[static_cast<size_t>(id)][static_cast<size_t>(c)];
    worst = std::max(worst, static_cast<double>(cv::norm(p - q)));
  }
  return worst;
}

/// Hand-over pass spoiled after the fact, as a test hook.
enum class Spoil { None, DropMap, RefusePose };

class HookedLogic : public MarkerLogic {
 public:
  Spoil spoil = Spoil::None;
  int passes = 0;
  /// Markers of the last pass with a map, by identifier.
  std::vector<int> withMaps;

 protected:
  void poseForHandOver(std::vector<std::shared_ptr<Marker>>& markers) override {
    MarkerLogic::poseForHandOver(markers);
    ++passes;
    withMaps.clear();
    for (const auto& m : markers) {
      if (m->map) withMaps.push_back(m->id);
      if (spoil == Spoil::DropMap) m->map.reset();
      if (spoil == Spoil::RefusePose) m->visible = false;
    }
  }
};

class MarkerLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MarkerScale::getInstance().clear();
    Frame::setStandardSize(400, 300);
  }
  void TearDown() override {
    MarkerScale::getInstance().clear();
    Frame::setStandardSize(400, 300);
  }

  /// A mode for 640 x 480 gray frames, normal or enhanced.
  std::unique_ptr<HookedLogic> makeMode(bool enhanced) {
    auto mode = std::make_unique<HookedLogic>();
    EXPECT_TRUE(mode->initialize(kWidth, kHeight, COLOR_TYPE_GRAY, nullptr, nullptr));
    if (enhanced) {
      Frame::setStandardSize(640, 480);
      mode->enableEnhancedTracking();
    }
    return mode;
  }

  static std::vector<Trackable*> feed(MarkerLogic& mode, const cv::Mat& gray) {
    cv::Mat copy = gray.clone();
    return mode.trackFrame(copy.data, copy.cols, copy.rows, COLOR_FORMAT_GRAY8, nullptr);
  }
};

// ---------------------------------------------------------------------------
// Normal tracking

TEST_F(MarkerLogicTest, FirstFrameSetsTheIntrinsicsAndPublishesNothing) {
  const cv::Mat view = frontView(cardWith({{3, 0, 0}}), 0.3);
  for (bool enhanced : {false, true}) {
    SCOPED_TRACE(enhanced ? "enhanced" : "normal");
    auto mode = makeMode(enhanced);
    EXPECT_EQ(mode->getState(), 0);
    EXPECT_TRUE(feed(*mode, view).empty());
    EXPECT_EQ(mode->getState(), 2);
    float fx, fy, cx, cy;
    mode->getCamera()->getParameter(fx, fy, cx, cy);
    const float W = enhanced ? 640.0f : 320.0f, H = enhanced ? 480.0f : 240.0f;
    EXPECT_FLOAT_EQ(fx, W);
    EXPECT_FLOAT_EQ(fy, W);
    EXPECT_FLOAT_EQ(cx, W / 2);
    EXPECT_FLOAT_EQ(cy, H / 2);
    EXPECT_EQ(mode->getCamera()->getWidth(), static_cast<int>(W));
    if (!enhanced) {
      EXPECT_EQ(feed(*mode, view).size(), 1u);
      EXPECT_EQ(mode->getState(), 6);
      EXPECT_TRUE(feed(*mode, frontView(cardWith({}), 0.3)).empty());
      EXPECT_EQ(mode->getState(), 2);
    }
  }
}

TEST_F(MarkerLogicTest, TwoMarkersArePublishedWithTheirOwnScales) {
  // Marker 3 at the card centre, 400 model units (0.4 m) in front of the
  // camera; marker 9 beside it with the default scale 1.
  MarkerScale::getInstance().setScale(3, 0.05f);
  const cv::Mat view = frontView(cardWith({{3, 0, 0}, {9, 0.08, 0}}), 0.4);
  auto mode = makeMode(false);
  feed(*mode, view);
  const std::vector<Trackable*> published = feed(*mode, view);
  ASSERT_EQ(published.size(), 2u);
  for (const Trackable* t : published) {
    EXPECT_EQ(t->getType(), "marker");
    EXPECT_EQ(std::string(t->getName()), t->getId());
    const bool three = std::string(t->getId()) == "3";
    EXPECT_TRUE(three || std::string(t->getId()) == "9");
    const float s = three ? 0.05f : 1.0f;
    EXPECT_FLOAT_EQ(t->getWidth(), s);
    EXPECT_FLOAT_EQ(t->getHeight(), s);
    const Eigen::Matrix4f M = poseOf(t);
    // The model pose of a marker facing the camera is diag(1, -1, -1):
    // with its second and third columns negated it is about the identity
    // (a 32 px square seen straight on leaves its tilt a few degrees open).
    EXPECT_GT(M(0, 0), 0.97f) << M;
    EXPECT_GT(M(1, 1), 0.97f) << M;
    EXPECT_GT(M(2, 2), 0.97f) << M;
    const Eigen::Vector3f expected = three ? Eigen::Vector3f(0, 0, 0.5f) : Eigen::Vector3f(2.0f, 0, 10.0f);
    EXPECT_LT((M.topRightCorner<3, 1>() - expected).norm(), 0.03f * expected.norm()) << M;
  }
}

TEST_F(MarkerLogicTest, RenderedBoardMarkersArePublishedWithinTwoPixels) {
  MarkerScale::getInstance().setScale("{\"marker\":\"scale\",\"all\":0.04}");
  const test::MarkerBoardSequence sequence(test::loadTestImage("baboon.jpg", true), kWidth, kHeight, 40);
  auto mode = makeMode(false);
  int inView = 0, published = 0;
  std::vector<double> errors;  // pixels, per published corner
  for (int i = 0; i < sequence.frameCount(); ++i) {
    const test::MarkerBoardFrame f = sequence.frame(i);
    cv::Mat gray;
    cv::cvtColor(f.image, gray, cv::COLOR_BGR2GRAY);
    const std::vector<Trackable*> out = feed(*mode, gray);
    if (i == 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    for (int k = 0; k < CalibrationData::MARKER_COUNT; ++k) inView += f.inView[static_cast<size_t>(k)] ? 1 : 0;
    for (const Trackable* t : out) {
      const int id = std::stoi(t->getId());
      ASSERT_GE(id, 0);
      ASSERT_LT(id, CalibrationData::MARKER_COUNT) << "a marker the board does not hold";
      EXPECT_EQ(std::string(t->getName()), t->getId());
      EXPECT_FLOAT_EQ(t->getWidth(), 0.04f);
      if (!f.inView[static_cast<size_t>(id)]) continue;
      ++published;
      const Eigen::Matrix4f M = poseOf(t);
      cv::Matx33d R;
      cv::Vec3d tr;
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) R(r, c) = M(r, c);
        tr[r] = M(r, 3);
      }
      const double h = 0.02;
      const cv::Vec3d offsets[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
      for (int c = 0; c < 4; ++c) {
        const cv::Point2f p = test::MarkerBoardSequence::project(sequence.intrinsics(), R, tr, offsets[c]);
        const cv::Point2f q = f.corners[static_cast<size_t>(id)][static_cast<size_t>(c)];
        errors.push_back(cv::norm(p - q));
      }
    }
  }
  // The recogniser loses some markers at the steepest tilts (60 degrees).
  EXPECT_GE(published, inView * 4 / 5) << published << " of " << inView;
  ASSERT_FALSE(errors.empty());
  std::sort(errors.begin(), errors.end());
  const double within2 =
      static_cast<double>(std::lower_bound(errors.begin(), errors.end(), 2.0) - errors.begin()) / errors.size();
  EXPECT_GE(within2, 0.95);
  EXPECT_LE(errors.back(), 4.0);
}

// ---------------------------------------------------------------------------
// Enhanced tracking

TEST_F(MarkerLogicTest, EnhancedHandOverOnTheFourthConsecutiveFrame) {
  MarkerScale::getInstance().setScale(5, 0.04f);
  const cv::Mat seen = frontView(cardWith({{5, 0, 0}}), 0.15);
  const cv::Mat blank = frontView(cardWith({}), 0.15);
  auto mode = makeMode(true);
  feed(*mode, seen);  // state 0: intrinsics only
  // Three frames, a gap, then three more: no hand-over.
  for (const cv::Mat* frame : {&seen, &seen, &seen, &blank, &seen, &seen, &seen}) {
    EXPECT_TRUE(feed(*mode, *frame).empty());
    EXPECT_EQ(mode->getState(), 2);
  }
  EXPECT_EQ(mode->passes, 0);
  EXPECT_EQ(mode->getSeenCounts(), std::vector<int>{3});
  // The fourth in a row is handed over, verified and published.
  const std::vector<Trackable*> out = feed(*mode, seen);
  EXPECT_EQ(mode->passes, 1);
  EXPECT_EQ(mode->getTrackedMarkerId(), 5);
  ASSERT_EQ(mode->getState(), 6);
  EXPECT_EQ(mode->getSeenCounts(), std::vector<int>{0});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_STREQ(out[0]->getName(), "5");
  EXPECT_FLOAT_EQ(out[0]->getWidth(), 0.04f);
  // Map units: the hand-over's / 40 and the published 1.1 s give about
  // 0.99 of the normal translation (the map's square spans 0.9 of it).
  const Eigen::Matrix4f M = poseOf(out[0]);
  EXPECT_NEAR(M(2, 3), 0.99 * 0.15, 0.03 * 0.15) << M;
  EXPECT_GT(M(0, 0), 0.97f) << M;
  EXPECT_GT(M(1, 1), 0.97f) << M;
  EXPECT_GT(M(2, 2), 0.97f) << M;
  // Followed by the planar tracker, then lost: back to recognition.
  EXPECT_EQ(feed(*mode, seen).size(), 1u);
  EXPECT_EQ(mode->getState(), 6);
  EXPECT_TRUE(feed(*mode, blank).empty());
  EXPECT_EQ(mode->getState(), 2);
}

TEST_F(MarkerLogicTest, EnhancedHandsOverTheEarlierOfTwoAndPublishesOnlyIt) {
  const cv::Mat first = frontView(cardWith({{7, -0.03, 0}}), 0.2);
  const cv::Mat both = frontView(cardWith({{7, -0.03, 0}, {2, 0.03, 0}}), 0.2);
  const cv::Mat blank = frontView(cardWith({}), 0.2);
  auto mode = makeMode(true);
  feed(*mode, both);
  feed(*mode, first);  // marker 7 enters the list first
  feed(*mode, blank);
  for (int i = 0; i < 3; ++i) feed(*mode, both);
  EXPECT_EQ(mode->passes, 0);
  const std::vector<Trackable*> out = feed(*mode, both);
  ASSERT_EQ(mode->passes, 1);
  EXPECT_EQ(mode->withMaps, (std::vector<int>{7, 2}));
  EXPECT_EQ(mode->getTrackedMarkerId(), 7);
  ASSERT_EQ(mode->getState(), 6);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_STREQ(out[0]->getId(), "7");
  // Scale 1: the published translation is the tracker's times 1.1.
  const Eigen::Vector3f t = poseOf(out[0]).topRightCorner<3, 1>();
  const Eigen::Vector3f tracker = mode->getCamera()->getPose().getTranslation();
  EXPECT_LT((t - 1.1f * tracker).norm(), 1e-5f);
}

TEST_F(MarkerLogicTest, EnhancedTrackingFollowsTheBoardMarkerWithoutDrift) {
  // The planar tracker follows the handed-over marker along the board's
  // fly-in, pan and tilting orbit: its published square stays on the
  // marker's true corners frame after frame.
  MarkerScale::getInstance().setScale("{\"marker\":\"scale\",\"all\":0.04}");
  const test::MarkerBoardSequence sequence(test::loadTestImage("baboon.jpg", true), kWidth, kHeight, 60);
  auto mode = makeMode(true);
  int tracked = 0;
  double worst = 0;
  for (int i = 0; i < sequence.frameCount(); ++i) {
    const test::MarkerBoardFrame f = sequence.frame(i);
    cv::Mat gray;
    cv::cvtColor(f.image, gray, cv::COLOR_BGR2GRAY);
    const std::vector<Trackable*> out = feed(*mode, gray);
    if (out.empty()) continue;
    ASSERT_EQ(out.size(), 1u);
    const int id = std::stoi(out[0]->getId());
    ASSERT_EQ(id, mode->getTrackedMarkerId());
    ASSERT_GE(id, 0);
    ASSERT_LT(id, CalibrationData::MARKER_COUNT);
    if (!f.inView[static_cast<size_t>(id)]) continue;
    ++tracked;
    const double e = boardCornerError(sequence, f, id, poseOf(out[0]));
    worst = std::max(worst, e);
  }
  // Each hand-over takes four frames of recognition.
  EXPECT_GE(tracked, sequence.frameCount() / 3);
  EXPECT_LE(worst, 3.0);
}

TEST_F(MarkerLogicTest, BorderCheckTellsAPoseOffByACell) {
  // Marker 3 seen straight on from 0.3 m; the camera in marker-map units
  // (the black square spans 0.9 of them: 0.04 m).
  const double unit = 0.04 / 0.9, distance = 0.3;
  const cv::Mat seen = frontView(cardWith({{3, 0, 0}}), distance);
  const cv::Mat blank = frontView(cardWith({}), distance);
  Camera camera;
  camera.setParameter(static_cast<float>(kWidth), static_cast<float>(kWidth), kWidth / 2.0f, kHeight / 2.0f);
  struct Case {
    const char* what;
    const cv::Mat* view;
    float dx, dy, z;  ///< map-units offset of the marker in the camera, depth sign
    bool shows;
  };
  const Case cases[] = {
      {"true pose", &seen, 0, 0, 1, true},
      {"off by a tenth of the band", &seen, 0.01f, -0.01f, 1, true},
      {"one cell to the right", &seen, 0.225f, 0, 1, false},
      {"one cell up", &seen, 0, -0.225f, 1, false},
      {"no marker", &blank, 0, 0, 1, false},
      {"behind the camera", &seen, 0, 0, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    camera.setPose(SE3(SO3(), Eigen::Vector3f(c.dx, c.dy, c.z * static_cast<float>(distance / unit))));
    cv::Mat gray = c.view->clone();
    const GrayImage image(gray.cols, gray.rows, gray.data, false, false);
    EXPECT_EQ(markerBorderShows(camera, image), c.shows);
  }
}

TEST_F(MarkerLogicTest, SpoiledHandOverEndsInRecognition) {
  const cv::Mat seen = frontView(cardWith({{4, 0, 0}}), 0.15);
  for (Spoil spoil : {Spoil::DropMap, Spoil::RefusePose}) {
    SCOPED_TRACE(spoil == Spoil::DropMap ? "map dropped" : "pose refused");
    auto mode = makeMode(true);
    mode->spoil = spoil;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(feed(*mode, seen).empty());
    EXPECT_EQ(mode->passes, 1);
    EXPECT_EQ(mode->getState(), 2);
    EXPECT_EQ(mode->getTrackedMarkerId(), -1);
  }
}

TEST_F(MarkerLogicTest, SwitchingWaysRebuildsAndStaleCountsNeverHandOver) {
  const cv::Mat a = frontView(cardWith({{1, 0, 0}}), 0.15);
  const cv::Mat b = frontView(cardWith({{6, 0, 0}}), 0.15);
  auto mode = makeMode(true);
  for (int i = 0; i < 4; ++i) feed(*mode, a);
  EXPECT_EQ(mode->getSeenCounts(), std::vector<int>{3});
  // Enabling the way already on changes nothing.
  mode->enableEnhancedTracking();
  EXPECT_EQ(mode->getState(), 2);
  EXPECT_EQ(mode->getMarkerCount(), 1);
  // Away and back: state 0, no marker known, the counts kept but stale.
  mode->enableNormalTracking();
  EXPECT_EQ(mode->getState(), 0);
  EXPECT_FALSE(mode->isEnhancedTracking());
  mode->enableEnhancedTracking();
  EXPECT_EQ(mode->getState(), 0);
  EXPECT_EQ(mode->getMarkerCount(), 0);
  EXPECT_EQ(mode->getSeenCounts().size(), 1u);
  feed(*mode, b);  // intrinsics
  // Marker 6 takes position 0: it must be seen four times itself.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(feed(*mode, b).empty());
    EXPECT_EQ(mode->passes, 0);
  }
  EXPECT_EQ(feed(*mode, b).size(), 1u);
  EXPECT_EQ(mode->getTrackedMarkerId(), 6);
}

// ---------------------------------------------------------------------------
// Jitter filtering

TEST_F(MarkerLogicTest, JitterFilterStartsUnfilteredAndSmoothsANoisyMarker) {
  const cv::Mat card = cardWith({{8, 0, 0}});
  const cv::Mat blank = frontView(cardWith({}), 0.35);
  auto plain = makeMode(false);
  auto smoothed = makeMode(false);
  smoothed->setJitterFiltering(true);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < 24; ++i) frames.push_back(frontView(card, 0.35, 0, 0, 8.0, static_cast<uint32_t>(i + 1)));
  frames.insert(frames.begin() + 12, blank);  // lost, then found as new
  std::vector<double> plainAngles, smoothAngles;
  int sincePublished = -1;
  for (const cv::Mat& frame : frames) {
    const std::vector<Trackable*> p = feed(*plain, frame);
    const std::vector<Trackable*> s = feed(*smoothed, frame);
    ASSERT_EQ(p.size(), s.size());
    if (p.empty()) {
      sincePublished = -1;
      continue;
    }
    ++sincePublished;
    const Eigen::Matrix4f P = poseOf(p[0]), S = poseOf(s[0]);
    if (sincePublished == 0) {
      // The first publication of the name, and the first after the marker
      // was found again, are the unfiltered pose.
      EXPECT_LT((P - S).norm(), 1e-6f);
      continue;
    }
    // Size 3: the translation passes through.
    EXPECT_LT((P.topRightCorner<3, 1>() - S.topRightCorner<3, 1>()).norm(), 1e-5f);
    plainAngles.push_back(Eigen::AngleAxisf(Eigen::Matrix3f(P.topLeftCorner<3, 3>())).angle());
    smoothAngles.push_back(Eigen::AngleAxisf(Eigen::Matrix3f(S.topLeftCorner<3, 3>())).angle());
  }
  ASSERT_GE(plainAngles.size(), 15u);
  auto spread = [](const std::vector<double>& v) {
    double mean = 0, sq = 0;
    for (double x : v) mean += x / v.size();
    for (double x : v) sq += (x - mean) * (x - mean) / v.size();
    return std::sqrt(sq);
  };
  EXPECT_LT(spread(smoothAngles), spread(plainAngles));
}

// ---------------------------------------------------------------------------
// Calibration board

TEST_F(MarkerLogicTest, CalibrationModePublishesOneBoardPoseAndTheGuideBlock) {
  MarkerScale::getInstance().setScale("{\"marker\":\"scale\",\"all\":0.04}");
  const test::MarkerBoardSequence sequence(test::loadTestImage("baboon.jpg", true), kWidth, kHeight, 40);
  auto mode = makeMode(false);
  EXPECT_FALSE(mode->isCalibrationMode());
  mode->setCalibrationMode(true);
  int frames = 0;
  for (int i : {0, 12, 13, 14}) {
    const test::MarkerBoardFrame f = sequence.frame(i);
    cv::Mat gray;
    cv::cvtColor(f.image, gray, cv::COLOR_BGR2GRAY);
    const std::vector<Trackable*> out = feed(*mode, gray);
    if (i == 0) continue;
    ASSERT_EQ(out.size(), 1u);
    ++frames;
    EXPECT_STREQ(out[0]->getName(), "calibration");
    EXPECT_STREQ(out[0]->getId(), "-1");
    EXPECT_FLOAT_EQ(out[0]->getWidth(), 1.0f);
    const Eigen::Matrix4f M = poseOf(out[0]);
    EXPECT_LT(cv::norm(cv::Vec3d(M(0, 3), M(1, 3), M(2, 3)) - f.t), 0.01);
    // Straight down at the board centre: the figure's cap.
    const std::array<float, TrackedInfo::BOX_FLOATS> box = TrackedInfo::getInstance().getBoundingBox();
    EXPECT_FLOAT_EQ(box[3], 0.3f);
    EXPECT_FLOAT_EQ(box[6], 1.0f);
    EXPECT_FLOAT_EQ(box[7], static_cast<float>(MarkerLogic::CAP_AREA));
  }
  EXPECT_EQ(frames, 3);
}

}  // namespace
}  // namespace orvexAR
