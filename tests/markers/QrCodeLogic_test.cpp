// The QR-code mode end to end: rendered QR codes go through
// IOLogic::trackFrame as camera images; the states, the entries, the
// published trackable and its pose are checked against the rendered truth.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/frame/Frame.h"
#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "markers/QrCodeLogic.h"
#include "markers/qr/QrCodeDetector.h"
#include "markers/qr/QrCodeInfo.h"
#include "tests/markers/QrScenes.h"
#include "tests/support/QrCodeSequence.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

constexpr int kWidth = 640, kHeight = 480;

Eigen::Matrix4f poseOf(const Trackable* t) { return Eigen::Map<const Eigen::Matrix4f>(t->getPose()); }

cv::Mat grayOf(const cv::Mat& bgr) {
  cv::Mat gray;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

/// Image of code point (x, y, 0) under a published pose, f = frame width.
cv::Point2f projected(const Eigen::Matrix4f& M, float x, float y) {
  const Eigen::Vector4f c = M * Eigen::Vector4f(x, y, 0.0f, 1.0f);
  return {kWidth * c.x() / c.z() + kWidth / 2.0f, kWidth * c.y() / c.z() + kHeight / 2.0f};
}

double cornerError(const Eigen::Matrix4f& M, const std::array<cv::Point2f, 4>& truth) {
  const float offsets[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  double worst = 0;
  for (int c = 0; c < 4; ++c) {
    const cv::Point2f p = projected(M, offsets[c][0], offsets[c][1]);
    worst = std::max(worst, static_cast<double>(cv::norm(p - truth[static_cast<size_t>(c)])));
  }
  return worst;
}

/// The mode with a hook that hides chosen codes from the pose pass of the
/// first detection that stores them.
class HookedQrLogic : public QrCodeLogic {
 public:
  std::vector<int> hideOnce;

 protected:
  bool detect(Frame* frame) override {
    const bool found = QrCodeLogic::detect(frame);
    for (int i : hideOnce)
      if (i < QrCodeDetector::getSize()) QrCodeDetector::setVisible(i, false);
    hideOnce.clear();
    return found;
  }
};

class QrCodeLogicTest : public ::testing::Test {
 protected:
  void SetUp() override { QrCodeDetector::clear(true); }
  void TearDown() override { QrCodeDetector::clear(true); }

  static std::unique_ptr<HookedQrLogic> makeMode() {
    auto mode = std::make_unique<HookedQrLogic>();
    EXPECT_TRUE(mode->initialize(kWidth, kHeight, COLOR_TYPE_GRAY, nullptr, nullptr));
    return mode;
  }

  static std::vector<Trackable*> feed(QrCodeLogic& mode, const cv::Mat& gray) {
    cv::Mat copy = gray.clone();
    return mode.trackFrame(copy.data, copy.cols, copy.rows, COLOR_FORMAT_GRAY8, nullptr);
  }

  /// Two codes side by side on a photo, seen straight on.
  static cv::Mat twoCodes(const test::WrittenQr& a, const test::WrittenQr& b, bool coverFirst) {
    test::QrPhoto left = test::pasteQr(a, "fruits.jpg", 6, {70, 150});
    test::QrPhoto both = test::pasteQr(b, "", 6, {390, 150});
    // Paste the second code's paper and symbol into the first photo.
    const cv::Rect right(390 - 24, 150 - 24, b.width() * 6 + 48, b.width() * 6 + 48);
    both.image(right).copyTo(left.image(right));
    if (coverFirst) left.image(cv::Rect(40, 120, a.width() * 6 + 60, a.width() * 6 + 60)).setTo(cv::Scalar(140));
    // Straight on from 0.9 photo widths, f = frame width: both codes in view.
    const test::View view = test::viewFrom(cv::Vec3d(0.5, 0.375, -0.9), cv::Vec3d(0.5, 0.375, 0.0));
    const test::PlaneRenderer renderer(left.image, 1.0);
    test::PinholeIntrinsics K;
    K.fx = K.fy = kWidth;
    K.cx = kWidth / 2.0;
    K.cy = kHeight / 2.0;
    return renderer.render(K, view.R, view.t, kWidth, kHeight, {});
  }
};

// ---------------------------------------------------------------------------
// A rendered sequence

TEST_F(QrCodeLogicTest, SequenceIsPublishedOnTheCodeFromTheFirstTrackedFrame) {
  const std::string text = "https://orvex.example/qr/1";
  const test::QrCodeSequence sequence(text, test::loadTestImage("baboon.jpg"), kWidth, kHeight, 120);
  auto mode = makeMode();
  int published = 0, inView = 0, lost = 0, refound = 0;
  bool wasTracked = false;
  std::vector<int> states;
  for (int k = 0; k < sequence.frameCount(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    const test::QrCodeFrame f = sequence.frame(k);
    const IOStatus before = mode->getState();
    const std::vector<Trackable*> list = feed(*mode, grayOf(f.image));
    const IOStatus after = mode->getState();
    if (k == 0) {
      EXPECT_EQ(after, 2);
      EXPECT_EQ(QrCodeDetector::getSize(), 0);  // the first frame only sets the intrinsics
    }
    if (f.inView) ++inView;
    // Nothing on the detecting and the verifying frames.
    if (before == 2 || before == 8) {
      EXPECT_TRUE(list.empty());
    }
    if (before == 6 && after == 6) {
      ASSERT_EQ(list.size(), 1u);
      const Trackable* t = list.front();
      EXPECT_EQ(t->getType(), "object");
      EXPECT_STREQ(t->getName(), text.c_str());
      EXPECT_STREQ(t->getId(), "0");
      EXPECT_FLOAT_EQ(t->getWidth(), 1.0f);
      EXPECT_FLOAT_EQ(t->getHeight(), 1.0f);
      if (f.inView) {
        EXPECT_LT(cornerError(poseOf(t), f.corners), 2.0);
        ++published;
      }
      if (!wasTracked && lost > 0) ++refound;
      wasTracked = true;
    } else {
      EXPECT_TRUE(list.empty());
      if (wasTracked && after != 6) {
        ++lost;
        EXPECT_EQ(after, 2);  // a lost code returns the mode to recognising
        EXPECT_TRUE(mode->isEntryLost(0));
      }
      wasTracked = false;
    }
  }
  // The code is tracked over most of the frames it is wholly in view, it
  // leaves the view once and is found again with its entry, map and record.
  EXPECT_GT(published, inView * 3 / 4);
  EXPECT_GE(lost, 1);
  EXPECT_GE(refound, 1);
  EXPECT_EQ(mode->getEntryCount(), 1);
  EXPECT_EQ(QrCodeDetector::getSize(), 1);
  ASSERT_TRUE(mode->getEntryMap(0));
  EXPECT_EQ(mode->getEntryMap(0)->getName(), text);
  EXPECT_EQ(mode->getEntryMap(0), QrCodeDetector::getCurMap(0));
}

TEST_F(QrCodeLogicTest, AFastReEntryIsNotFollowedOffTheCode) {
  // Few frames for the path: the code comes back into view fast, and the
  // pose its detection gives is a frame old when it is verified. A pose
  // that slid by some modules on the way (2 to 11 modules in these cases)
  // must not be taken and followed.
  struct Case {
    const char* photo;
    int frames;
  };
  for (const Case& c : {Case{"fruits.jpg", 48}, Case{"building.jpg", 48}, Case{"baboon.jpg", 40}}) {
    SCOPED_TRACE(c.photo);
    QrCodeDetector::clear(true);
    const std::string text = "https://";
    const test::QrCodeSequence sequence(text, test::loadTestImage(c.photo), kWidth, kHeight, c.frames);
    auto mode = makeMode();
    int publishedAfterReturn = 0;
    bool left = false;
    for (int k = 0; k < sequence.frameCount(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const test::QrCodeFrame f = sequence.frame(k);
      const std::vector<Trackable*> list = feed(*mode, grayOf(f.image));
      if (!f.inView) {
        left = left || k > 0;
        continue;
      }
      if (list.empty()) continue;
      // The fly-in's fastest frames lag by up to 5 px.
      EXPECT_LT(cornerError(poseOf(list.front()), f.corners), 6.0);
      if (left) ++publishedAfterReturn;
    }
    EXPECT_TRUE(left);
    EXPECT_GE(publishedAfterReturn, 3);
  }
}

TEST_F(QrCodeLogicTest, TranslationIsInUnitsOfTheCodeSide) {
  EXPECT_FLOAT_EQ(QrCodeLogic::translationFactor(21, 1.0f), 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(QrCodeLogic::translationFactor(25, 1.0f), 18.0f / 1000.0f);
  EXPECT_FLOAT_EQ(QrCodeLogic::translationFactor(21, 2.0f), 2.0f / 60.0f);
}

/// Frames of a steady view: detect, verify, then tracked frames.
std::vector<cv::Mat> steadyFrames(const std::string& text, int count) {
  const test::QrCodeSequence sequence(text, test::loadTestImage("building.jpg"), kWidth, kHeight, 200);
  std::vector<cv::Mat> frames;
  for (int k = 0; k < count; ++k) frames.push_back(grayOf(sequence.frame(60 + k).image));
  return frames;
}

TEST_F(QrCodeLogicTest, JitterFilteringLeavesTheFirstPoseAfterEachDetectionUnfiltered) {
  const std::vector<cv::Mat> frames = steadyFrames("jitter code", 10);
  const cv::Mat blank(kHeight, kWidth, CV_8UC1, cv::Scalar(120));
  // The same frames with and without the filter: code seen, lost, seen again.
  std::vector<std::vector<Eigen::Matrix4f>> runs(2);
  for (int filtered = 0; filtered < 2; ++filtered) {
    QrCodeDetector::clear(true);
    auto mode = makeMode();
    mode->setJitterFiltering(filtered == 1);
    for (int pass = 0; pass < 2; ++pass) {
      for (const cv::Mat& f : frames) {
        const std::vector<Trackable*> list = feed(*mode, f);
        if (!list.empty()) runs[static_cast<size_t>(filtered)].push_back(poseOf(list.front()));
      }
      feed(*mode, blank);
      EXPECT_EQ(mode->getState(), 2);
    }
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  ASSERT_GE(runs[0].size(), 8u);
  const size_t perPass = runs[0].size() / 2;
  for (size_t k = 0; k < runs[0].size(); ++k) {
    SCOPED_TRACE("pose " + std::to_string(k));
    // Translation stays as measured; rotation is smoothed after the first.
    const Eigen::Vector3f plain = runs[0][k].topRightCorner<3, 1>(), smoothed = runs[1][k].topRightCorner<3, 1>();
    EXPECT_TRUE(plain.isApprox(smoothed, 1e-5f));
    if (k == 0 || k == perPass) {
      EXPECT_TRUE(runs[0][k].isApprox(runs[1][k], 1e-6f));
    }
  }
}

TEST_F(QrCodeLogicTest, OfTwoCodesTheFirstStoredIsTrackedAndTheOtherOnceItIsLost) {
  const test::WrittenQr a = test::writeQr("first code"), b = test::writeQr("second code");
  const cv::Mat both = twoCodes(a, b, false), secondOnly = twoCodes(a, b, true);
  auto mode = makeMode();
  std::vector<std::string> names;
  for (int k = 0; k < 8; ++k) {
    const std::vector<Trackable*> list = feed(*mode, both);
    for (const Trackable* t : list) names.push_back(t->getName());
  }
  ASSERT_EQ(mode->getEntryCount(), 2);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), "first code"), static_cast<long>(names.size()));
  EXPECT_EQ(mode->getCurrentIndex(), 0);
  names.clear();
  std::vector<std::string> ids;
  for (int k = 0; k < 8; ++k) {
    for (const Trackable* t : feed(*mode, secondOnly)) {
      names.push_back(t->getName());
      ids.push_back(t->getId());
    }
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "second code");
  EXPECT_EQ(ids.back(), "1");
  EXPECT_EQ(mode->getCurrentIndex(), 1);
  EXPECT_EQ(mode->getEntryCount(), 2);
}

TEST_F(QrCodeLogicTest, ACodeWhosePoseWasRefusedLeavesTheLaterEntriesAligned) {
  const test::WrittenQr a = test::writeQr("first code"), b = test::writeQr("second code");
  const cv::Mat both = twoCodes(a, b, false);
  auto mode = makeMode();
  feed(*mode, both);         // intrinsics
  mode->hideOnce = {0};      // the pose pass hides the first new code
  feed(*mode, both);
  ASSERT_EQ(QrCodeDetector::getSize(), 2);
  ASSERT_EQ(mode->getEntryCount(), 2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(mode->getEntryMap(i));
    EXPECT_EQ(mode->getEntryMap(i)->getName(), QrCodeDetector::getText(i));
  }
  EXPECT_EQ(mode->getState(), 8);
  EXPECT_EQ(mode->getCurrentIndex(), 1);
  std::vector<Trackable*> list;
  for (int k = 0; k < 3 && list.empty(); ++k) list = feed(*mode, both);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list.front()->getName(), QrCodeDetector::getText(1).c_str());
  EXPECT_STREQ(list.front()->getId(), "1");
}

TEST_F(QrCodeLogicTest, ACodeReplacingAnotherInTheStoreIsTrackedUnderItsOwnText) {
  const std::vector<cv::Mat> first = steadyFrames("the code before", 6);
  const std::vector<cv::Mat> second = steadyFrames("the code after!", 6);
  const cv::Mat blank(kHeight, kWidth, CV_8UC1, cv::Scalar(120));
  auto mode = makeMode();
  for (const cv::Mat& f : first) feed(*mode, f);
  ASSERT_EQ(mode->getState(), 6);
  feed(*mode, blank);
  ASSERT_EQ(mode->getState(), 2);
  const std::shared_ptr<Map> oldMap = mode->getEntryMap(0);
  ASSERT_TRUE(oldMap);
  // A full store puts the new code in place of record 0, as admit does.
  {
    const test::WrittenQr code = test::writeQr("the code after!");
    QrCodeDetector::LockedStore store = QrCodeDetector::lockStore();
    store->vecInfo[0] = QrCodeInfo(0, code.modules, code.text, store->vecMark[0]);
    store->vecInfo[0].setWidth(code.width());
  }
  std::vector<std::string> names, ids;
  for (const cv::Mat& f : second)
    for (const Trackable* t : feed(*mode, f)) {
      names.push_back(t->getName());
      ids.push_back(t->getId());
    }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), "the code after!"), static_cast<long>(names.size()));
  EXPECT_EQ(ids.front(), "0");
  EXPECT_NE(mode->getEntryMap(0), oldMap);
  EXPECT_EQ(mode->getEntryMap(0), QrCodeDetector::getCurMap(0));
}

TEST_F(QrCodeLogicTest, UnbootAndBootCyclesStartAfresh) {
  const std::vector<cv::Mat> frames = steadyFrames("cycled code", 6);
  auto mode = makeMode();
  mode->boot();  // state 0: only resets the tracker
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    int published = 0;
    for (const cv::Mat& f : frames) published += static_cast<int>(feed(*mode, f).size());
    EXPECT_GT(published, 0);
    EXPECT_EQ(mode->getEntryCount(), 1);
    mode->unboot();
    EXPECT_EQ(mode->getState(), 0);
    EXPECT_EQ(mode->getEntryCount(), 0);
    EXPECT_EQ(QrCodeDetector::getSize(), 0);
    mode->boot();
    EXPECT_EQ(mode->getState(), 0);
    EXPECT_EQ(mode->getCurrentIndex(), 0);
  }
  // Unboot in state 0 changes nothing.
  mode->unboot();
  EXPECT_EQ(mode->getState(), 0);
}

TEST_F(QrCodeLogicTest, TheModeHasNoMapOfItsOwn) {
  auto mode = makeMode();
  EXPECT_EQ(mode->getMap(), nullptr);
  EXPECT_EQ(mode->getMapCount(), 0);
  EXPECT_FALSE(mode->save("/nonexistent/qr.map"));
  EXPECT_FALSE(mode->getSaveStatus());
  EXPECT_EQ(mode->getMapKeyframe(0), nullptr);
}

}  // namespace
}  // namespace orvexAR
