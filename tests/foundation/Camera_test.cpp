/*
 * Checks the pinhole camera from set-up through projection, back-projection and derivatives to the
 * choice of pyramid layer and warp for patch search. Expected values come from hand-worked
 * numbers, OpenCV's projectPoints or central differences, not from the camera's own results. Two
 * kinds of state shape the order of calls: the matrices cached by setPose, which go stale when the
 * intrinsics change, and the static standard size in Frame, which decides how far setParameter
 * halves an image. The search tests share a fixture that turns wanted pixel steps into world
 * points, and the parameter-file tests share a temporary file that is rewritten for each input.
 */
#include "foundation/camera/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"

namespace orvexAR {
namespace {

// Rotates about all three axes and shifts along all three, so a swapped axis, a transposed
// rotation or a dropped translation changes the result.
SE3 somePose() {
  return SE3(SO3::exp(Eigen::Vector3f(0.1f, -0.25f, 0.05f)), Eigen::Vector3f(0.2f, -0.1f, 0.5f));
}

// Sets intrinsics but no pose, so callers that project must call setPose first.
Camera standardCamera() {
  Camera camera;
  camera.setParameter(640, 480);  // 320 x 240, fx = fy = 320
  return camera;
}

TEST(Camera, SetUp) {
  Camera empty;
  EXPECT_EQ(empty.getWidth(), 0);
  EXPECT_TRUE(empty.getK().isIdentity());

  struct Case {
    int w, h;
    int outW, outH;
    float fx, cx, cy;
  };
  // The focal length equals the reduced width on both axes, and the centre is half of each side.
  // 1280 x 720 is halved twice, through 640 x 360 to 320 x 180, giving fx = fy = 320 and a centre
  // of (160, 90).
  const Case cases[] = {
      {640, 480, 320, 240, 320, 160, 120},
      {1280, 720, 320, 180, 320, 160, 90},
      {480, 640, 240, 320, 240, 120, 160},  // portrait halves by the width
  };
  for (const Case& c : cases) {
    Camera camera;
    camera.setParameter(c.w, c.h);
    EXPECT_EQ(camera.getWidth(), c.outW);
    EXPECT_EQ(camera.getHeight(), c.outH);
    float fx, fy, cx, cy;
    camera.getParameter(fx, fy, cx, cy);
    EXPECT_FLOAT_EQ(fx, c.fx);
    EXPECT_FLOAT_EQ(fy, c.fx);
    EXPECT_FLOAT_EQ(cx, c.cx);
    EXPECT_FLOAT_EQ(cy, c.cy);
    EXPECT_FLOAT_EQ(camera.getK()(0, 2), c.cx);
    EXPECT_FLOAT_EQ(camera.getK()(1, 1), c.fx);
  }

  Camera direct;
  // The size is taken as given, without the halving that setParameter applies: the focal length
  // becomes 640 here, where setParameter with the same size gives 320.
  direct.setDirectImageSize(640, 480);
  float fx, fy, cx, cy;
  direct.getParameter(fx, fy, cx, cy);
  EXPECT_EQ(direct.getWidth(), 640);
  EXPECT_EQ(fx, 640.0f);
  EXPECT_EQ(cx, 320.0f);
  EXPECT_EQ(cy, 240.0f);

  Camera copy;
  copy.setPose(somePose());
  copy.setParameter(&direct);
  EXPECT_EQ(copy.getWidth(), 640);
  EXPECT_TRUE(copy.getK().isApprox(direct.getK()));
  EXPECT_FALSE(copy.getPose().getTranslation().isZero());  // the pose is not copied
}

// Where the base is already at or below the standard size (352 x 288, or
// 640 x 480 under the 640 x 480 standard size) the camera keeps the base
// size, as the pyramid's standard layer does.
TEST(Camera, FollowsThePyramidWhereTheOldHalvingDisagreed) {
  Camera small;
  small.setParameter(352, 288);
  EXPECT_EQ(small.getWidth(), 352);
  EXPECT_EQ(small.getHeight(), 288);

  // The standard size is static state that setParameter reads when called. The same 640 x 480
  // input that gives 320 x 240 elsewhere now keeps its size.
  Frame::setStandardSize(640, 480);
  Camera enhanced;
  enhanced.setParameter(640, 480);
  EXPECT_EQ(enhanced.getWidth(), 640);
  EXPECT_EQ(enhanced.getHeight(), 480);
  float fx, fy, cx, cy;
  enhanced.getParameter(fx, fy, cx, cy);
  EXPECT_EQ(fx, 640.0f);
  EXPECT_EQ(cy, 240.0f);
  // Puts back 400 x 300, on which the 320 x 240 expectations of the other tests rest. The checks
  // above are EXPECT and not ASSERT, so a failed one still reaches this line.
  Frame::setStandardSize(400, 300);

  Camera exact;  // 800 x 600 reaches the standard height exactly by halving
  exact.setParameter(800, 600);
  EXPECT_EQ(exact.getWidth(), 400);
  EXPECT_EQ(exact.getHeight(), 300);
}

TEST(Camera, PoseCachesAndComposition) {
  Camera camera = standardCamera();
  const SE3 T = somePose();
  camera.setPose(T);
  const Eigen::Vector3f X(0.3f, 0.2f, 3.0f);
  float u0, v0;
  camera.project(u0, v0, X);
  camera.setParameter(100.0f, 100.0f, 10.0f, 10.0f);  // K R and K t stay stale
  float u1, v1;
  camera.project(u1, v1, X);
  EXPECT_EQ(u0, u1);
  EXPECT_EQ(v0, v1);
  // Setting the same pose again is what rebuilds the cached products with the new intrinsics, so
  // the pixel moves although T has not changed.
  camera.setPose(T);
  camera.project(u1, v1, X);
  EXPECT_NE(u0, u1);

  const SE3 D(SO3::exp(Eigen::Vector3f(0.0f, 0.1f, 0.0f)), Eigen::Vector3f(0.1f, 0, 0));
  camera.setPose(T);
  // The update multiplies from the left: the new pose is D * T, with D acting in camera
  // coordinates after T. T * D would give a different rotation and translation.
  camera.updatePose(D);
  const SE3 expected = D * T;
  EXPECT_TRUE(camera.getPose().getRotation().getMatrix().isApprox(
      expected.getRotation().getMatrix(), 1e-6f));
  EXPECT_TRUE(camera.getPose().getTranslation().isApprox(expected.getTranslation(), 1e-6f));
  // getCenter returns the camera centre in world coordinates, the one point that the
  // world-to-camera pose maps to the origin.
  EXPECT_LT((camera.getPose() * camera.getCenter()).norm(), 1e-5f);

  camera.clear();
  EXPECT_TRUE(camera.getPose().getTranslation().isZero());
}

TEST(Camera, ProjectionMatchesOpenCv) {
  Camera camera;
  camera.setDirectImageSize(640, 480);
  camera.setParameter(512.5f, 498.0f, 321.0f, 236.5f);
  const SE3 T = somePose();
  camera.setPose(T);

  // The fixed seed repeats the same points on each run. With these ranges and this pose the depth
  // in the camera stays above 0.9, so no point comes near the division by zero at the camera
  // plane.
  std::mt19937 engine(5);
  std::uniform_real_distribution<float> xy(-1.5f, 1.5f), z(1.0f, 6.0f);
  std::vector<cv::Point3f> world;
  for (int i = 0; i < 50; ++i) world.emplace_back(xy(engine), xy(engine), z(engine));

  // OpenCV takes rotation as an axis-angle vector, which is what the logarithm of the rotation
  // gives. It also maps world to camera as R X + t, so the pose goes in without being inverted.
  const Eigen::Vector3f w = T.getRotation().log();
  const cv::Mat rvec = (cv::Mat_<double>(3, 1) << w.x(), w.y(), w.z());
  const Eigen::Vector3f t = T.getTranslation();
  const cv::Mat tvec = (cv::Mat_<double>(3, 1) << t.x(), t.y(), t.z());
  const cv::Mat K = (cv::Mat_<double>(3, 3) << 512.5, 0, 321.0, 0, 498.0, 236.5, 0, 0, 1);
  std::vector<cv::Point2f> expected;
  cv::projectPoints(world, rvec, tvec, K, cv::noArray(), expected);

  for (size_t i = 0; i < world.size(); ++i) {
    const Eigen::Vector3f X(world[i].x, world[i].y, world[i].z);
    float u, v;
    camera.project(u, v, X);
    EXPECT_NEAR(u, expected[i].x, 2e-3f) << i;
    EXPECT_NEAR(v, expected[i].y, 2e-3f) << i;
    const Eigen::Vector3f h = camera.project(X);
    EXPECT_NEAR(h.x(), expected[i].x, 2e-3f);
    EXPECT_FLOAT_EQ(h.z(), 1.0f);
    Mappoint m;
    m.position = X;
    // The first argument scales the stored pixel, so 0.5 gives the position in an image of half
    // the size. The camera-space position stored beside it is not scaled.
    camera.project(0.5f, &m);
    EXPECT_NEAR(m.projection.x(), 0.5f * expected[i].x, 1e-3f);
    EXPECT_TRUE(m.cameraPosition.isApprox(T * X, 1e-5f));
    float u2, v2;
    // This form takes the pose as an argument instead of using the one set on the camera.
    camera.project(u2, v2, T, X);
    EXPECT_NEAR(u2, expected[i].x, 2e-3f);
    // The result already includes K: dividing by its z gives a pixel, not a unit-plane coordinate.
    const Eigen::Vector3f p = camera.transform(X);
    EXPECT_NEAR(p.x() / p.z(), expected[i].x, 2e-3f);
  }
}

TEST(Camera, UnprojectAndImageTest) {
  Camera camera = standardCamera();
  float x, y, z;
  camera.unproject(x, y, z, 160.0f, 120.0f);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_EQ(z, 1.0f);
  // The form with two outputs gives the point on the plane z = 1: x = (37 - 160) / 320 = -0.384375
  // and y = (201 - 120) / 320 = 0.253125. The form with three outputs, checked below, gives the
  // same direction scaled to length 1.
  camera.unproject(x, y, 37.0f, 201.0f);
  camera.setPose(SE3());  // K R and K t are set by setPose only
  float u, v;
  camera.project(u, v, Eigen::Vector3f(x, y, 1.0f));
  EXPECT_NEAR(u, 37.0f, 1e-4f);
  EXPECT_NEAR(v, 201.0f, 1e-4f);
  camera.unproject(x, y, z, 37.0f, 201.0f);
  EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 1.0f, 1e-6f);

  const float w = static_cast<float>(camera.getWidth());
  // The bounds act on the nearest pixel. With a width of 320, 319.4 belongs to the last column,
  // 319, and passes, while 319.6 would round to 320 and fails. The last argument is a border in
  // pixels, so x = 5 fails with a border of 6.
  EXPECT_TRUE(camera.isInImage(0.4f, 10.0f, 0));
  EXPECT_TRUE(camera.isInImage(w - 0.6f, 10.0f, 0));
  EXPECT_FALSE(camera.isInImage(w - 0.4f, 10.0f, 0));
  EXPECT_FALSE(camera.isInImage(5.0f, 10.0f, 6));
  // NaN compares false with any bound, and 1e30 does not fit an int, for which a float-to-int
  // conversion is undefined. Both must be refused without relying on a converted value.
  EXPECT_FALSE(camera.isInImage(NAN, 10.0f, 0));
  EXPECT_FALSE(camera.isInImage(1e30f, 10.0f, 0));
  Mappoint m;
  m.projection = {10.0f, 10.0f};
  EXPECT_TRUE(camera.isInImage(&m, 2));
}

// Pixel of the map point under pose exp(d) * T, and with changed position,
// depth or intrinsics, for the finite differences below.
Eigen::Vector2f pixelOf(const Camera& camera, const SE3& pose, const Eigen::Vector3f& X) {
  // Works from the pose argument and the intrinsics alone, bypassing the camera's cached matrices.
  // The finite differences can therefore move the pose without calling setPose, and stay
  // independent of the code under test.
  const Eigen::Vector3f Xc = pose * X;
  float fx, fy, cx, cy;
  camera.getParameter(fx, fy, cx, cy);
  return {fx * Xc.x() / Xc.z() + cx, fy * Xc.y() / Xc.z() + cy};
}

TEST(Camera, UnitPlaneJacobianStraightAhead) {
  float J[2][6];
  Camera::calculateUnitPlaneJacobian(Eigen::Vector3f(0, 0, 2), J);
  // Columns 0 to 2 are rotation, 3 to 5 translation. Turning (0, 0, 2) by a small angle a about y
  // moves it to about (2a, 0, 2), so x / z changes by a and the entry is 1. A shift t along x
  // changes x / z by t / 2, hence 0.5. Moving along z leaves a point on the axis where it is,
  // hence 0 in the last column.
  const float row0[6] = {0, 1, 0, 0.5f, 0, 0};
  const float row1[6] = {-1, 0, 0, 0, 0.5f, 0};
  for (int c = 0; c < 6; ++c) {
    EXPECT_FLOAT_EQ(J[0][c], row0[c]);
    EXPECT_FLOAT_EQ(J[1][c], row1[c]);
  }
  Eigen::MatrixXf M(3, 7);
  M.setConstant(9.0f);
  Camera::calculateUnitPlaneJacobian(Eigen::Vector3f(0, 0, 2), M);
  EXPECT_FLOAT_EQ(M(0, 3), 0.5f);
  EXPECT_FLOAT_EQ(M(1, 0), -1.0f);
  EXPECT_EQ(M(2, 0), 9.0f);  // only the 2 x 6 block is written
  EXPECT_EQ(M(0, 6), 9.0f);
}

TEST(Camera, JacobiansAgainstFiniteDifferences) {
  Camera camera = standardCamera();
  const SE3 T = somePose();
  camera.setPose(T);
  Keyframe source;
  source.setPose(SE3(SO3::exp(Eigen::Vector3f(0.05f, 0.1f, 0.0f)), Eigen::Vector3f(0, 0.1f, 0)));
  // Pixel values near 200 have a float spacing of about 1.5e-5, which the division by 2h = 0.002
  // turns into about 0.008. A much smaller step would let this rounding outgrow the absolute
  // tolerance of 0.05 used below.
  const double h = 1e-3;
  float fx, fy, cx, cy;
  camera.getParameter(fx, fy, cx, cy);

  for (const Eigen::Vector3f& X : {Eigen::Vector3f(0.3f, -0.2f, 2.5f),
                                  Eigen::Vector3f(-0.8f, 0.6f, 4.0f)}) {
    Mappoint m;
    m.position = X;
    // Fills the point's projection and camera-space position before any derivative is asked for.
    // It has to be repeated whenever the position changes, as in the depth part below.
    camera.project(1.0f, &m);

    // Pose: pixel under exp(d) * T, central differences.
    camera.calculateExtrinsicJacobian(&m);
    // A copy is needed because the later calls write their results into the same m.jacobian.
    const Eigen::Matrix<float, 2, 10, Eigen::RowMajor> extrinsic = m.jacobian;
    for (int k = 0; k < 6; ++k) {
      Eigen::VectorXf d = Eigen::VectorXf::Zero(6);
      d(k) = static_cast<float>(h);
      const Eigen::Vector2f plus = pixelOf(camera, SE3::exp(d) * T, X);
      d(k) = static_cast<float>(-h);
      const Eigen::Vector2f minus = pixelOf(camera, SE3::exp(d) * T, X);
      const Eigen::Vector2f numeric = (plus - minus) / static_cast<float>(2 * h);
      EXPECT_NEAR(extrinsic(0, k), numeric.x(), 0.05f + 2e-3f * std::abs(numeric.x())) << k;
      EXPECT_NEAR(extrinsic(1, k), numeric.y(), 0.05f + 2e-3f * std::abs(numeric.y())) << k;
    }
    camera.calculateJacobian(0.5f, &m);
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(m.jacobian(0, k), 0.5f * extrinsic(0, k));
    // Unit-plane rows lack the focal length, so multiplying row 1 by fy must give back the pixel
    // derivative.
    camera.calculateUnitPlaneJacobian(&m);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(m.jacobian(1, k) * fy, extrinsic(1, k), 1e-3f);

    // Intrinsics: columns 6 to 9.
    camera.calculateIntrinsicAndExtrinsicJacobian(&m);
    // From u = fx * x / z + cx, the derivative by fx is x / z, by cx it is 1 and by fy it is 0.
    // The columns run fx, fy, cx, cy.
    const Eigen::Vector3f Xc = T * X;
    EXPECT_FLOAT_EQ(m.jacobian(0, 6), Xc.x() / Xc.z());
    EXPECT_FLOAT_EQ(m.jacobian(1, 7), Xc.y() / Xc.z());
    EXPECT_EQ(m.jacobian(0, 8), 1.0f);
    EXPECT_EQ(m.jacobian(1, 9), 1.0f);
    EXPECT_EQ(m.jacobian(0, 7), 0.0f);

    // World position: columns 0 to 2.
    camera.calculateWorldCoordinateJacobian(2.0f, &m);
    for (int k = 0; k < 3; ++k) {
      Eigen::Vector3f step = Eigen::Vector3f::Zero();
      step(k) = static_cast<float>(h);
      const Eigen::Vector2f numeric =
          2.0f * (pixelOf(camera, T, X + step) - pixelOf(camera, T, X - step)) /
          static_cast<float>(2 * h);
      EXPECT_NEAR(m.jacobian(0, k), numeric.x(), 0.05f + 2e-3f * std::abs(numeric.x())) << k;
      EXPECT_NEAR(m.jacobian(1, k), numeric.y(), 0.05f + 2e-3f * std::abs(numeric.y())) << k;
    }

    // Source depth: the point moves along its source ray as depth a changes;
    // its world position is Rs^-1 (a (x, y, 1) - ts). With the derivative
    // taken in inverse depth terms: d pixel / d a times k = -1/a^2.
    m.sourceFrame = &source;
    m.sourceUnitPlane = {0.1f, -0.05f};
    const float a = 2.0f;
    m.sourceDepth = a;
    const SE3& S = source.getPose();
    // Inverts the source pose by hand: subtract the translation, then apply the transposed
    // rotation, which is its inverse.
    auto worldAt = [&](double depth) {
      const Eigen::Vector3f ray(m.sourceUnitPlane.x(), m.sourceUnitPlane.y(), 1.0f);
      return Eigen::Vector3f(S.getRotation().getMatrix().transpose() *
                             (static_cast<float>(depth) * ray - S.getTranslation()));
    };
    // The position must agree with the source ray and depth just set, otherwise the derivative
    // would be taken at another point than the differences.
    m.position = worldAt(a);
    camera.project(1.0f, &m);
    camera.calculateJacobianWrtDepth(&m);
    const Eigen::Vector2f dPixelDa =
        (pixelOf(camera, T, worldAt(a + h)) - pixelOf(camera, T, worldAt(a - h))) /
        static_cast<float>(2 * h);
    const float k = -1.0f / (a * a);
    EXPECT_NEAR(m.jacobian(0, 0), k * dPixelDa.x(), 0.02f + 2e-3f * std::abs(dPixelDa.x()));
    EXPECT_NEAR(m.jacobian(1, 0), k * dPixelDa.y(), 0.02f + 2e-3f * std::abs(dPixelDa.y()));
  }
}

// A point whose offset points give the step matrix M = [duR duD; dvR dvD]
// from its projection, in a frame and a source keyframe of 640 x 480 (five
// layers, standard layer 1). The focal length 256 keeps the steps exact.
constexpr float F = 256.0f;

// The point is declared after the keyframe it refers to, so it is destroyed first and its
// sourceFrame pointer stays valid for its whole life. The pointer leads to this object's own
// member, so a copied fixture would still refer to the original's keyframe.
struct WarpFixture {
  Camera camera = standardCamera();
  Frame frame;
  Keyframe source;
  Mappoint m;

  WarpFixture() {
    frame.allocate(640, 480);
    source.allocate(640, 480);
    // Replaces the focal length of 320 but leaves the image at 320 x 240. 256 is a power of two,
    // so dividing a step by it loses no digits. The pose is set afterwards because setPose builds
    // the products with K.
    camera.setParameter(F, F, 160.0f, 120.0f);
    camera.setPose(SE3());
    m.sourceFrame = &source;
    m.validity = 30;
  }

  // Places the point at depth 1 in front of the identity camera with the
  // given pixel steps for the right and down offset points.
  void steps(float duR, float dvR, float duD, float dvD) {
    // At depth 1 the point falls on the centre pixel (160, 120), and an offset of d / 256 moves
    // the pixel by d. A step of 1.5 is thus an offset of 0.005859375. Each call rewrites the
    // position and both offset points, which clears whatever an earlier case left there.
    const float f = F;
    m.position = Eigen::Vector3f(0, 0, 1);
    camera.project(1.0f, &m);
    m.rightPoint = Eigen::Vector3f(duR / f, dvR / f, 1.0f);
    m.downPoint = Eigen::Vector3f(duD / f, dvD / f, 1.0f);
  }
};

TEST(CameraSearch, LevelAndWarpSelection) {
  WarpFixture w;
  // A determinant above 2 moves to a finer source layer, here from 1 to 0, which divides the area
  // ratio by 4: 2.25 becomes 0.5625. The warp is 2^(1 - 0) / 1.5 = 4 / 3.
  w.steps(1.5f, 0.0f, 0.0f, 1.5f);  // det 2.25 at L0 = 1
  ASSERT_TRUE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));
  EXPECT_EQ(w.m.sourceLevel, 0);
  EXPECT_EQ(w.m.searchLevel, 1);
  EXPECT_NEAR(w.m.warp(0, 0), 4.0f / 3.0f, 1e-4f);
  EXPECT_NEAR(w.m.warp(1, 1), 4.0f / 3.0f, 1e-4f);
  EXPECT_NEAR(w.m.warp(0, 1), 0.0f, 1e-6f);

  for (const float s : {2.0f, 0.5f}) {  // det exactly 2 and exactly 0.5: L0 kept, warp M^-1
    w.steps(s, 0.0f, 0.0f, 1.0f);
    ASSERT_TRUE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));
    EXPECT_EQ(w.m.sourceLevel, 1);
    EXPECT_FLOAT_EQ(w.m.warp(0, 0), 1.0f / s);
    EXPECT_FLOAT_EQ(w.m.warp(1, 1), 1.0f);
  }

  // Each coarser layer multiplies the area ratio by 4: 0.04, 0.16, 0.64. The last is no longer
  // below 0.5, so the climb ends at layer 1 + 2 = 3, and the warp is 0.25 / 0.2 = 1.25.
  w.steps(0.2f, 0.0f, 0.0f, 0.2f);  // det 0.04: two levels up
  ASSERT_TRUE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));
  EXPECT_EQ(w.m.sourceLevel, 3);
  EXPECT_NEAR(w.m.warp(0, 0) * 0.2f, 0.25f, 1e-4f);  // 2^(L0 - level) M^-1

  // The determinant is -1. A negative sign means the patch would appear flipped, which this call
  // refuses.
  w.steps(-1.0f, 0.0f, 0.0f, 1.0f);  // mirrored
  EXPECT_FALSE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));
  EXPECT_FALSE(w.m.searchable);

  // The step is the identity and would pass by itself, so the negative validity alone causes the
  // refusal.
  w.m.validity = -1;
  w.steps(1.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_FALSE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));
}

// A degenerate step (det 0) or a non-finite one would give an infinite warp;
// such points are not searchable.
TEST(CameraSearch, DegenerateAndNonFiniteStepsAreNotSearchable) {
  WarpFixture w;
  w.steps(1.0f, 1.0f, 1.0f, 1.0f);  // det 0
  EXPECT_FALSE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));
  EXPECT_FALSE(w.m.searchable);
  // Resets both offset points, so that the NaN set next is the single bad value.
  w.steps(1.0f, 0.0f, 0.0f, 1.0f);
  w.m.rightPoint = Eigen::Vector3f(NAN, 0.0f, 1.0f);
  EXPECT_FALSE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));
  w.steps(1.0f, 0.0f, 0.0f, 1.0f);
  w.m.downPoint = Eigen::Vector3f(0.0f, 1.0f, 0.0f);  // at the camera plane: infinite pixel
  EXPECT_FALSE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));
  w.steps(1e-23f, 0.0f, 0.0f, 1e-23f);  // det underflows to a denormal or 0
  EXPECT_FALSE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));

  std::vector<Mappoint*> points = {&w.m};
  w.steps(1.0f, 1.0f, 1.0f, 1.0f);
  // The list form returns nothing; the outcome is read from searchable in each point. This call
  // leaves it false, so the next one has to set it to true again.
  w.camera.projectAndCalculateWarp(&w.frame, points);
  EXPECT_FALSE(w.m.searchable);
  w.steps(-1.0f, 0.0f, 0.0f, 1.0f);  // no sign test in the plain warp
  w.camera.projectAndCalculateWarp(&w.frame, points);
  EXPECT_TRUE(w.m.searchable);
  EXPECT_EQ(w.m.sourceLevel, 1);
  EXPECT_EQ(w.m.searchLevel, 1);
  EXPECT_NEAR(w.m.warp(0, 0), 1.0f, 1e-4f);
  EXPECT_NEAR(w.m.warp(1, 1), -1.0f, 1e-4f);
}

TEST(CameraSearch, ViewAngleTest) {
  WarpFixture w;
  w.steps(1.0f, 0.0f, 0.0f, 1.0f);
  // Source and current camera keep the same centre, so the refusal can come only from the 70
  // degree turn. The last argument switches the angle test: the same point passes once it is
  // false.
  w.source.setPose(SE3(SO3::exp(Eigen::Vector3f(0, MathUtil::deg2rad(70.0f), 0)),
                       Eigen::Vector3f::Zero()));
  EXPECT_FALSE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, true));
  EXPECT_TRUE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.m, false));
  std::vector<Mappoint*> points = {&w.m};
  w.camera.projectAndCalculateSearchLayer(&w.frame, points, true);
  EXPECT_FALSE(w.m.searchable);
  w.camera.projectAndCalculateSearchLayer(&w.frame, points, false);
  EXPECT_TRUE(w.m.searchable);
}

TEST(CameraSearch, ProjectionBoundsOfTheSearchPass) {
  WarpFixture w;
  const float f = F;
  std::vector<Mappoint*> points = {&w.m};
  // Puts the point at column u, with offset points one pixel right and down. It does not project,
  // since the search pass does that itself.
  auto place = [&](float u) {
    const float x = (u - 160.0f) / f;
    w.m.position = Eigen::Vector3f(x, 0, 1);
    w.m.rightPoint = Eigen::Vector3f(x + 1.0f / f, 0, 1);
    w.m.downPoint = Eigen::Vector3f(x, 1.0f / f, 1);
  };
  // The upper bound is inclusive but does not round: 319 passes and 319.01 fails, whereas
  // isInImage accepts 319.4 for the same width.
  place(319.0f);  // u = width - 1 exactly
  w.camera.projectAndCalculateSearchLayer(&w.frame, points, false);
  EXPECT_TRUE(w.m.searchable);
  EXPECT_NEAR(w.m.projection.x(), 319.0f, 1e-4f);
  place(319.01f);
  w.camera.projectAndCalculateSearchLayer(&w.frame, points, false);
  EXPECT_FALSE(w.m.searchable);
  place(100.0f);
  w.m.position.z() = 0.0005f;  // too near
  w.camera.projectAndCalculateSearchLayer(&w.frame, points, false);
  EXPECT_FALSE(w.m.searchable);
}

TEST(CameraSearch, GroupedOutputIsSeededAndOrderedByLevel) {
  WarpFixture w;
  const float f = F;
  std::vector<std::unique_ptr<Mappoint>> owned;
  std::vector<Mappoint*> in;
  // The columns run from 20 to 293 in steps of 7, inside the 320-pixel width, so no point is
  // dropped. Odd points have step 1 and keep source layer 1; even ones have step 0.2 and climb to
  // layer 3.
  for (int i = 0; i < 40; ++i) {
    auto m = std::make_unique<Mappoint>();
    const float x = (20.0f + 7.0f * static_cast<float>(i) - 160.0f) / f;
    const float s = i % 2 ? 1.0f : 0.2f;  // level 1 or level 3 of the source
    m->position = Eigen::Vector3f(x, 0, 1);
    m->rightPoint = Eigen::Vector3f(x + s / f, 0, 1);
    m->downPoint = Eigen::Vector3f(x, s / f, 1);
    m->sourceFrame = &w.source;
    m->validity = 30;
    in.push_back(m.get());
    owned.push_back(std::move(m));
  }
  // Two engines with equal seeds are needed because a shuffle advances the engine it is given;
  // sharing one would start the second call from another state.
  std::mt19937 first(42), second(42);
  std::vector<Mappoint*> outA, outB;
  w.camera.projectAndCalculateSearchLayer(&w.frame, in, outA, false, first);
  w.camera.projectAndCalculateSearchLayer(&w.frame, in, outB, false, second);
  ASSERT_EQ(outA.size(), 40u);
  EXPECT_EQ(outA, outB);  // the same seed gives the same order
  for (size_t i = 0; i < outA.size(); ++i) {
    // Finer source layers come first. The shuffle stays within a layer, so the split at 20 holds
    // for any seed.
    EXPECT_EQ(outA[i]->sourceLevel, i < 20 ? 1 : 3) << i;
  }
  std::vector<Mappoint*> levelOne(in.size() / 2);
  // Collects the layer 1 points in input order, which are the odd indices. An output equal to this
  // list would mean the group had not been shuffled.
  for (size_t i = 0; i < in.size() / 2; ++i) levelOne[i] = in[2 * i + 1];
  EXPECT_NE(std::vector<Mappoint*>(outA.begin(), outA.begin() + 20), levelOne);  // shuffled
}

// Past the source's last layer the search continues in finer layers of the
// current frame: e steps beyond it search standard index - e.
TEST(CameraSearch, GroupedOutputSearchesFinerCurrentLayers) {
  WarpFixture w;
  Frame::setStandardSize(400, 300);
  const float f = F;
  w.m.position = Eigen::Vector3f(0, 0, 1);
  w.m.rightPoint = Eigen::Vector3f(0.01f / f, 0, 1);  // det 1e-4
  w.m.downPoint = Eigen::Vector3f(0, 0.01f / f, 1);
  std::vector<Mappoint*> in = {&w.m}, out;
  std::mt19937 random(1);
  w.camera.projectAndCalculateSearchLayer(&w.frame, in, out, false, random);
  // det 1e-4 climbs 4 levels from L0 = 1 to 5 (= last layer 4 + 1), e = 1.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(w.m.sourceLevel, 4);
  EXPECT_EQ(w.m.searchLevel, 0);
  // The projection is in pixels of the search layer, not of the camera's own image. Moving from
  // layer 1 to layer 0 doubles it.
  EXPECT_NEAR(w.m.projection.x(), 320.0f, 1e-3f);  // 160 x 2
}

TEST(CameraSearch, SourceFrameVariant) {
  WarpFixture w;
  // Source and target the same camera: the relative pose is the identity, and
  // the offset points are one source pixel away, so M = I at L0 = 1.
  w.m.position = Eigen::Vector3f(0.1f, 0.05f, 2.0f);
  w.camera.project(1.0f, &w.m);
  // The offset points in m are not set in this test: this form works them out from the source
  // keyframe passed in, and takes no flag for the angle test.
  ASSERT_TRUE(w.camera.calculateSearchLayerAndWarpMatrix(&w.frame, &w.source, &w.m));
  EXPECT_EQ(w.m.sourceLevel, 1);
  EXPECT_EQ(w.m.searchLevel, 1);
  EXPECT_NEAR(w.m.warp(0, 0), 1.0f, 1e-3f);
  EXPECT_NEAR(w.m.warp(1, 1), 1.0f, 1e-3f);
}

// The camera-parameter file: fx, fy, cx, cy in width units as little-endian
// float32, then int32 width and height.
class CameraFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal. It also creates the file, so test runs side by side get
    // different names.
    char name[] = "/tmp/orvex_camera_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void write(const std::vector<unsigned char>& bytes) {
    // Opening with "wb" empties the file first, so a short input keeps no tail from a longer one
    // written before it. An empty vector skips fwrite, as its data pointer may be null, and leaves
    // a file of zero bytes.
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  static std::vector<unsigned char> encode(float fx, float fy, float cx, float cy, int32_t w,
                                           int32_t h) {
    std::vector<unsigned char> bytes;
    auto put = [&](uint32_t bits) {
      // Shifting puts the low byte first whatever the byte order of the host: 640 = 0x280 becomes
      // 80 02 00 00. The six values make 24 bytes.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    };
    for (const float v : {fx, fy, cx, cy}) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      put(bits);
    }
    put(static_cast<uint32_t>(w));
    put(static_cast<uint32_t>(h));
    return bytes;
  }

  std::string path_;
};

TEST_F(CameraFile, RoundTrip) {
  // A 640 x 480 camera with fx = 500, fy = 505, cx = 318, cy = 242 pixels.
  write(encode(500.0f / 640, 505.0f / 640, 318.0f / 640, 242.0f / 640, 640, 480));
  Camera camera;
  ASSERT_TRUE(camera.setParameter(path_.c_str()));
  EXPECT_EQ(camera.getWidth(), 320);  // the standard layer of a 640 x 480 base
  EXPECT_EQ(camera.getHeight(), 240);
  float fx, fy, cx, cy;
  camera.getParameter(fx, fy, cx, cy);
  // Both axes are scaled by the reduced width. For cy, 242 / 640 = 0.378125 and times 320 gives
  // 121; scaling by the height of 240 would give 90.75.
  EXPECT_NEAR(fx, 250.0f, 1e-3f);
  EXPECT_NEAR(fy, 252.5f, 1e-3f);
  EXPECT_NEAR(cx, 159.0f, 1e-3f);
  EXPECT_NEAR(cy, 121.0f, 1e-3f);
  EXPECT_NEAR(camera.getK()(1, 2), 121.0f, 1e-3f);
}

TEST_F(CameraFile, ShortGarbageAndMissingFilesAreRefused) {
  // One camera serves all the inputs, so a refused file that had changed any checked value would
  // show up in the checks after it.
  Camera camera = standardCamera();
  const std::vector<unsigned char> good =
      encode(500.0f / 640, 500.0f / 640, 0.5f, 0.375f, 640, 480);
  std::vector<std::vector<unsigned char>> bad = {
      {},
      std::vector<unsigned char>(good.begin(), good.begin() + 23),
      encode(NAN, 0.8f, 0.5f, 0.4f, 640, 480),
      encode(0.8f, -0.8f, 0.5f, 0.4f, 640, 480),
      encode(0.8f, 0.8f, INFINITY, 0.4f, 640, 480),
      encode(0.8f, 0.8f, 0.5f, 0.4f, -640, 480),
      encode(0.8f, 0.8f, 0.5f, 0.4f, 640, 0),
      encode(0.8f, 0.8f, 0.5f, 0.4f, 1 << 30, 480),
  };
  // The length must match exactly: 25 bytes are refused just as 23 are, although the first 24 are
  // valid.
  std::vector<unsigned char> longer = good;
  longer.push_back(0);
  bad.push_back(longer);
  for (size_t i = 0; i < bad.size(); ++i) {
    write(bad[i]);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(camera.setParameter(path_.c_str())) << i;
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with start 0 can match only at the beginning, so this asks that the message starts
    // with the prefix.
    EXPECT_EQ(out.rfind("OrvexAR-Native: ", 0), 0u) << out;
    EXPECT_EQ(camera.getWidth(), 320) << i;  // unchanged
    float fx, fy, cx, cy;
    camera.getParameter(fx, fy, cx, cy);
    EXPECT_EQ(fx, 320.0f) << i;
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(camera.setParameter("/nonexistent/orvex/camera.bin"));
  // The cast picks the overload that takes a path. A bare nullptr would fit the one taking a
  // Camera pointer equally well and not compile.
  EXPECT_FALSE(camera.setParameter(static_cast<const char*>(nullptr)));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(camera.getHeight(), 240);
}

}  // namespace
}  // namespace orvexAR
