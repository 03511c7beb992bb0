/*
 * Checks the named camera paths that the synthetic sequences are filmed along: their smoothness,
 * length, timing and viewing direction, and the stretch where the lens is covered. Each test gets
 * a path by name and reads its frames by index, mostly comparing poses across frames or with the
 * "orbit" path, which serves as the reference for several others. Only the last test renders, to
 * see what the camera has in view. The expected frame numbers all follow from 30 frames per
 * second.
 */
#include "tests/support/CameraPath.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

#include "tests/support/RoomScene.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {
namespace {

// The angle lies in [0, pi] and has no sign, so turns to either side count alike.
double angleOf(const Eigen::Matrix3d& R) {
  return Eigen::AngleAxisd(R).angle();
}

// Adds a matrix norm to a length, so the sum has no unit and only says how close to equal two
// poses are. It is exactly 0 only if every entry of R and t agrees.
double poseDifference(const ScenePose& a, const ScenePose& b) {
  return (a.R - b.R).norm() + (a.t - b.t).norm();
}

struct Motion {
  double maxTurn = 0;          ///< largest rotation between two frames (rad)
  double maxTurnChange = 0;    ///< largest rotation second difference (rad)
  double maxAcceleration = 0;  ///< largest camera-centre second difference (m)
};

/// Frame-to-frame motion of the visible frames (covered ones are black and
/// may move the camera faster).
Motion motionOf(const CameraPath& path) {
  Motion m;
  const int n = path.frameCount();
  PathFrame a = path.frame(0), b = path.frame(1);
  // Slides a window of three frames a, b, c along the path. A window touching a covered frame is
  // passed over but still shifted, so with frames 60 to 89 covered, scoring resumes at 90, 91, 92
  // and the jump back to the first view is not counted.
  for (int i = 2; i < n; ++i) {
    const PathFrame c = path.frame(i);
    if (a.covered || b.covered || c.covered) {
      a = b;
      b = c;
      continue;
    }
    // R maps world to camera, so b.R * a.R^T is the turn from one frame to the next. At a constant
    // turning rate both steps are equal and step2 * step1^T is the identity, with angle 0.
    const Eigen::Matrix3d step1 = b.pose.R * a.pose.R.transpose();
    const Eigen::Matrix3d step2 = c.pose.R * b.pose.R.transpose();
    m.maxTurn = std::max(m.maxTurn, angleOf(step2));
    m.maxTurnChange = std::max(m.maxTurnChange, angleOf(step2 * step1.transpose()));
    m.maxAcceleration =
        std::max(m.maxAcceleration, (c.pose.centre() - 2.0 * b.pose.centre() + a.pose.centre()).norm());
    a = b;
    b = c;
  }
  return m;
}

// Every path is smooth: bounded second differences of rotation (36 rad/s^2)
// and camera centre (2.7 m/s^2, a brisk hand), no turn above 0.07 rad per
// frame; and the same on every call.
TEST(CameraPath, EveryPathIsSmoothAndDeterministic) {
  for (const std::string& name : CameraPath::pathNames()) {
    const std::optional<CameraPath> path = CameraPath::named(name);
    ASSERT_TRUE(path) << name;
    EXPECT_GT(path->frameCount(), 90) << name;
    const Motion m = motionOf(*path);
    EXPECT_LE(m.maxTurn, 0.07) << name;
    // Per-frame limits are the per-second ones divided by 30 squared: 36 / 900 = 0.04 rad here and
    // 2.7 / 900 = 0.003 m below.
    EXPECT_LT(m.maxTurnChange, 0.04) << name;
    EXPECT_LT(m.maxAcceleration, 0.003) << name;
    const std::optional<CameraPath> again = CameraPath::named(name);
    for (int i : {0, 17, path->frameCount() - 1}) {
      EXPECT_EQ(poseDifference(path->frame(i).pose, again->frame(i).pose), 0.0) << name << " frame " << i;
    }
  }
  EXPECT_FALSE(CameraPath::named("spiral"));
}

TEST(CameraPath, OrbitLongAndShakeKeepTheirPromises) {
  const CameraPath orbit = *CameraPath::named("orbit");
  EXPECT_EQ(orbit.frameCount(), 450);
  // One frame lasts 1000000 / 30 = 33333.3 us, and the fraction is dropped.
  EXPECT_EQ(orbit.frame(1).timestampUs, 33333u);
  double nearest = 10, farthest = 0;
  for (int i = 0; i < orbit.frameCount(); ++i) {
    const ScenePose p = orbit.frame(i).pose;
    const Eigen::Vector3d toCentre = room::tableCentre() - p.centre();
    nearest = std::min(nearest, toCentre.norm());
    farthest = std::max(farthest, toCentre.norm());
    // Row 2 of R is the viewing axis in world coordinates; its dot product with the unit vector to
    // the centre is 1 only when they point the same way.
    EXPECT_NEAR(p.R.row(2).dot(toCentre.normalized()), 1.0, 1e-12);  // looks at the centre
  }
  EXPECT_NEAR(nearest, 1.2, 0.01);
  EXPECT_NEAR(farthest, 1.6, 0.01);

  const CameraPath laps = *CameraPath::named("long");
  EXPECT_EQ(laps.frameCount(), 18000);
  EXPECT_EQ(laps.lapFrames(), 450);
  // Frame 450 * 7 + 12 = 3162 is frame 12 of the eighth lap and must repeat the orbit exactly,
  // without drift from lap to lap.
  EXPECT_EQ(poseDifference(laps.frame(450 * 7 + 12).pose, orbit.frame(12).pose), 0.0);

  // Together with the 0.07 limit of the smoothness test this holds the fastest turn of "shake"
  // between 0.065 and 0.07 rad.
  EXPECT_GT(motionOf(*CameraPath::named("shake")).maxTurn, 0.065);

  const CameraPath pan = *CameraPath::named("pan");
  const CameraPath top = *CameraPath::named("top");
  for (int i = 0; i < pan.frameCount(); i += 10) {
    EXPECT_LT((pan.frame(i).pose.centre() - pan.frame(0).pose.centre()).norm(), 1e-12);
  }
  const ScenePose down = top.frame(0).pose;
  EXPECT_LT((down.centre() - (room::tableCentre() + Eigen::Vector3d(0, 0, 0.8))).norm(), 1e-12);
  // R(2, 2) is the vertical part of the viewing axis, so -1 means looking straight down.
  EXPECT_NEAR(down.R(2, 2), -1.0, 1e-12);
  EXPECT_LT(poseDifference(top.frame(90).pose, orbit.frame(0).pose), 1e-12);
}

// The lens is covered for 1 s; the next frame shows the first view again.
TEST(CameraPath, CoverBlacksOutThenReturnsToTheFirstView) {
  const CameraPath cover = *CameraPath::named("cover");
  int first = -1, count = 0;
  for (int i = 0; i < cover.frameCount(); ++i) {
    if (!cover.frame(i).covered) continue;
    if (first < 0) first = i;
    ++count;
  }
  EXPECT_EQ(first, 60);
  EXPECT_EQ(count, 30);
  // 60 visible frames and 30 covered ones come first, then a full orbit of 450 frames starting at
  // frame 90.
  EXPECT_EQ(cover.frameCount(), 90 + 450);
  EXPECT_LT(poseDifference(cover.frame(90).pose, cover.frame(0).pose), 1e-9);
  EXPECT_LT(poseDifference(cover.frame(59).pose, CameraPath::named("orbit")->frame(59).pose), 1e-12);

  PathOptions options;
  // Covering from 1.0 s for 0.5 s gives frames 30 to 44, as 1.0 * 30 = 30 and 1.5 * 30 = 45; frame
  // 45 is the first visible one.
  options.coverAt = 1.0;
  options.coverSeconds = 0.5;
  const CameraPath walk = *CameraPath::named("walk", options);
  EXPECT_TRUE(walk.frame(30).covered);
  EXPECT_TRUE(walk.frame(44).covered);
  EXPECT_FALSE(walk.frame(45).covered);
  EXPECT_LT(poseDifference(walk.frame(45).pose, walk.frame(0).pose), 1e-9);
}

// "away" starts with the photo in view and ends with it gone.
TEST(CameraPath, AwayLeavesThePhotoBehind) {
  RoomScene scene;
  std::string error;
  ASSERT_TRUE(scene.build("room", testDataDir(), {}, &error)) << error;
  const CameraPath away = *CameraPath::named("away");
  RoomRenderOptions options;
  options.width = 160;
  options.height = 120;
  options.supersampling = 1;
  const int target = scene.surfaceId("target");
  // Comparing the surface ids with the target's gives a mask of the pixels that show the photo.
  // The 2000 asked for below are about a tenth of the 160 x 120 image.
  const cv::Mat first = scene.render(away.frame(0).pose, options).surface == target;
  const cv::Mat last = scene.render(away.frame(away.frameCount() - 1).pose, options).surface == target;
  EXPECT_GT(cv::countNonZero(first), 2000);
  EXPECT_EQ(cv::countNonZero(last), 0);
}

}  // namespace
}  // namespace orvexAR::test
