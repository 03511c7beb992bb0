/*
 * Exercises a calibration object for two-eyed wearable displays, from activation by model name to
 * solving an eye's projection. Order matters: init must accept a model before setSurfaceSize or
 * loadDefaultProfile takes effect, while readProfile works without it. Eyes are indexed 0 to 1 and
 * alignment steps 0 to 2. The solver test works backwards: it picks an eye pose and focal length,
 * synthesises the three tracked poses they imply, and expects the same values back.
 */
#include "runtime/WearableCalibrationImpl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace orvexAR {
namespace {

std::string tempPath(const char* name) {
  return testing::TempDir() + "/" + name + std::to_string(::getpid());
}

TEST(WearableCalibration, ActivationAndSurfaceLayout) {
  WearableCalibrationImpl wc;
  EXPECT_FALSE(wc.isActivated());
  EXPECT_EQ(wc.getDeviceName(), "_null_");

  // A rejected name is still stored, so getDeviceName alone does not tell whether the object is
  // active.
  EXPECT_FALSE(wc.init("unknown"));
  EXPECT_EQ(wc.getDeviceName(), "unknown");
  wc.setSurfaceSize(1920, 1080);
  EXPECT_EQ(wc.getSurfaceWidth(), 0);  // not activated: no effect

  ASSERT_TRUE(wc.init("R7-W"));
  wc.setSurfaceSize(1920, 1080);
  EXPECT_EQ(wc.getSurfaceWidth(), 1280);
  const float* v0 = wc.getViewport(0);
  const float* v1 = wc.getViewport(1);
  // Each eye gets the full reported width, so viewport 1 starts at 1280 and the pair spans 2560 on
  // a 1920 surface.
  EXPECT_EQ(std::vector<float>(v0, v0 + 4), (std::vector<float>{0, 0, 1280, 1080}));
  EXPECT_EQ(std::vector<float>(v1, v1 + 4), (std::vector<float>{1280, 0, 1280, 1080}));
  EXPECT_FLOAT_EQ(wc.getScreenCoordinate()[0], 1.0f / 640);
  EXPECT_FLOAT_EQ(wc.getScreenCoordinate()[5], 1.0f / 540);

  ASSERT_TRUE(wc.init("embt2"));
  // The odd width separates two ways of halving: viewports get exactly 960.5, while the coordinate
  // scale uses the integer 1921 / 2 = 960, giving 1 / 960.
  wc.setSurfaceSize(1921, 720);
  EXPECT_FLOAT_EQ(wc.getViewport(0)[2], 960.5f);
  EXPECT_FLOAT_EQ(wc.getViewport(1)[0], 960.5f);
  EXPECT_FLOAT_EQ(wc.getScreenCoordinate()[0], 2.0f / 1920);  // half width 960

  for (const char* model : {"EMBT3C", "EMBT3S", "Full Android on ESPRESSO5430"})
    EXPECT_TRUE(wc.init(model)) << model;
  EXPECT_FALSE(wc.init("embt3c"));  // case-sensitive

  wc.deinit();
  EXPECT_FALSE(wc.isActivated());
  EXPECT_EQ(wc.getDeviceName(), "_null_");
  EXPECT_EQ(wc.getViewport(1)[2], 0.0f);
}

TEST(WearableCalibration, TargetsAndIndexChecks) {
  WearableCalibrationImpl wc;
  wc.init("embt2");
  wc.setSurfaceSize(1280, 720);
  float s[3], p[3];
  ASSERT_TRUE(wc.getTargetGLScale(0, s));
  // Both axes scale by the surface width, not the height: 0.25 x 1280 / 0.325 is about 984.6 and
  // 0.175 x 1280 / 0.325 about 689.2.
  EXPECT_NEAR(s[0], 0.25f * 1280 / 0.325f, 1e-3);
  EXPECT_NEAR(s[1], 0.175f * 1280 / 0.325f, 1e-3);
  EXPECT_EQ(s[2], 1.0f);
  ASSERT_TRUE(wc.getTargetGLPosition(2, p));
  EXPECT_NEAR(p[0], -0.3f, 1e-6);
  EXPECT_NEAR(p[1], 0.2142857f, 1e-6);
  EXPECT_EQ(p[2], 0.5f);
  float x, y, z;
  ASSERT_TRUE(wc.getDistancePos(1, x, y, z));
  EXPECT_EQ(x, 0.05f);
  EXPECT_EQ(z, 0.4f);

  // Indices outside their ranges are refused, never read out of bounds.
  EXPECT_FALSE(wc.getDistancePos(3, x, y, z));
  EXPECT_FALSE(wc.getDistancePos(-1, x, y, z));
  EXPECT_FALSE(wc.getTargetGLScale(3, s));
  EXPECT_FALSE(wc.getTargetGLPosition(-1, p));
  EXPECT_EQ(wc.getProjectionMatrix(2), nullptr);
  EXPECT_EQ(wc.getViewport(-1), nullptr);
  EXPECT_EQ(wc.getRt4x4(5), nullptr);
  EXPECT_EQ(wc.getK3x3(2), nullptr);
  const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(wc.setCameraToEyePose(2, 0, pose));
  EXPECT_FALSE(wc.setCameraToEyePose(0, 3, pose));
  EXPECT_FALSE(wc.setCameraToEyePose(0, 0, nullptr));
}

TEST(WearableCalibration, BuiltInProfiles) {
  WearableCalibrationImpl wc;
  wc.loadDefaultProfile("embt2");  // not activated: nothing
  EXPECT_EQ(wc.getProjectionMatrix(0)[0], 0.0f);
  wc.init("EMBT3C");
  wc.loadDefaultProfile("EMBT3C");
  EXPECT_FLOAT_EQ(wc.getProjectionMatrix(0)[0], 6.495084f);
  EXPECT_FLOAT_EQ(wc.getProjectionMatrix(1)[15], 0.049769f);
  testing::internal::CaptureStdout();
  // This model passes init but has no built-in profile, so the call prints a message and leaves
  // the loaded matrices alone.
  wc.loadDefaultProfile("Full Android on ESPRESSO5430");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OrvexAR-Native: Device is not supported!\n");
  EXPECT_FLOAT_EQ(wc.getProjectionMatrix(0)[0], 6.495084f);  // kept
}

TEST(WearableCalibration, ProfileFileRoundTripAndBadFiles) {
  const std::string path = tempPath("profile");
  WearableCalibrationImpl a;
  a.init("R7-W");
  a.loadDefaultProfile("R7-W");
  ASSERT_TRUE(a.writeProfile(path.c_str()));
  std::ifstream sized(path, std::ios::binary | std::ios::ate);
  EXPECT_EQ(static_cast<int>(sized.tellg()), WearableCalibrationImpl::PROFILE_BYTES);

  WearableCalibrationImpl b;  // reading works without activation
  ASSERT_TRUE(b.readProfile(path.c_str()));
  EXPECT_EQ(b.getDeviceName(), "R7-W");
  for (int e = 0; e < 2; ++e)
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(b.getProjectionMatrix(e)[i], a.getProjectionMatrix(e)[i]);

  // A short file is refused and changes nothing.
  const std::string shortPath = tempPath("short");
  {
    std::ofstream out(shortPath, std::ios::binary);
    out << std::string(100, 'x');
  }
  WearableCalibrationImpl c;
  c.init("embt2");
  c.loadDefaultProfile("embt2");
  EXPECT_FALSE(c.readProfile(shortPath.c_str()));
  EXPECT_EQ(c.getDeviceName(), "embt2");
  EXPECT_FLOAT_EQ(c.getProjectionMatrix(0)[0], 4.579644f);
  EXPECT_FALSE(c.readProfile((path + ".missing").c_str()));
  EXPECT_FALSE(c.writeProfile("/nonexistent-dir/profile"));

  // A longer file: its first 160 bytes are the profile.
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "trailing bytes";
  }
  EXPECT_TRUE(c.readProfile(path.c_str()));
  EXPECT_EQ(c.getDeviceName(), "R7-W");

  // A name of 32 bytes or more is kept as its first 32 bytes.
  unsigned char block[WearableCalibrationImpl::PROFILE_BYTES] = {};
  const std::string longName(40, 'n');
  // The name takes the first 32 of the 160 bytes, leaving 128, the size of two 4 x 4 float
  // matrices. Filling all 32 leaves no room for a terminator, so the field's length must bound the
  // name.
  std::memcpy(block, longName.data(), 32);
  EXPECT_TRUE(c.setProfile(block));
  EXPECT_EQ(c.getDeviceName(), longName.substr(0, 32));
  ASSERT_TRUE(c.writeProfile(path.c_str()));
  WearableCalibrationImpl d;
  ASSERT_TRUE(d.readProfile(path.c_str()));
  EXPECT_EQ(d.getDeviceName(), longName.substr(0, 32));
  std::remove(path.c_str());
  std::remove(shortPath.c_str());
}

// Alignments made by a known eye: the eye sees the real target where the
// virtual one is drawn. With focal length f (both axes) and the principal
// point at the surface centre, the real target sits at (tx, ty, tz f / W) in
// the eye's frame; the tracker reports it through the camera-from-eye pose.
struct EyeCase {
  const char* name;
  float focalScale;    // f / W
  Eigen::Vector3f rvec, t;  // true eye-from-camera pose
};

TEST(WearableCalibration, SolveRecoversAKnownEye) {
  const int W = 1280, H = 720;
  const EyeCase cases[] = {
      {"aligned", 1.0f, {0, 0, 0}, {0, 0, 0}},
      {"offset eye", 1.2f, {0.02f, -0.03f, 0.01f}, {0.03f, -0.01f, 0.005f}},
      {"rotated eye", 0.9f, {-0.05f, 0.04f, 0.02f}, {-0.032f, 0.004f, 0.01f}},
  };
  for (const EyeCase& ec : cases) {
    WearableCalibrationImpl wc;
    wc.init("embt2");
    wc.setSurfaceSize(W, H);
    const SE3 eyeFromCamera = SE3::exp((Eigen::VectorXf(6) << ec.rvec, ec.t).finished());
    const SE3 cameraFromEye = eyeFromCamera.inverse();
    for (int step = 0; step < 3; ++step) {
      float tx, ty, tz;
      wc.getDistancePos(step, tx, ty, tz);
      // Scaling the depth by f / W makes the focal length cancel. Step 1 has tx = 0.05 and tz =
      // 0.4, drawn 1280 x 0.05 / 0.4 = 160 pixels from the centre; an eye with f = 1.2 x 1280 =
      // 1536 sees the real target at depth 0.48, and 1536 x 0.05 / 0.48 is again 160.
      const SE3 eyeFromTarget(SO3(), Eigen::Vector3f(tx, ty, tz * ec.focalScale));
      // The product is the target's pose in the camera's frame, and Eigen's default storage hands
      // it over column by column.
      const Eigen::Matrix4f M = (cameraFromEye * eyeFromTarget).getMatrix();
      ASSERT_TRUE(wc.setCameraToEyePose(1, step, M.data()));
    }
    const float* K = wc.getK3x3(1);
    EXPECT_NEAR(K[0], ec.focalScale * W, 0.5f) << ec.name;
    EXPECT_NEAR(K[4], ec.focalScale * W, 0.5f) << ec.name;
    // K is laid out by rows, with the principal point at 2 and 5, whereas Rt below is compared
    // with Eigen's column-major data.
    EXPECT_FLOAT_EQ(K[2], W / 2.0f);
    EXPECT_FLOAT_EQ(K[5], H / 2.0f);
    const float* E = wc.getRt4x4(1);
    const Eigen::Matrix4f truth = eyeFromCamera.getMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(E[i], truth.data()[i], 2e-3f) << ec.name << " " << i;
    // The GL projection maps the camera-frame corner to the drawn pixel.
    const float* G = wc.getProjectionMatrix(1);
    // This is row 0 of the GL projection times column 0 of Rt, where E[0] and E[2] are R00 and
    // R20. With K[2] = 640 the second factor is 1 - 1280 / 1280 = 0, so the aligned eye gives 2.
    EXPECT_NEAR(G[0] * 1.0f, 2 * K[0] / W * E[0] + (1 - 2 * K[2] / W) * E[2], 1e-3f);
    EXPECT_EQ(wc.getProjectionMatrix(0)[0], 0.0f);  // the other eye untouched
  }
}

TEST(WearableCalibration, StepTwoOnAFreshInstanceUsesIdentityPoses) {
  WearableCalibrationImpl wc;
  wc.init("embt2");
  wc.setSurfaceSize(1280, 720);
  // Element 14 is the z translation in column-major order. Steps 0 and 1 are never supplied, so no
  // accuracy is expected, only a result without NaN.
  const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.5f, 1};
  EXPECT_TRUE(wc.setCameraToEyePose(0, 2, pose));  // degenerate: must not crash
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(std::isnan(wc.getProjectionMatrix(0)[i]));
}

}  // namespace
}  // namespace orvexAR
