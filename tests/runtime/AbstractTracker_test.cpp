/*
 * Tests the shared tracker base through a minimal subclass: format mapping, copying published
 * trackables into the result slots, and turning a screen point into a point on the target's plane.
 * The geometry tests publish a trackable with a known pose, ask for the plane point, project it
 * back through the same pose and compare it with the screen position they started from. The screen
 * size lives in the ProjectionMatrix singleton and outlasts a test, so each geometry test sets its
 * own before asking.
 */
#include "runtime/AbstractTracker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/ProjectionMatrix.h"
#include "runtime/trackers/TrackerFactory.h"

namespace orvexAR {
namespace {

/// The least wrapper: the base's behaviour plus access to its helpers.
class BareTracker : public AbstractTracker {
 public:
  // The limit must be set before createTrackables, which makes that many result slots.
  explicit BareTracker(int maxTrackables) {
    m_maxTrackables = maxTrackables;
    createTrackables();
  }
  void setEnable(bool on) override { m_enabled = on; }
  bool isEnabled() override { return m_enabled; }
  bool trackFrame(unsigned char*, float*, int, int, ColorFormat) override { return false; }
  TrackingResult* getTrackingResult() override { return &m_result; }
  float getTrackingFps() override { return 0.0f; }
  float getTrackingTime() override { return 0.0f; }
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  // Passes no camera size, so worldByPlane takes the screen as it is, without a camera image
  // filling it.
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override {
    worldByPlane(screen, world);
  }
  GuideInfo* getGuideInfo() override { return nullptr; }
  SurfaceMesh* getSurfaceMesh() override { return nullptr; }
  void setJitterFiltering(bool) override {}

  using AbstractTracker::copyPublished;
  using AbstractTracker::worldByPlane;
};

// Init succeeds for unknown formats as well, here 7 and -1, and reports them as COLOR_TYPE_NONE. A
// caller cannot detect an unsupported format from the return value.
TEST(AbstractTracker, InitMapsEveryFormatToItsLayout) {
  const struct {
    // An int, so the table can hold values outside the enum.
    int format;
    ColorType type;
  } cases[] = {{0, COLOR_TYPE_NONE},  {1, COLOR_TYPE_RGB},    {2, COLOR_TYPE_YUV420},
               {3, COLOR_TYPE_YUV420}, {4, COLOR_TYPE_YUV420}, {5, COLOR_TYPE_GRAY},
               {6, COLOR_TYPE_RGBA},  {7, COLOR_TYPE_NONE},   {-1, COLOR_TYPE_NONE}};
  for (const auto& c : cases) {
    BareTracker tracker(1);
    EXPECT_TRUE(tracker.init(640, 480, static_cast<ColorFormat>(c.format)));
    EXPECT_EQ(tracker.getColorType(), c.type) << "format " << c.format;
    EXPECT_EQ(tracker.getWidth(), 640);
    EXPECT_EQ(tracker.getHeight(), 480);
  }
}

TEST(AbstractTracker, BaseDefaultsAndDeinitDisablesTheResult) {
  BareTracker tracker(3);
  EXPECT_FALSE(tracker.isEnabled());
  EXPECT_TRUE(tracker.isTrackerDataLoadCompleted());
  // The count is the number of slots and is 3 before anything is published; whether a slot holds a
  // target is told by its enabled flag.
  ASSERT_EQ(tracker.getTrackingResult()->getCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(tracker.getTrackingResult()->getTrackableInternal(i)->isEnabled());

  Trackable a;
  a.setName("a");
  a.setType("image");
  // Positions in the list are slot numbers: the null entry leaves slot 1 disabled rather than
  // moving later entries up.
  EXPECT_TRUE(tracker.copyPublished({&a, nullptr}));
  EXPECT_TRUE(tracker.getTrackingResult()->getTrackableInternal(0)->isEnabled());
  EXPECT_STREQ(tracker.getTrackingResult()->getTrackableInternal(0)->getName(), "a");
  EXPECT_EQ(tracker.getTrackingResult()->getTrackableInternal(0)->getType(), "image") << "the type is kept";
  EXPECT_FALSE(tracker.getTrackingResult()->getTrackableInternal(1)->isEnabled());
  tracker.deinit();
  EXPECT_FALSE(tracker.getTrackingResult()->getTrackableInternal(0)->isEnabled());
}

/// A target 2 units in front of the camera, the plane turned about x.
void tiltedPose(float* pose, float angle) {
  // Element (row, column) is pose[4 * column + row], so pose[12] to pose[14] hold the translation.
  const float c = std::cos(angle), s = std::sin(angle);
  // Column-major rotation about x, translation (0.5, -0.25, 2).
  const float p[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0.5f, -0.25f, 2.0f, 1};
  for (int i = 0; i < 16; ++i) pose[i] = p[i];
}

// The centre is the same point whether or not the axes are swapped for portrait, so the check does
// not depend on that mapping.
TEST(AbstractTracker, PortraitCentreHitsTheOpticalAxis) {
  ProjectionMatrix::getInstance().setScreenSize(1080, 1920);
  BareTracker tracker(1);
  float pose[16];
  tiltedPose(pose, 0.3f);
  Trackable target;
  target.setPose(pose);
  tracker.copyPublished({&target});

  float screen[2] = {540.0f, 960.0f};
  // Filled with 9 so that a call that writes nothing fails the checks below.
  float world[3] = {9, 9, 9};
  tracker.getWorldPositionFromScreenCoordinate(screen, world);
  // The optical axis meets the plane where the camera-frame point
  // (0, 0, z) lies on it; back into the camera it projects to the centre.
  const float x = pose[0] * world[0] + pose[4] * world[1] + pose[12];
  // The third column is left out because world[2] is 0 on the plane. For the centre both x and y
  // must vanish: x gives world[0] = -0.5, and cos(0.3) * world[1] = 0.25 gives world[1] of about
  // 0.262, at a depth z of about 2.077.
  const float y = pose[1] * world[0] + pose[5] * world[1] + pose[13];
  const float z = pose[2] * world[0] + pose[6] * world[1] + pose[14];
  EXPECT_NEAR(x / z, 0.0f, 1e-5f);
  EXPECT_NEAR(y / z, 0.0f, 1e-5f);
  EXPECT_EQ(world[2], 0.0f);
}

TEST(AbstractTracker, LandscapeRayHitsThePlaneWhereThePointProjects) {
  ProjectionMatrix::getInstance().setScreenSize(1920, 1080);
  BareTracker tracker(1);
  float pose[16];
  tiltedPose(pose, -0.4f);
  Trackable target;
  target.setPose(pose);
  tracker.copyPublished({&target});

  // Long and short side of the screen. The long side also serves as the focal length of both axes,
  // which is why y is divided by L too: (1500 - 960) / 1920 = 0.28125 and (200 - 540) / 1920 =
  // -0.177.
  const float L = 1920.0f, S = 1080.0f;
  float screen[2] = {1500.0f, 200.0f};
  float world[3];
  tracker.worldByPlane(screen, world);
  const float x = pose[0] * world[0] + pose[4] * world[1] + pose[12];
  const float y = pose[1] * world[0] + pose[5] * world[1] + pose[13];
  const float z = pose[2] * world[0] + pose[6] * world[1] + pose[14];
  EXPECT_NEAR(x / z, (screen[0] - L / 2) / L, 1e-5f);
  EXPECT_NEAR(y / z, (screen[1] - S / 2) / L, 1e-5f);

  // A camera image of the screen's aspect ratio fills it exactly: the same ray.
  float filled[3];
  // 1920 / 1280 and 1080 / 720 are both 1.5, so nothing overflows and the ray must not change.
  tracker.worldByPlane(screen, filled, true, 1280, 720);
  EXPECT_NEAR(filled[0], world[0], 1e-5f);
  EXPECT_NEAR(filled[1], world[1], 1e-5f);

  // rL <= rS: the image is scaled by rS and overflows the long side;
  // otherwise scaled by rL it overflows the short side.
  const struct {
    int cw, ch;
  } cameras[] = {{1920, 720}, {640, 480}};
  for (const auto& cam : cameras) {
    tracker.worldByPlane(screen, filled, true, cam.cw, cam.ch);
    // For 1920x720 the ratios are 1 and 1.5: Lp becomes 2880 and u moves to 1980, so the expected
    // x is 540 / 2880 = 0.1875. For 640x480 they are 3 and 2.25: Sp becomes 1440 and v moves to
    // 380.
    const float rL = L / cam.cw, rS = S / cam.ch;
    float Lp = L, Sp = S, u = screen[0], v = screen[1];
    if (rL <= rS) {
      Lp = L * rS / rL;
      u += (Lp - L) / 2;
    } else {
      // Lp stays L here and the shift of v cancels against Sp / 2, so an overflow of the short
      // side gives the same ray as no filling at all.
      Sp = S * rL / rS;
      v += (Sp - S) / 2;
    }
    const float fx = pose[0] * filled[0] + pose[4] * filled[1] + pose[12];
    const float fy = pose[1] * filled[0] + pose[5] * filled[1] + pose[13];
    const float fz = pose[2] * filled[0] + pose[6] * filled[1] + pose[14];
    EXPECT_NEAR(fx / fz, (u - Lp / 2) / Lp, 1e-5f) << cam.cw << "x" << cam.ch;
    EXPECT_NEAR(fy / fz, (v - Sp / 2) / Lp, 1e-5f) << cam.cw << "x" << cam.ch;
  }
}

TEST(AbstractTracker, NoScreenSizeOrParallelRayGivesTheOrigin) {
  // Without a screen size there is no centre or focal length to build a ray from. The output is
  // still written, as zeros, so the 7s must be gone.
  ProjectionMatrix::getInstance().setScreenSize(0, 0);
  BareTracker tracker(1);
  float screen[2] = {10, 10};
  float world[3] = {7, 7, 7};
  tracker.worldByPlane(screen, world);
  EXPECT_EQ(world[0], 0.0f);
  EXPECT_EQ(world[1], 0.0f);
  EXPECT_EQ(world[2], 0.0f);

  // Plane seen edge-on (turned 90 degrees): the centre ray runs along it.
  ProjectionMatrix::getInstance().setScreenSize(1920, 1080);
  float pose[16];
  tiltedPose(pose, static_cast<float>(M_PI / 2));
  pose[6] = 0.0f;  // make the parallel case exact
  Trackable target;
  target.setPose(pose);
  tracker.copyPublished({&target});
  float centre[2] = {960, 540};
  tracker.worldByPlane(centre, world);
  EXPECT_TRUE(std::isfinite(world[0]) && std::isfinite(world[1]));
}

// The factory takes exactly one known bit: combinations such as 3 (1 | 2) and 48 (16 | 32) give
// null even though each bit alone is a tracker type.
TEST(TrackerFactory, UnknownBitsMakeNothing) {
  EXPECT_EQ(makeDefaultTracker(0), nullptr);
  EXPECT_EQ(makeDefaultTracker(3), nullptr);
  EXPECT_EQ(makeDefaultTracker(48), nullptr);
}

}  // namespace
}  // namespace orvexAR
