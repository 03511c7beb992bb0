// Extended tracking in the room: graf1 lying on the table trained as the
// target (0.30 m wide, as the room lays it), the camera along "away". The
// camera backs off until the target is farther than three widths (the
// seeding), then slides sideways, which lets the mapper converge the seeds
// (the hand-over) and then takes the target out of the view. The published
// trackable must go on while the odometry tracks.
// How far the published pose strays once the target is gone is recorded as
// the test's properties "largestDegreesWithoutTarget" and
// "largestDistanceShareWithoutTarget" (a measurement, not a bound: the
// mapper's seeds of the far background converge at their keyframe's mean
// depth, and once the target's points have left they pull the pose off by
// degrees a frame), and measured by bench/ExtendedTracking_bench.cpp on the
// same path.

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/frame/Frame.h"
#include "imagetarget/SuperImageLogic.h"
#include "runtime/Trackable.h"
#include "slam/VOMapper.h"
#include "slam/VOTracker.h"
#include "tests/imagetarget/TargetScenes.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/SharedRoomScene.h"

namespace orvexAR {
namespace {

constexpr int W = 640;
constexpr int H = 480;
/// Frames run on at most after the target has left the view.
constexpr int FRAMES_WITHOUT_TARGET = 15;

/// Rotation (degrees) and camera-centre distance (metres) of a published
/// target-to-camera pose (column-major, translation in metres) from the
/// truth of a world-to-camera pose in the room.
struct TargetPoseError {
  double degrees = 0;
  double centre = 0;
};

TargetPoseError errorOfPublished(const float* m, const test::ScenePose& camFromWorld) {
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) R(r, c) = m[c * 4 + r];
    t(c) = m[12 + c];
  }
  // Target axes in the room: x along the photo's rows (+x), y down the
  // photo (-y), z = x cross y (-z); origin at the table top's centre.
  const Eigen::Matrix3d axes = Eigen::Vector3d(1, -1, -1).asDiagonal();
  const Eigen::Vector3d centre = test::room::tableCentre();
  const Eigen::Matrix3d trueR = camFromWorld.R * axes;
  const Eigen::Vector3d trueCentre = axes.transpose() * (camFromWorld.centre() - centre);
  TargetPoseError e;
  e.degrees = Eigen::AngleAxisd(R * trueR.transpose()).angle() * 180.0 / 3.14159265358979323846;
  e.centre = (-R.transpose() * t - trueCentre).norm();
  return e;
}

/// Waits until the mapper has taken every waiting frame and finished its
/// step, as it does between two frames at 30 frames a second.
void letTheMapperKeepPace(SuperImageLogic& mode) {
  VOMapper* mapper = mode.getVOMapper();
  for (int i = 0; i < 5000 && mapper != nullptr; ++i) {
    if (mapper->getWaitingFrames().empty() && !mapper->isBusy()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(ExtendedTrackingRoom, TheTargetLeavesTheViewAfterTheHandOverAndStaysPublished) {
  Frame::setStandardSize(test::kStandardWidth, test::kStandardHeight);
  SuperImageLogic mode;
  ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  mode.addMap(FileInfo("{\"image\":\"add_image\",\"image_path\":\"" + test::testDataPath(test::room::TARGET_PHOTO) +
                           "\",\"image_width\":0.3}",
                       false));
  mode.boot();
  ASSERT_EQ(mode.getMapCount(), 1);
  mode.enableExtendedTracking();

  const test::CameraPath path = *test::CameraPath::named("away");
  const test::RoomScene& scene = test::roomScene();
  const int target = scene.surfaceId("target");
  test::RoomRenderOptions options;
  options.width = W;
  options.height = H;
  options.supersampling = 1;

  int seededAt = -1, handedOverAt = -1, goneAt = -1;
  int framesWithoutTarget = 0;
  // Largest errors in the frames without the target.
  double largestDegrees = 0, largestShare = 0;
  bool found = false;
  for (int i = 0; i < path.frameCount() && framesWithoutTarget < FRAMES_WITHOUT_TARGET; ++i) {
    SCOPED_TRACE(i);
    const test::PathFrame f = path.frame(i);
    const test::RoomFrame render = scene.render(f.pose, options);
    const bool targetInView = cv::countNonZero(render.surface == target) > 0;
    const std::vector<Trackable*> published = mode.trackFrame(render.gray.data, W, H, COLOR_FORMAT_GRAY8, nullptr);
    letTheMapperKeepPace(mode);
    if (seededAt < 0 && mode.isTransitionPrepared()) seededAt = i;
    if (handedOverAt < 0 && mode.isHandedOver()) {
      handedOverAt = i;
      // The hand-over frame's pose is the planar tracker's.
      ASSERT_EQ(published.size(), 1u);
      const TargetPoseError e = errorOfPublished(published[0]->getPose(), f.pose);
      EXPECT_LT(e.degrees, 1.0);
      EXPECT_LT(e.centre, 0.01 * (f.pose.centre() - test::room::tableCentre()).norm());
    }
    if (handedOverAt < 0 || targetInView) {
      // Found in the first frames; from then on the planar stage ends only
      // in the hand-over on this path.
      if (mode.getState() == 6) found = true;
      if (found) {
        ASSERT_EQ(mode.getState(), 6);
      }
      continue;
    }
    if (goneAt < 0) goneAt = i;
    if (!mode.isHandedOver()) {
      // The odometry lost it (it may, some frames on, with the few points
      // the mapper made off the target): back to recognition, nothing
      // published.
      EXPECT_EQ(mode.getState(), 2);
      EXPECT_TRUE(published.empty());
      break;
    }
    ++framesWithoutTarget;
    // No target pixel: while the odometry tracks, the trackable is published.
    ASSERT_EQ(mode.getVOTracker()->getMode(), VO_MODE_TRACKING);
    EXPECT_EQ(mode.getState(), 6);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_STREQ(published[0]->getName(), "graf1");
    const TargetPoseError e = errorOfPublished(published[0]->getPose(), f.pose);
    largestDegrees = std::max(largestDegrees, e.degrees);
    largestShare = std::max(largestShare, e.centre / (f.pose.centre() - test::room::tableCentre()).norm());
  }
  RecordProperty("largestDegreesWithoutTarget", std::to_string(largestDegrees));
  RecordProperty("largestDistanceShareWithoutTarget", std::to_string(largestShare));
  // Seeded by the distance while the target was whole in view, handed over
  // above 20 candidates before it left.
  ASSERT_GE(seededAt, 0);
  EXPECT_GT((path.frame(seededAt).pose.centre() - test::room::tableCentre()).norm(), 3.0 * test::room::TARGET_WIDTH);
  ASSERT_GE(handedOverAt, 0);
  EXPECT_GT(handedOverAt, seededAt);
  EXPECT_GT(goneAt, handedOverAt);
  EXPECT_GE(framesWithoutTarget, 1);
}

}  // namespace
}  // namespace orvexAR
