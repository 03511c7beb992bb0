#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/frame/Frame.h"
#include "imagetarget/Map.h"
#include "imagetarget/MultiTracker.h"
#include "tests/support/PlanarTargetBoard.h"

namespace orvexAR {
namespace {

using test::View;

/// Three photos on the plane, two above and one below, each trained into its
/// own map.
class MultiTrackerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Frame::setStandardSize(test::kFrameWidth, test::kFrameHeight);
    std::vector<cv::Mat> photos;
    for (const char* name : {"graf1.png", "starry_night.jpg", "building.jpg"}) photos.push_back(test::photo640(name));
    board_ = new test::Board(test::makeBoard(photos, 2));
    for (const cv::Mat& p : photos) maps_.push_back(test::trainMap(p).release());
  }
  static void TearDownTestSuite() {
    for (Map* m : maps_) delete m;
    maps_.clear();
    delete board_;
    board_ = nullptr;
  }
  void SetUp() override {
    Frame::setStandardSize(test::kFrameWidth, test::kFrameHeight);
    for (Map* m : maps_) ASSERT_NE(m, nullptr);
    renderer_ = std::make_unique<test::PlaneRenderer>(board_->image, board_->widthWorld());
  }

  cv::Mat render(const View& v) const {
    test::RenderOptions options;
    options.noiseSigma = 1.0;
    return renderer_->render(test::renderIntrinsics(), v.R, v.t, test::kFrameWidth, test::kFrameHeight, options);
  }
  /// An entry for target i at the true pose of view v.
  SingleData* entry(int i, const View& v, bool first) const {
    auto* e = new SingleData();
    e->map = maps_[size_t(i)];
    test::setUpCamera(e->camera);
    e->camera.setPose(test::mapPose(v, board_->centres[size_t(i)]));
    e->firstTime = first;
    e->successCount = first ? 1 : 0;
    return e;
  }
  int targetOf(const SingleData* e) const {
    for (size_t i = 0; i < maps_.size(); ++i)
      if (maps_[i] == e->map) return int(i);
    return -1;
  }
  /// Checks every entry's pose against view v.
  void expectPoses(const View& v, const std::string& what) const {
    for (SingleData* e : tracker_.getTrackingSet()) {
      const SE3 expected = test::mapPose(v, board_->centres[size_t(targetOf(e))]);
      EXPECT_LT(test::rotationErrorDegrees(e->camera.getPose(), expected), 1.0) << what;
      EXPECT_LT(test::translationErrorRatio(e->camera.getPose(), expected), 0.01) << what;
    }
  }

  static test::Board* board_;
  static std::vector<Map*> maps_;
  std::unique_ptr<test::PlaneRenderer> renderer_;
  MultiTracker tracker_;
  test::FrameRing ring_;
};

test::Board* MultiTrackerTest::board_ = nullptr;
std::vector<Map*> MultiTrackerTest::maps_;

/// A view from distance d of the board point `at`, shifted sideways by dx
/// and turned by `roll`.
View boardView(const cv::Vec3d& at, double dx, double d, double roll = 0.0) {
  return test::viewFrom(at + cv::Vec3d(dx, 0.3 * dx, -d), at + cv::Vec3d(0.8 * dx, 0, 0), roll);
}

TEST_F(MultiTrackerTest, TracksTwoAndThreeTargetsInOneSequence) {
  // The two upper targets from 1.4 away; the third, below them, joins when
  // the camera has moved down and backed off far enough to see all three.
  const cv::Vec3d top = 0.5 * (board_->centres[0] + board_->centres[1]);
  const cv::Vec3d all = (board_->centres[0] + board_->centres[1] + board_->centres[2]) / 3.0;
  View v = boardView(top, 0.0, 1.4);
  Frame* frame = ring_.next(render(v), 0);
  tracker_.addTrackingData(entry(0, v, true));
  tracker_.addTrackingData(entry(1, v, false));
  tracker_.setPrevFrame(frame);
  tracker_.setMode(MT_TRACKER_MODE_TRACKING);
  int id = 1;
  for (int i = 1; i <= 12; ++i, ++id) {
    v = boardView(top, 0.01 * i, 1.4, 0.01 * i);
    ASSERT_EQ(tracker_.process(ring_.next(render(v), id)), MT_TRACKER_MODE_TRACKING) << "two, frame " << i;
    ASSERT_EQ(tracker_.getTrackingSet().size(), 2u) << "two, frame " << i;
    expectPoses(v, "two, frame " + std::to_string(i));
  }
  for (int i = 1; i <= 30; ++i, ++id) {
    const double s = i / 30.0;
    v = boardView(top + s * (all - top), 0.12 * (1 - s), 1.4 + 0.6 * s, 0.12 * (1 - s));
    ASSERT_EQ(tracker_.process(ring_.next(render(v), id)), MT_TRACKER_MODE_TRACKING) << "moving " << i;
  }
  ASSERT_EQ(tracker_.getTrackingSet().size(), 2u);
  tracker_.addTrackingData(entry(2, v, false));
  for (int i = 1; i <= 12; ++i, ++id) {
    v = boardView(all, -0.01 * i, 2.0, -0.005 * i);
    ASSERT_EQ(tracker_.process(ring_.next(render(v), id)), MT_TRACKER_MODE_TRACKING) << "three, frame " << i;
    ASSERT_EQ(tracker_.getTrackingSet().size(), 3u) << "three, frame " << i;
    expectPoses(v, "three, frame " + std::to_string(i));
  }
  for (SingleData* e : tracker_.getTrackingSet()) {
    EXPECT_TRUE(e->firstTime);
    EXPECT_GE(e->successCount, 12);
    EXPECT_FALSE(e->measurements.empty());
    EXPECT_LE(e->measurements.size(), 80u);
  }
  EXPECT_EQ(tracker_.getFailureCount(), 0);
  EXPECT_EQ(tracker_.getSuccessiveCount(), id);
}

TEST_F(MultiTrackerTest, LostTargetsLeaveTheSet) {
  View v = boardView(0.5 * (board_->centres[0] + board_->centres[1]), 0.0, 1.4);
  tracker_.addTrackingData(entry(0, v, true));
  tracker_.addTrackingData(entry(1, v, false));
  tracker_.setPrevFrame(ring_.next(render(v), 0));
  tracker_.setMode(MT_TRACKER_MODE_TRACKING);
  ASSERT_EQ(tracker_.process(ring_.next(render(v), 1)), MT_TRACKER_MODE_TRACKING);
  // Cover the right half of the view, where the second target lies: it is
  // dropped, the first stays tracked.
  cv::Mat half = render(v);
  half(cv::Rect(test::kFrameWidth / 2, 0, test::kFrameWidth / 2, test::kFrameHeight)).setTo(cv::Scalar(0));
  ASSERT_EQ(tracker_.process(ring_.next(half, 2)), MT_TRACKER_MODE_TRACKING);
  const std::set<SingleData*> left = tracker_.getTrackingSet();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(targetOf(*left.begin()), 0);
  // Everything covered: the last one goes too.
  cv::Mat black(test::kFrameHeight, test::kFrameWidth, CV_8UC1, cv::Scalar(0));
  EXPECT_EQ(tracker_.process(ring_.next(black, 3)), MT_TRACKER_MODE_LOST);
  EXPECT_TRUE(tracker_.getTrackingSet().empty());
  EXPECT_EQ(tracker_.getFailureCount(), 1);
  // With no target nothing changes.
  const int frames = tracker_.getFrameCount();
  EXPECT_EQ(tracker_.process(ring_.next(render(v), 4)), MT_TRACKER_MODE_LOST);
  EXPECT_EQ(tracker_.getFrameCount(), frames);
  EXPECT_EQ(tracker_.getFailureCount(), 1);
}

TEST_F(MultiTrackerTest, WaitsForTheCallerAfterClear) {
  const View v = boardView(0.5 * (board_->centres[0] + board_->centres[1]), 0.0, 1.4);
  tracker_.addTrackingData(entry(0, v, true));
  tracker_.setMode(MT_TRACKER_MODE_TRACKING);
  ASSERT_EQ(tracker_.process(ring_.next(render(v), 0)), MT_TRACKER_MODE_TRACKING);
  tracker_.clear();
  EXPECT_EQ(tracker_.getMode(), MT_TRACKER_MODE_NONE);
  EXPECT_TRUE(tracker_.getTrackingSet().empty());
  EXPECT_EQ(tracker_.getFrameCount(), 0);
  // A new target is not tracked until the caller sets mode 1; it stays in
  // the set meanwhile.
  tracker_.addTrackingData(entry(1, v, false));
  EXPECT_EQ(tracker_.process(ring_.next(render(v), 1)), MT_TRACKER_MODE_LOST);
  EXPECT_EQ(tracker_.getTrackingSet().size(), 1u);
  tracker_.setMode(MT_TRACKER_MODE_TRACKING);
  EXPECT_EQ(tracker_.process(ring_.next(render(v), 2)), MT_TRACKER_MODE_TRACKING);
  // The entry left in the set at destruction is deleted with the tracker
  // (the leak check of the sanitiser run shows it).
}

}  // namespace
}  // namespace orvexAR
