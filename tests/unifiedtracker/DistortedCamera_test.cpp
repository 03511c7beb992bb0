/*
 * Checks a pinhole camera with optional lens distortion: projection, back-projection to unit
 * bearings, the pose Jacobian, and the image and unit-plane bounds. Each result is held against an
 * independent reference, such as OpenCV's projection, a numeric derivative or a value worked out
 * by hand. Tests build their own cameras and seed their own generators, so they share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <random>
#include <vector>

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/SE3d.h"

namespace orvexAR {
namespace {

// The focal lengths differ and the principal point is off centre, so swapping the axes would
// change the result. 321.5 and 238.25 are exact in binary, so widening them to double adds no
// error.
constexpr float kFx = 520.0f;
constexpr float kFy = 515.0f;
constexpr float kCx = 321.5f;
constexpr float kCy = 238.25f;

// Taking the array by reference to five floats makes a coefficient list of another length fail to
// compile. The order is OpenCV's: k1, k2, p1, p2, k3.
DistortedCamera makeCamera(const float (&d)[5], int width = 640, int height = 480) {
  DistortedCamera camera;
  camera.setParameter(width, height, kFx, kFy, kCx, kCy, d);
  return camera;
}

// Pixel of OpenCV's projection of the camera-frame point p (no rotation or
// translation), with the camera's K and coefficients.
Eigen::Vector2d projectWithOpenCv(const DistortedCamera& camera, const float (&d)[5], const Eigen::Vector3d& p) {
  // The intrinsics are read back from the camera, so both projections start from the same doubles
  // and can agree to 1e-9.
  const cv::Mat K = (cv::Mat_<double>(3, 3) << camera.getFx(), 0, camera.getCx(), 0, camera.getFy(), camera.getCy(),
                     0, 0, 1);
  const cv::Mat D = (cv::Mat_<double>(1, 5) << d[0], d[1], d[2], d[3], d[4]);
  const std::vector<cv::Point3d> object{cv::Point3d(p.x(), p.y(), p.z())};
  std::vector<cv::Point2d> image;
  cv::projectPoints(object, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D, image);
  return Eigen::Vector2d(image[0].x, image[0].y);
}

TEST(DistortedCamera, World2camEqualsOpenCvProjection) {
  const float models[][5] = {
      {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {-0.1f, 0.02f, 0.001f, -0.001f, 0.0f},
      {-0.28f, 0.09f, -0.0015f, 0.002f, -0.012f},
      {0.0f, 0.0f, 0.003f, 0.0f, 0.05f},  // tangential only, k3 in use
  };
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> xy(-0.7, 0.7);
  std::uniform_real_distribution<double> depth(0.2, 9.0);
  for (const auto& d : models) {
    const DistortedCamera camera = makeCamera(d);
    for (int i = 0; i < 200; ++i) {
      const double z = depth(rng);
      // Scaling x and y by z keeps x/z and y/z within 0.7 at every depth. At 0.7 the undistorted
      // column is 0.7 * 520 + 321.5 = 685.5, so points somewhat outside the image are compared
      // too.
      const Eigen::Vector3d p(xy(rng) * z, xy(rng) * z, z);
      const Eigen::Vector2d ours = camera.world2cam(p);
      const Eigen::Vector2d reference = projectWithOpenCv(camera, d, p);
      EXPECT_LT((ours - reference).cwiseAbs().maxCoeff(), 1e-9) << p.transpose();
    }
  }
}

TEST(DistortedCamera, Cam2worldInvertsWorld2camOverTheImage) {
  const float d[5] = {-0.1f, 0.02f, 0.001f, -0.001f, 0.0f};
  const DistortedCamera camera = makeCamera(d);
  // Without this check the loop could pass on the plain pinhole path and say nothing about
  // inverting the distortion.
  ASSERT_TRUE(camera.isDistorted());
  double worst = 0.0;
  // Both ends are included, giving 31 x 41 pixels, with the last row and column on the far image
  // edges where distortion is strong.
  for (int v = 0; v <= 480; v += 16) {
    for (int u = 0; u <= 640; u += 16) {
      const Eigen::Vector3d b = camera.cam2world(u, v);
      EXPECT_NEAR(b.norm(), 1.0, 1e-15);
      const Eigen::Vector2d back = camera.world2cam(b);
      worst = std::max(worst, (back - Eigen::Vector2d(u, v)).norm());
    }
  }
  // The distortion polynomial has no general closed-form inverse, so the round trip is held to a
  // thousandth of a pixel, not to rounding.
  EXPECT_LT(worst, 1e-3);
  // The undistorted camera inverts exactly (to rounding).
  const float none[5] = {0, 0, 0, 0, 0};
  const DistortedCamera pinhole = makeCamera(none);
  const Eigen::Vector2d px(17.25, 401.5);
  EXPECT_LT((pinhole.world2cam(pinhole.cam2world(px)) - px).norm(), 1e-10);
}

TEST(DistortedCamera, JacobianIsMinusDerivativeOfProjectionUnderLeftIncrement) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> xy(-1.5, 1.5);
  std::uniform_real_distribution<double> depth(0.5, 6.0);
  // For central differences this step keeps both the truncation error and the rounding error well
  // below the 1e-6 tolerance used below.
  const double h = 1e-6;
  for (int i = 0; i < 50; ++i) {
    const Eigen::Vector3d p(xy(rng), xy(rng), depth(rng));
    Eigen::Matrix<double, 2, 6> J;
    DistortedCamera::jacobian_xyz2uv(p, J);
    for (int k = 0; k < 6; ++k) {
      Vector6d d = Vector6d::Zero();
      d[k] = h;
      // The increment multiplies from the left, so it moves the point in camera coordinates.
      // Perturbing on the right of a pose would give other columns.
      const Eigen::Vector2d plus = DistortedCamera::project2d(SE3d::exp(d) * p);
      const Eigen::Vector2d minus = DistortedCamera::project2d(SE3d::exp(-d) * p);
      // The minus sign is part of the Jacobian's convention: code that uses it must expect the
      // derivative of a negated projection.
      const Eigen::Vector2d numeric = -(plus - minus) / (2.0 * h);
      EXPECT_LT((J.col(k) - numeric).cwiseAbs().maxCoeff(), 1e-6) << "column " << k << " at " << p.transpose();
    }
    double rows[2][6];
    DistortedCamera::jacobian_xyz2uv(p, rows);
    Eigen::Matrix<double, 2, 6> scaled;
    DistortedCamera::frameJac_xyz2uv(p, 520.0, scaled);
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 6; ++c) {
        // Exact comparison is intended: the array overload must give the same bits as the matrix
        // one, and the scaled form exactly 520 times each entry.
        EXPECT_EQ(rows[r][c], J(r, c));
        EXPECT_EQ(scaled(r, c), 520.0 * J(r, c));
      }
    }
  }
}

// A nonzero k3 does not switch distortion on by itself; it is stored, but both directions stay
// pinhole. With a tangential term present, as in the fourth model of the projection test, k3 does
// count.
TEST(DistortedCamera, K3AloneLeavesTheCameraUndistorted) {
  const float d[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.1f};
  const DistortedCamera camera = makeCamera(d);
  EXPECT_FALSE(camera.isDistorted());
  EXPECT_DOUBLE_EQ(camera.getDistortion()[4], double(0.1f));  // kept
  const Eigen::Vector2d m(0.5, -0.4);
  // This overload takes a unit-plane point; the expected pixel is about (581.5, 32.25).
  EXPECT_EQ(camera.world2cam(m), Eigen::Vector2d(kFx * 0.5 + kCx, kFy * -0.4 + kCy));
  const Eigen::Vector3d b = camera.cam2world(600.0, 20.0);
  const Eigen::Vector3d pinhole = Eigen::Vector3d((600.0 - kCx) / kFx, (20.0 - kCy) / kFy, 1.0).normalized();
  EXPECT_LT((b - pinhole).norm(), 1e-15);
}

TEST(DistortedCamera, UnitImageBoundsAreStrict) {
  DistortedCamera camera;
  const float none[5] = {0, 0, 0, 0, 0};
  camera.setParameter(640, 480, 520.0f, 520.0f, 320.0f, 240.0f, none);
  // The bounds come from the image edges 0 and 640, not from the last pixel centre 639: (640 -
  // 320) / 520 is about 0.615.
  EXPECT_DOUBLE_EQ(camera.getUnitMinX(), -320.0 / 520.0);
  EXPECT_DOUBLE_EQ(camera.getUnitMaxX(), 320.0 / 520.0);
  EXPECT_DOUBLE_EQ(camera.getUnitMinY(), -240.0 / 520.0);
  EXPECT_DOUBLE_EQ(camera.getUnitMaxY(), 240.0 / 520.0);
  EXPECT_TRUE(camera.isInUnitImage(Eigen::Vector2d(0.0, 0.0)));
  // Exactly on a bound is outside.
  EXPECT_FALSE(camera.isInUnitImage(Eigen::Vector2d(camera.getUnitMaxX(), 0.0)));
  EXPECT_FALSE(camera.isInUnitImage(Eigen::Vector2d(camera.getUnitMinX(), 0.0)));
  EXPECT_FALSE(camera.isInUnitImage(Eigen::Vector2d(0.0, camera.getUnitMinY())));
  EXPECT_FALSE(camera.isInUnitImage(Eigen::Vector2d(0.0, camera.getUnitMaxY())));
  // The nearest double below the bound is already inside, so the test has no hidden margin.
  EXPECT_TRUE(camera.isInUnitImage(Eigen::Vector2d(std::nextafter(camera.getUnitMaxX(), 0.0), 0.0)));
  // Barrel distortion widens the undistorted extent beyond the pinhole one.
  const float barrel[5] = {-0.2f, 0.0f, 0.0f, 0.0f, 0.0f};
  // Setting parameters again must recompute the bounds. With k1 = -0.2 a point at 0.678 on the x
  // axis lands at 0.678 * (1 - 0.2 * 0.678^2), about 0.615, so the edge pixel looks further out
  // than in the pinhole case.
  camera.setParameter(640, 480, 520.0f, 520.0f, 320.0f, 240.0f, barrel);
  EXPECT_LT(camera.getUnitMinX(), -320.0 / 520.0);
  EXPECT_GT(camera.getUnitMaxY(), 240.0 / 520.0);
}

TEST(DistortedCamera, IsInImageAtTheBorders) {
  DistortedCamera camera;
  const float none[5] = {0, 0, 0, 0, 0};
  camera.setParameter(640, 480, 520.0f, 520.0f, 320.0f, 240.0f, none);
  const int border = 8;
  struct Case {
    int x, y, level;
    bool inside;
  };
  // A pixel is inside when border <= x < (width >> level) - border, and likewise for y. At level 0
  // the last column is 631, at level 1 it is 311. Level -1 and level 31, where the halved width is
  // 0, must give false.
  const Case cases[] = {
      {640 - border - 1, border, 0, true},  {640 - border, border, 0, false}, {border, 480 - border - 1, 0, true},
      {border, 480 - border, 0, false},     {border - 1, 100, 0, false},      {100, border - 1, 0, false},
      {320 - border - 1, border, 1, true},  {320 - border, border, 1, false}, {100, 100, -1, false},
      {10, 10, 31, false},
  };
  for (const Case& c : cases) {
    // Level 0 goes through the call without a level, so that form is covered as well.
    const bool got = c.level == 0 ? camera.isInImage(Eigen::Vector2i(c.x, c.y), border)
                                  : camera.isInImage(Eigen::Vector2i(c.x, c.y), border, c.level);
    EXPECT_EQ(got, c.inside) << c.x << ", " << c.y << " level " << c.level;
  }
  // Level 1 of a 641-pixel-wide camera is 320 wide (integer halving).
  camera.setParameter(641, 481, 520.0f, 520.0f, 320.0f, 240.0f, none);
  EXPECT_TRUE(camera.isInImage(Eigen::Vector2i(319, 239), 0, 1));
  EXPECT_FALSE(camera.isInImage(Eigen::Vector2i(320, 100), 0, 1));
  EXPECT_FALSE(camera.isInImage(Eigen::Vector2i(100, 240), 0, 1));
}

TEST(DistortedCamera, PrincipalPointLooksAlongTheAxis) {
  const float models[][5] = {{0, 0, 0, 0, 0}, {-0.1f, 0.02f, 0.001f, -0.001f, 0.0f}};
  for (const auto& d : models) {
    const DistortedCamera camera = makeCamera(d);
    const Eigen::Vector3d b = camera.cam2world(double(kCx), double(kCy));
    // Radial and tangential terms vanish at the centre, so distortion must not tilt this ray; the
    // tolerance only leaves room for the numeric inverse.
    EXPECT_LT((b - Eigen::Vector3d(0, 0, 1)).norm(), 1e-7);
  }
  // Without distortion the axis is exact.
  const float none[5] = {0, 0, 0, 0, 0};
  EXPECT_EQ(makeCamera(none).cam2world(double(kCx), double(kCy)), Eigen::Vector3d(0, 0, 1));
}

TEST(DistortedCamera, DefaultsAndNullCoefficients) {
  const DistortedCamera fresh;
  EXPECT_EQ(fresh.getWidth(), 0);
  EXPECT_EQ(fresh.getFocalLength(), 0.0);
  // An unset camera has an identity matrix although its focal length reads 0, so the two must not
  // be assumed to agree before setParameter.
  EXPECT_EQ(fresh.getCameraMatrix(), Eigen::Matrix3d::Identity());
  EXPECT_FALSE(fresh.isDistorted());
  DistortedCamera camera;
  // Null coefficients are accepted and mean no distortion.
  camera.setParameter(320, 240, 300.0f, 310.0f, 160.0f, 120.0f, nullptr);
  EXPECT_FALSE(camera.isDistorted());
  Eigen::Matrix3d K;
  K << 300, 0, 160, 0, 310, 120, 0, 0, 1;
  EXPECT_EQ(camera.getCameraMatrix(), K);
  // The single focal length is fx, here 300, not fy or the mean of 305.
  EXPECT_EQ(camera.getFocalLength(), 300.0);
}

}  // namespace
}  // namespace orvexAR
