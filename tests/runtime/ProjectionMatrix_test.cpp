#include "runtime/ProjectionMatrix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

using gl_helper::Mat4;
using gl_helper::Vec4;

constexpr float NEAR = 0.03f;
constexpr float FAR = 5000.0f;
const float DEPTH_10 = (FAR + NEAR) / (FAR - NEAR);
const float DEPTH_14 = -2.0f * FAR * NEAR / (FAR - NEAR);

/// Checks the named entries (relative tolerance) and that every other entry
/// is exactly 0.
void expectEntries(const Mat4& m, const std::map<int, float>& named) {
  for (int i = 0; i < 16; ++i) {
    auto it = named.find(i);
    if (it == named.end()) {
      EXPECT_EQ(m[i], 0.0f) << "entry " << i;
    } else {
      EXPECT_NEAR(m[i], it->second, 1e-5f * std::max(1.0f, std::fabs(it->second)))
          << "entry " << i;
    }
  }
}

/// The projection entries of one case, with the depth entries added.
std::map<int, float> withDepth(std::map<int, float> entries) {
  entries[10] = DEPTH_10;
  entries[11] = 1.0f;
  entries[14] = DEPTH_14;
  return entries;
}

TEST(ProjectionMatrix, FreshStoreAnswersItsInitialValues) {
  ProjectionMatrix pm;
  EXPECT_EQ(pm.getProjectionMatrix(), Mat4());
  EXPECT_FALSE(pm.isCalibrationParameterSet());
  EXPECT_EQ(pm.getScreenOrientation(), SCREEN_ORIENTATION_LANDSCAPE_LEFT);
  EXPECT_EQ(pm.getNearClipPlane(), NEAR);
  EXPECT_EQ(pm.getFarClipPlane(), FAR);
  EXPECT_EQ(pm.getBackgroundPlaneProjectionMatrix(), Mat4::zero());
  EXPECT_EQ(pm.getBackgroundPlaneInfo(), (std::array<float, 5>{-1.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
  // Only one of the two sizes: still the identity.
  pm.setCameraSize(640, 480);
  EXPECT_EQ(pm.getProjectionMatrix(), Mat4());
  EXPECT_EQ(&ProjectionMatrix::getInstance(), &ProjectionMatrix::getInstance());
}

// Plain projection (no calibration): camera size x screen size x
// orientation, entries worked out by hand.
TEST(ProjectionMatrix, PlainProjectionTable) {
  struct Row {
    int cw, ch, sw, sh, orientation;
    std::map<int, float> entries;
  };
  const float k = 640.0f / 360.0f;  // 640 x 480 shown on 16:9: R = 360
  const std::vector<Row> rows = {
      // The image width spans a wide screen; its height overflows.
      {640, 480, 1920, 1080, 3, {{0, 2.0f}, {5, -2.0f * k}}},
      {640, 480, 1920, 1080, 4, {{0, -2.0f}, {5, 2.0f * k}}},
      {640, 480, 1080, 1920, 1, {{1, -2.0f}, {4, -2.0f * k}}},
      {640, 480, 1080, 1920, 2, {{1, 2.0f}, {4, 2.0f * k}}},
      // Same aspect: both axes fit exactly (R = 480).
      {640, 480, 1024, 768, 3, {{0, 2.0f}, {5, -8.0f / 3.0f}}},
      // A 4:3 screen is less elongated than 16:9: the height spans, the
      // width overflows (q = 4/3 < c = 16/9, R = 960).
      {1280, 720, 1024, 768, 3, {{0, 8.0f / 3.0f}, {5, -32.0f / 9.0f}}},
      {1280, 720, 1024, 768, 4, {{0, -8.0f / 3.0f}, {5, 32.0f / 9.0f}}},
      {1280, 720, 768, 1024, 1, {{1, -8.0f / 3.0f}, {4, -32.0f / 9.0f}}},
      {1280, 720, 768, 1024, 2, {{1, 8.0f / 3.0f}, {4, 32.0f / 9.0f}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.cw << "x" << row.ch << " on " << row.sw << "x"
                                    << row.sh << " orientation " << row.orientation);
    ProjectionMatrix pm;
    pm.setScreenOrientation(static_cast<ScreenOrientation>(row.orientation));
    pm.setScreenSize(row.sw, row.sh);
    pm.setCameraSize(row.cw, row.ch);
    expectEntries(pm.getProjectionMatrix(), withDepth(row.entries));
  }
}

// Calibrated projection: calibration x screen x orientation.
TEST(ProjectionMatrix, CalibratedProjectionTable) {
  struct Row {
    int w, h;
    float fx, fy, px, py;
    int sw, sh, orientation;
    std::map<int, float> entries;
  };
  // 640 x 480, f = 500, principal point (300, 200) on a 16:9 screen:
  // R = 360, t = 1, a = 1000/640, b = 1000/360, u = -40/640,
  // v = (2 * (479 - 200) - 480) / 360 = 78/360.
  const float a = 1000.0f / 640.0f, b = 1000.0f / 360.0f, u = -0.0625f, v = 78.0f / 360.0f;
  // 1280 x 720, f = 1000, centred, on 4:3: R = 960, t = (16/9)/(4/3) = 4/3,
  // a2 = 2000 t / 1280, b2 = 2000 t / 960, u2 = 0, v2 = (718 - 720) / 960.
  const float a2 = 2000.0f * (4.0f / 3.0f) / 1280.0f, b2 = 2000.0f * (4.0f / 3.0f) / 960.0f,
              v2 = -2.0f / 960.0f;
  const std::vector<Row> rows = {
      {640, 480, 500, 500, 300, 200, 1920, 1080, 3, {{0, a}, {5, -b}, {8, u}, {9, v}}},
      {640, 480, 500, 500, 300, 200, 1920, 1080, 4, {{0, -a}, {5, b}, {8, -u}, {9, -v}}},
      {640, 480, 500, 500, 300, 200, 1080, 1920, 1, {{1, -a}, {4, -b}, {8, v}, {9, -u}}},
      {640, 480, 500, 500, 300, 200, 1080, 1920, 2, {{1, a}, {4, b}, {8, -v}, {9, u}}},
      {1280, 720, 1000, 1000, 640, 360, 1024, 768, 3, {{0, a2}, {5, -b2}, {9, v2}}},
      {1280, 720, 1000, 1000, 640, 360, 768, 1024, 1, {{1, -a2}, {4, -b2}, {8, v2}}},
      // Outside 1 to 4: the orientation-3 layout with R = H and t = 1.
      {640, 480, 500, 500, 300, 200, 1920, 1080, 0,
       {{0, a}, {5, -1000.0f / 480.0f}, {8, u}, {9, 78.0f / 480.0f}}},
  };
  const float distortion[5] = {0.1f, -0.2f, 0.01f, 0.02f, 0.3f};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.w << "x" << row.h << " on " << row.sw << "x"
                                    << row.sh << " orientation " << row.orientation);
    ProjectionMatrix pm;
    pm.setScreenOrientation(static_cast<ScreenOrientation>(row.orientation));
    pm.setScreenSize(row.sw, row.sh);
    pm.setCameraSize(row.w, row.h);
    pm.setCalibrationParameter(row.w, row.h, row.fx, row.fy, row.px, row.py, distortion);
    ASSERT_TRUE(pm.isCalibrationParameterSet());
    expectEntries(pm.getProjectionMatrix(), withDepth(row.entries));
  }
}

TEST(ProjectionMatrix, PlainEqualsCalibratedWithFocalLengthOfTheWidth) {
  for (int orientation = 1; orientation <= 4; ++orientation) {
    const bool portrait = orientation <= 2;
    ProjectionMatrix plain;
    ProjectionMatrix calibrated;
    for (ProjectionMatrix* pm : {&plain, &calibrated}) {
      pm->setScreenOrientation(static_cast<ScreenOrientation>(orientation));
      pm->setScreenSize(portrait ? 768 : 1024, portrait ? 1024 : 768);
      pm->setCameraSize(1280, 720);
    }
    // px = W/2, py = (H - 1)/2 - ... chosen so that u = v = 0.
    calibrated.setCalibrationParameter(1280, 720, 1280.0f, 1280.0f, 640.0f, 359.0f, nullptr);
    const Mat4 p = plain.getProjectionMatrix();
    const Mat4 c = calibrated.getProjectionMatrix();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(p[i], c[i], 1e-5f) << orientation << ":" << i;
  }
}

TEST(ProjectionMatrix, CalibrationStorageAndItsAbsence) {
  ProjectionMatrix pm;
  pm.setScreenSize(1920, 1080);
  pm.setCameraSize(640, 480);
  const Mat4 plain = pm.getProjectionMatrix();

  const float distortion[5] = {1, 2, 3, 4, 5};
  pm.setCalibrationParameter(640, 480, 500, 510, 320, 240, distortion);
  int w = 0, h = 0;
  float fx = 0, fy = 0, px = 0, py = 0, d[5] = {};
  pm.getCalibrationParameter(w, h, fx, fy, px, py, d);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(fx, 500);
  EXPECT_EQ(fy, 510);
  EXPECT_EQ(px, 320);
  EXPECT_EQ(py, 240);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], distortion[i]);
  EXPECT_NE(pm.getProjectionMatrix(), plain);

  // Width or height 0 counts as no calibration.
  pm.setCalibrationParameter(0, 480, 500, 510, 320, 240, distortion);
  EXPECT_FALSE(pm.isCalibrationParameterSet());
  EXPECT_EQ(pm.getProjectionMatrix(), plain);
  pm.setCalibrationParameter(640, 0, 500, 510, 320, 240, distortion);
  EXPECT_EQ(pm.getProjectionMatrix(), plain);
}

// Calibration before any screen size keeps the previous matrix; the screen
// size, when it comes, brings the calibrated projection.
TEST(ProjectionMatrix, CalibratedProjectionWaitsForTheScreenSize) {
  ProjectionMatrix pm;
  pm.setCalibrationParameter(640, 480, 500, 500, 320, 240, nullptr);
  EXPECT_EQ(pm.getProjectionMatrix(), Mat4::zero());
  pm.setScreenSize(1920, 1080);
  EXPECT_NEAR(pm.getProjectionMatrix()[0], 1000.0f / 640.0f, 1e-6f);
}

TEST(ProjectionMatrix, UnchangedInputsMarkNothingAndNewCalibrationAlwaysDoes) {
  ProjectionMatrix pm;
  pm.setScreenSize(1920, 1080);
  pm.setCameraSize(640, 480);
  pm.setCalibrationParameter(640, 480, 500, 500, 320, 240, nullptr);
  const Mat4 first = pm.getProjectionMatrix();
  // Setting the same values again changes nothing.
  pm.setScreenSize(1920, 1080);
  pm.setCameraSize(640, 480);
  pm.setScreenOrientation(SCREEN_ORIENTATION_LANDSCAPE_LEFT);
  pm.setClippingPlane(NEAR, FAR);
  EXPECT_EQ(pm.getProjectionMatrix(), first);
  // A new calibration of the same size is taken at once.
  pm.setCalibrationParameter(640, 480, 600, 600, 320, 240, nullptr);
  EXPECT_NEAR(pm.getProjectionMatrix()[0], 1200.0f / 640.0f, 1e-6f);
  // New clipping planes change the depth entries.
  pm.setClippingPlane(0.1f, 100.0f);
  const Mat4 m = pm.getProjectionMatrix();
  EXPECT_NEAR(m[10], 100.1f / 99.9f, 1e-6f);
  EXPECT_NEAR(m[14], -20.0f / 99.9f, 1e-6f);
}

/// Clip-space x and y of a model point drawn with `m`.
std::pair<float, float> clipXY(const Mat4& m, float x, float y) {
  const Vec4 p = m * Vec4(x, y, 0.0f, 1.0f);
  return {p[0] / p[3], p[1] / p[3]};
}

// The unit square drawn with the background-plane matrix, for each
// orientation: the axis that fits reaches the screen edge (1), the other
// overflows by the aspect ratio.
TEST(ProjectionMatrix, BackgroundPlaneForEachOrientation) {
  struct Row {
    int cw, ch, sw, sh, orientation;
    float clipX, clipY;  // clip coordinates of the corner (0.5, 0.5)
  };
  const std::vector<Row> rows = {
      {640, 480, 1920, 1080, 3, 1.0f, -4.0f / 3.0f},
      {640, 480, 1920, 1080, 4, -1.0f, 4.0f / 3.0f},
      {640, 480, 1080, 1920, 1, -4.0f / 3.0f, -1.0f},
      {640, 480, 1080, 1920, 2, 4.0f / 3.0f, 1.0f},
      {1280, 720, 1024, 768, 3, 4.0f / 3.0f, -1.0f},
      {1280, 720, 1024, 768, 4, -4.0f / 3.0f, 1.0f},
      {1280, 720, 768, 1024, 1, -1.0f, -4.0f / 3.0f},
      {1280, 720, 768, 1024, 2, 1.0f, 4.0f / 3.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.cw << "x" << row.ch << " on " << row.sw << "x"
                                    << row.sh << " orientation " << row.orientation);
    ProjectionMatrix pm;
    pm.setScreenOrientation(static_cast<ScreenOrientation>(row.orientation));
    pm.setScreenSize(row.sw, row.sh);
    pm.setCameraSize(row.cw, row.ch);
    const Mat4 bg = pm.getBackgroundPlaneProjectionMatrix();
    const auto corner = clipXY(bg, 0.5f, 0.5f);
    EXPECT_NEAR(corner.first, row.clipX, 1e-5f);
    EXPECT_NEAR(corner.second, row.clipY, 1e-5f);
    const auto opposite = clipXY(bg, -0.5f, -0.5f);
    EXPECT_NEAR(opposite.first, -row.clipX, 1e-5f);
    EXPECT_NEAR(opposite.second, -row.clipY, 1e-5f);
    // At 0.9 of the far distance: inside the depth range.
    const Vec4 p = bg * Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(p[3], 0.9f * FAR, 1e-2f);
    EXPECT_GT(p[2] / p[3], -1.0f);
    EXPECT_LT(p[2] / p[3], 1.0f);
  }
}

TEST(ProjectionMatrix, BackgroundPlaneMatrixEntriesAndFlips) {
  ProjectionMatrix pm;
  pm.setScreenSize(1920, 1080);
  pm.setCameraSize(640, 480);
  // A calibration does not enter the background plane.
  pm.setCalibrationParameter(640, 480, 900, 900, 100, 100, nullptr);
  // plain (2, -2*640/360) x translate(0, 0, 4500) x scale(4500, 3375, 0.1)
  const Mat4 bg = pm.getBackgroundPlaneProjectionMatrix();
  expectEntries(bg, {{0, 9000.0f},
                     {5, -2.0f * 640.0f / 360.0f * 3375.0f},
                     {10, 0.1f * DEPTH_10},
                     {11, 0.1f},
                     {14, 4500.0f * DEPTH_10 + DEPTH_14},
                     {15, 4500.0f}});

  EXPECT_TRUE(pm.flipHorizontal(true));
  EXPECT_TRUE(pm.getIsFlipHorizontal());
  auto c = clipXY(pm.getBackgroundPlaneProjectionMatrix(), 0.5f, 0.5f);
  EXPECT_NEAR(c.first, 1.0f, 1e-5f);
  EXPECT_NEAR(c.second, 4.0f / 3.0f, 1e-5f);  // y negated

  EXPECT_TRUE(pm.flipVertical(true));
  EXPECT_TRUE(pm.getIsFlipVertical());
  c = clipXY(pm.getBackgroundPlaneProjectionMatrix(), 0.5f, 0.5f);
  EXPECT_NEAR(c.first, -1.0f, 1e-5f);  // x negated as well
  EXPECT_NEAR(c.second, 4.0f / 3.0f, 1e-5f);

  EXPECT_TRUE(pm.flipHorizontal(false));
  c = clipXY(pm.getBackgroundPlaneProjectionMatrix(), 0.5f, 0.5f);
  EXPECT_NEAR(c.first, -1.0f, 1e-5f);
  EXPECT_NEAR(c.second, -4.0f / 3.0f, 1e-5f);
}

// With the plain projection the covered rectangle is the same for every
// screen and orientation: half the camera image at 0.98 of the far plane.
TEST(ProjectionMatrix, BackgroundPlaneInfoWithThePlainProjection) {
  struct Screen {
    int sw, sh, orientation;
  };
  const std::vector<Screen> screens = {{1920, 1080, 3}, {1920, 1080, 4}, {1080, 1920, 1},
                                       {1080, 1920, 2}, {1024, 768, 3},  {768, 1024, 1}};
  for (const Screen& s : screens) {
    for (const auto& cam : {std::pair<int, int>{640, 480}, std::pair<int, int>{1280, 720}}) {
      SCOPED_TRACE(testing::Message() << cam.first << "x" << cam.second << " on " << s.sw
                                      << "x" << s.sh << " orientation " << s.orientation);
      ProjectionMatrix pm;
      pm.setScreenOrientation(static_cast<ScreenOrientation>(s.orientation));
      pm.setScreenSize(s.sw, s.sh);
      pm.setCameraSize(cam.first, cam.second);
      const float aspect = static_cast<float>(cam.second) / static_cast<float>(cam.first);
      const std::array<float, 5> info = pm.getBackgroundPlaneInfo();
      const float tol = 1e-5f * FAR;
      EXPECT_NEAR(info[0], 0.49f * FAR, tol);
      EXPECT_NEAR(info[1], 0.49f * FAR * aspect, tol);
      EXPECT_NEAR(info[2], -0.49f * FAR, tol);
      EXPECT_NEAR(info[3], -0.49f * FAR * aspect, tol);
      EXPECT_NEAR(info[4], 0.98f * FAR, tol);
    }
  }
}

TEST(ProjectionMatrix, Inverse44) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  for (int trial = 0; trial < 20; ++trial) {
    float m[16];
    for (float& e : m) e = dist(rng);
    for (int i = 0; i < 4; ++i) m[5 * i] += 4.0f;  // well conditioned
    float inv[16];
    ProjectionMatrix::getInverse44f(inv, m);
    const Mat4 product = Mat4(m) * Mat4(inv);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f);
    // In place.
    ProjectionMatrix::getInverse44f(m, m);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], inv[i]);
  }
  // Singular: the zero matrix.
  float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 5, 5, 5};
  float out[16];
  ProjectionMatrix::getInverse44f(out, singular);
  for (float e : out) EXPECT_EQ(e, 0.0f);
}

// Calibration for a size whose rendering projection is singular (zero focal
// lengths) gives an all-zero background-plane information.
TEST(ProjectionMatrix, SingularProjectionGivesZeroBackgroundInfo) {
  ProjectionMatrix pm;
  pm.setScreenSize(1920, 1080);
  pm.setCameraSize(640, 480);
  pm.setCalibrationParameter(640, 480, 0.0f, 0.0f, 320.0f, 240.0f, nullptr);
  EXPECT_EQ(pm.getBackgroundPlaneInfo(), (std::array<float, 5>{0, 0, 0, 0, 0}));
}

// The capture thread sets the camera size and calibration every frame while
// the render thread reads and recomputes: every matrix read is one of the
// complete results, never a mix.
TEST(ProjectionMatrixThreaded, SettersAgainstReaders) {
  ProjectionMatrix pm;
  pm.setScreenSize(1920, 1080);
  pm.setCameraSize(640, 480);
  // The results the readers may see.
  std::vector<Mat4> allowed;
  for (const auto& cam : {std::pair<int, int>{640, 480}, std::pair<int, int>{1280, 720}}) {
    ProjectionMatrix ref;
    ref.setScreenSize(1920, 1080);
    ref.setCameraSize(cam.first, cam.second);
    allowed.push_back(ref.getProjectionMatrix());
    ref.setCalibrationParameter(640, 480, 500, 500, 320, 240, nullptr);
    allowed.push_back(ref.getProjectionMatrix());
  }
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread capture([&] {
    for (int i = 0; !done.load(); ++i) {
      if (i % 2 == 0) {
        pm.setCameraSize(640, 480);
      } else {
        pm.setCameraSize(1280, 720);
      }
      if (i % 3 == 0) pm.setCalibrationParameter(640, 480, 500, 500, 320, 240, nullptr);
      if (i % 5 == 0) pm.setCalibrationParameter(0, 0, 0, 0, 0, 0, nullptr);
      frames.store(i + 1);
    }
  });
  std::thread tracking([&] {
    while (!done.load()) {
      (void)pm.getScreenWidth();
      (void)pm.isCalibrationParameterSet();
      pm.flipHorizontal(false);
    }
  });
  while (frames.load() == 0) std::this_thread::yield();
  int bad = 0;
  for (int reads = 0; reads < 5000; ++reads) {
    const Mat4 m = pm.getProjectionMatrix();
    (void)pm.getBackgroundPlaneProjectionMatrix();
    (void)pm.getBackgroundPlaneInfo();
    bool ok = false;
    for (const Mat4& a : allowed) ok = ok || a == m;
    if (!ok) ++bad;
  }
  done.store(true);
  capture.join();
  tracking.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace orvexAR
