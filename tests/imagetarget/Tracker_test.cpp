/*
 * Runs the planar tracker on images rendered from known camera views and compares the pose it
 * finds with each view's ground truth. The fixture trains one map for the whole suite, while each
 * test gets its own tracker and camera. A test writes a start pose into the camera, has the
 * tracker verify it or sets the tracking mode, then passes frames to process and reads the pose
 * back from that same camera. Without a successful verify or an explicit mode change, process
 * reports the target as lost.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "imagetarget/Map.h"
#include "imagetarget/Tracker.h"
#include "tests/support/PlanarTargetBoard.h"

namespace orvexAR {
namespace {

using test::View;

class TrackerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Frame::setStandardSize(test::kFrameWidth, test::kFrameHeight);
    photo_ = new cv::Mat(test::photo640("graf1.png"));
    // The fixture takes ownership from the smart pointer, and TearDownTestSuite deletes the map.
    // The tests share it, so flags that one test leaves on its points are visible to the next.
    map_ = test::trainMap(*photo_).release();
  }
  static void TearDownTestSuite() {
    delete map_;
    delete photo_;
    map_ = nullptr;
    photo_ = nullptr;
  }
  void SetUp() override {
    Frame::setStandardSize(test::kFrameWidth, test::kFrameHeight);
    ASSERT_NE(map_, nullptr);
    renderer_ = std::make_unique<test::PlaneRenderer>(*photo_, 1.0);
    test::setUpCamera(camera_);
    // The tracker is given addresses, and its results are read from camera_: a test that sets the
    // pose there also sets where the next search starts.
    tracker_.setMap(map_);
    tracker_.setCamera(&camera_);
  }

  cv::Mat render(const View& v, double blur = 0.0) const {
    test::RenderOptions options;
    options.blurSigma = blur;
    options.noiseSigma = 1.0;
    return renderer_->render(test::renderIntrinsics(), v.R, v.t, test::kFrameWidth, test::kFrameHeight, options);
  }
  SE3 truth(const View& v) const { return test::mapPose(v, centre()); }
  static cv::Vec3d centre() { return {0.5, 0.375, 0.0}; }

  /// Starts tracking at view 0 as localisation would (ground-truth pose,
  /// verify), then tracks views 1 .. frames - 1. Returns the number of frames
  /// tracked before the first loss; checks the pose on each of them.
  int runPath(const std::function<View(int)>& path, int frames, double blur, const std::string& what) {
    return runPath(tracker_, path, frames, blur, what);
  }
  // The tracker must have been given camera_, because the start pose is written there and each
  // result is read from there.
  int runPath(Tracker& tracker, const std::function<View(int)>& path, int frames, double blur,
              const std::string& what) {
    const View first = path(0);
    // Only view 0 gets its true pose. Later frames start from what the tracker left in camera_, so
    // an error in one frame can carry into the next.
    camera_.setPose(truth(first));
    Frame* frame = ring_.next(render(first, blur), 0);
    EXPECT_TRUE(tracker.verify(frame)) << what;
    EXPECT_EQ(tracker.getMode(), TRACKER_MODE_TRACKING) << what;
    for (int i = 1; i < frames; ++i) {
      const View v = path(i);
      frame = ring_.next(render(v, blur), i);
      // A loss at frame 5 returns 5, since frames 0 to 4 held. The pose of the lost frame is not
      // compared.
      if (tracker.process(frame) != TRACKER_MODE_TRACKING) return i;
      const SE3 expected = truth(v);
      EXPECT_LT(test::rotationErrorDegrees(camera_.getPose(), expected), 1.0) << what << " frame " << i;
      EXPECT_LT(test::translationErrorRatio(camera_.getPose(), expected), 0.01) << what << " frame " << i;
      EXPECT_FALSE(frame->getMeasurements().empty());
    }
    return frames;
  }

  static cv::Mat* photo_;
  static Map* map_;
  std::unique_ptr<test::PlaneRenderer> renderer_;
  Camera camera_;
  Tracker tracker_;
  test::FrameRing ring_;
};

cv::Mat* TrackerTest::photo_ = nullptr;
Map* TrackerTest::map_ = nullptr;

TEST_F(TrackerTest, FollowsRenderedPaths) {
  const cv::Vec3d c = centre();
  struct Case {
    std::string what;
    std::function<View(int)> path;
    int frames;
    double blur;
  };
  // With 31 frames the last index is 30, so steps of 2 degrees end at 60. With 25 frames the last
  // exponent is 24 / 24 = 1, so the distance goes from 0.8 to 1.6 or from 1.2 to 0.6.
  const Case cases[] = {
      {"pan", [&](int i) { return test::viewFrom(c + cv::Vec3d(-0.15 + 0.01 * i, 0.05, -0.9), c + cv::Vec3d(-0.15 + 0.01 * i, 0.05, 0)); }, 30, 0.0},
      {"roll to 60 degrees", [&](int i) { return test::viewFrom(c + cv::Vec3d(0, 0, -0.9), c, 2.0 * i * M_PI / 180.0); }, 31, 0.0},
      {"tilt to 60 degrees",
       [&](int i) {
         // The eye moves on a circle of radius 0.8 about the centre: at 60 degrees it is 0.69 to
         // the side and 0.4 in front.
         const double a = 2.0 * i * M_PI / 180.0;
         return test::viewFrom(c + cv::Vec3d(0.8 * std::sin(a), 0, -0.8 * std::cos(a)), c);
       },
       31, 0.0},
      {"away to twice the distance", [&](int i) { return test::viewFrom(c + cv::Vec3d(0, 0, -0.8 * std::pow(2.0, i / 24.0)), c); }, 25, 0.0},
      {"closer to half the distance", [&](int i) { return test::viewFrom(c + cv::Vec3d(0, 0, -1.2 * std::pow(0.5, i / 24.0)), c); }, 25, 0.0},
      {"pan blurred", [&](int i) { return test::viewFrom(c + cv::Vec3d(0.01 * i, -0.005 * i, -1.0), c + cv::Vec3d(0.012 * i, 0, 0)); }, 20, 1.5},
  };
  for (const Case& k : cases) {
    // A fresh tracker: the previous path's last frame is no predecessor.
    Tracker tracker;
    tracker.setMap(map_);
    tracker.setCamera(&camera_);
    EXPECT_EQ(runPath(tracker, k.path, k.frames, k.blur, k.what), k.frames) << k.what << ": lost";
  }
}

TEST_F(TrackerTest, ReportsLossWhenTheTargetLeavesTheView) {
  const cv::Vec3d c = centre();
  // Panning sideways by 1.2 cm a frame at 0.8: the target has left the view
  // after 84 frames.
  const auto path = [&](int i) { return test::viewFrom(c + cv::Vec3d(0.012 * i, 0, -0.8), c + cv::Vec3d(0.012 * i, 0, 0)); };
  const int lost = runPath(path, 90, 0.0, "leaving");
  // runPath returns 90 if the target is never lost, so the upper bound catches a tracker that goes
  // on with nothing in view. The lower one catches a loss while the target is still well visible.
  EXPECT_LT(lost, 85);
  EXPECT_GT(lost, 5);
  EXPECT_EQ(tracker_.getMode(), TRACKER_MODE_LOST);
  EXPECT_EQ(tracker_.getSuccessivelyTrackedFrameCount(), 0);
  // Back in full view, the tracker still waits for the caller.
  camera_.setPose(truth(path(0)));
  EXPECT_EQ(tracker_.process(ring_.next(render(path(0)), 99)), TRACKER_MODE_LOST);
  // The pose is not set again here, so the refused frame before must have left camera_ close
  // enough to resume from.
  tracker_.setMode(TRACKER_MODE_TRACKING);
  EXPECT_EQ(tracker_.process(ring_.next(render(path(0)), 100)), TRACKER_MODE_TRACKING);
}

TEST_F(TrackerTest, WaitsForTheCallerAfterClear) {
  const View v = test::viewFrom(centre() + cv::Vec3d(0, 0, -0.9), centre());
  camera_.setPose(truth(v));
  EXPECT_EQ(tracker_.process(ring_.next(render(v), 0)), TRACKER_MODE_LOST);
  tracker_.clear();
  EXPECT_EQ(tracker_.getMode(), TRACKER_MODE_NONE);
  EXPECT_EQ(tracker_.process(ring_.next(render(v), 1)), TRACKER_MODE_LOST);
  // Mode 1 needs a keyframe mapper, which this tracker has not: it fails.
  tracker_.setMode(TRACKER_MODE_RECONSTRUCTING);
  EXPECT_EQ(tracker_.process(ring_.next(render(v), 2)), TRACKER_MODE_LOST);
  tracker_.setMode(TRACKER_MODE_TRACKING);
  EXPECT_EQ(tracker_.process(ring_.next(render(v), 3)), TRACKER_MODE_TRACKING);
  // The first frame processed successfully counts as 1, whereas verify leaves the count of a new
  // tracker at 0.
  EXPECT_EQ(tracker_.getSuccessivelyTrackedFrameCount(), 1);
  // The final pose is separate from the camera pose: it is still the identity although camera_ now
  // holds a tracked view from 0.9 away.
  EXPECT_TRUE(tracker_.getFinalPose().getMatrix().isIdentity());
  Tracker noCamera;
  EXPECT_EQ(noCamera.process(ring_.next(render(v), 4)), TRACKER_MODE_LOST);
}

TEST_F(TrackerTest, SearchesEveryPointOfThePreviousFrame) {
  // The previous frame measured 100 points: all of them are tried, no random
  // one is added (only those get a search level this frame).
  const View v = test::viewFrom(centre() + cv::Vec3d(0, 0, -0.9), centre());
  camera_.setPose(truth(v));
  Frame* previous = ring_.next(render(v), 0);
  ASSERT_GE(map_->getMappoints().size(), 300u);
  for (size_t i = 0; i < 100; ++i) {
    // Indices 0, 3, 6 and so on up to 297 are taken, which is why the map needs at least 300
    // points.
    Mappoint* p = map_->getMappoints()[i * 3];
    previous->addMeasurement(p, Measurement(0, 0, p, previous));
  }
  tracker_.setPrevFrame(previous);
  tracker_.setMode(TRACKER_MODE_TRACKING);
  // The searched flag is stored on the shared map, so marks from earlier tests have to be cleared
  // before this test counts them.
  for (Mappoint* p : map_->getMappoints()) p->searched = false;
  tracker_.process(ring_.next(render(v), 1));
  int searched = 0, outside = 0;
  for (size_t i = 0; i < map_->getMappoints().size(); ++i) {
    if (!map_->getMappoints()[i]->searched) continue;
    ++searched;
    // A point is outside if its index is no multiple of 3, such as 298, or lies past the last
    // measured one, such as 300.
    if (i % 3 != 0 || i >= 300) ++outside;
  }
  EXPECT_GT(searched, 80);
  EXPECT_EQ(outside, 0);
}

TEST_F(TrackerTest, VerificationNeedsThirtyPoints) {
  const View v = test::viewFrom(centre() + cv::Vec3d(0.02, 0.01, -0.9), centre());
  // A pose half a degree and a few pixels off is verified and corrected.
  SE3 start = truth(v);
  start = SE3(SO3::exp(Eigen::Vector3f(0.006f, -0.004f, 0.005f)), Eigen::Vector3f(0.003f, 0.0f, 0.0f)) * start;
  camera_.setPose(start);
  Frame* frame = ring_.next(render(v), 0);
  ASSERT_TRUE(tracker_.verify(frame));
  EXPECT_LT(test::rotationErrorDegrees(camera_.getPose(), truth(v)), 1.0);
  EXPECT_LT(test::translationErrorRatio(camera_.getPose(), truth(v)), 0.01);
  EXPECT_EQ(tracker_.getDrawableFrame(), frame);
  EXPECT_GE(frame->getMeasurements().size(), 30u);
  EXPECT_EQ(tracker_.getSuccessivelyTrackedFrameCount(), 0);

  // A flat frame: nothing is found.
  camera_.setPose(truth(v));
  cv::Mat flat(test::kFrameHeight, test::kFrameWidth, CV_8UC1, cv::Scalar(90));
  EXPECT_FALSE(tracker_.verify(ring_.next(flat, 1)));
  EXPECT_EQ(tracker_.getMode(), TRACKER_MODE_LOST);

  // A crop that keeps only a corner of the target: fewer than 30 points can
  // be found, so the pose is refused even though the ones found fit.
  cv::Mat corner = render(v);
  // The two fills black out the columns from 100 and the rows from 100, leaving the top left 100 x
  // 100 pixels.
  corner(cv::Rect(100, 0, test::kFrameWidth - 100, test::kFrameHeight)).setTo(cv::Scalar(0));
  corner(cv::Rect(0, 100, test::kFrameWidth, test::kFrameHeight - 100)).setTo(cv::Scalar(0));
  EXPECT_FALSE(tracker_.verify(ring_.next(corner, 2)));
}

TEST_F(TrackerTest, StillCameraIsNoticed) {
  const View v = test::viewFrom(centre() + cv::Vec3d(0, 0, -0.9), centre());
  camera_.setPose(truth(v));
  ASSERT_TRUE(tracker_.verify(ring_.next(render(v), 0)));
  test::RenderOptions quiet;  // no noise: the same image twice
  const cv::Mat image = renderer_->render(test::renderIntrinsics(), v.R, v.t, test::kFrameWidth, test::kFrameHeight, quiet);
  ASSERT_EQ(tracker_.process(ring_.next(image, 1)), TRACKER_MODE_TRACKING);
  ASSERT_EQ(tracker_.process(ring_.next(image, 2)), TRACKER_MODE_TRACKING);
  EXPECT_TRUE(tracker_.isStill());
  // A turn of 0.2 degrees a frame is not still.
  const View turned = test::viewFrom(centre() + cv::Vec3d(0, 0, -0.9), centre(), 0.2 * M_PI / 180.0);
  // 0.2 degrees is 0.0035 rad, which moves a pixel 100 away from the image centre by only 0.35, so
  // even motion below one pixel must end the still state.
  ASSERT_EQ(tracker_.process(ring_.next(renderer_->render(test::renderIntrinsics(), turned.R, turned.t,
                                                            test::kFrameWidth, test::kFrameHeight, quiet), 3)),
            TRACKER_MODE_TRACKING);
  EXPECT_FALSE(tracker_.isStill());
}

}  // namespace
}  // namespace orvexAR
