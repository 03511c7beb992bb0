#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/geometry/SE3.h"
#include "foundation/camera/TrackingAreaRatio.h"

namespace orvexAR {
namespace {

constexpr int kW = 640, kH = 480;

Camera camera(const SE3& pose) {
  Frame::setStandardSize(kW, kH);  // the camera takes the standard level's size
  Camera c;
  c.setParameter(kW, kH);
  c.setParameter(500.0f, 500.0f, 320.0f, 240.0f);
  c.setPose(pose);
  return c;
}

/// Camera at `eye` (target coordinates, z < 0) looking at `at`, rolled.
SE3 lookAt(const Eigen::Vector3f& eye, const Eigen::Vector3f& at, float roll) {
  const Eigen::Vector3f z = (at - eye).normalized();
  const Eigen::Vector3f x = Eigen::Vector3f::UnitY().cross(z).normalized();
  const Eigen::Vector3f y = z.cross(x);
  Eigen::Matrix3f R;
  R.row(0) = x.transpose();
  R.row(1) = y.transpose();
  R.row(2) = z.transpose();
  R = Eigen::AngleAxisf(roll, Eigen::Vector3f::UnitZ()).toRotationMatrix() * R;
  return SE3(SO3(R), -(R * eye));
}

struct Reference {
  double ratio;
  double tolerance;
};

/// intersectConvexConvex(Q, image rectangle) / contourArea(Q), with the
/// tolerance of one pixel along the clipped outline.
Reference openCvRatio(const Camera& c) {
  std::vector<cv::Point2f> q;
  for (const auto& k : TARGET_AREA_CORNERS) {
    float u, v;
    c.project(u, v, Eigen::Vector3f(k[0], k[1], 0.0f));
    q.emplace_back(u, v);
  }
  std::vector<cv::Point2f> hull, clipped;
  cv::convexHull(q, hull);
  const std::vector<cv::Point2f> image = {{0, 0}, {kW - 1, 0}, {kW - 1, kH - 1}, {0, kH - 1}};
  std::vector<cv::Point2f> imageHull;
  cv::convexHull(image, imageHull);
  const double area = cv::contourArea(hull);
  const double inside = cv::intersectConvexConvex(hull, imageHull, clipped, true);
  const double perimeter = clipped.size() > 2 ? cv::arcLength(clipped, true) : 0.0;
  return {inside / area, 1.0 * perimeter / area + 1e-4};
}

TEST(TrackingAreaRatio, AgreesWithConvexClippingOnRandomViews) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> x(-1.0f, 1.0f), y(-0.8f, 0.8f), dist(0.4f, 2.0f), roll(-1.5f, 1.5f),
      aim(-0.6f, 0.6f);
  int partial = 0;
  for (int i = 0; i < 300; ++i) {
    const Eigen::Vector3f eye(x(random), y(random), -dist(random));
    const Camera c = camera(lookAt(eye, Eigen::Vector3f(aim(random), aim(random), 0.0f), roll(random)));
    const float ratio = trackingAreaRatio(c);
    float nearest = 1e9f;
    for (const auto& k : TARGET_AREA_CORNERS)
      nearest = std::min(nearest, (c.getPose() * Eigen::Vector3f(k[0], k[1], 0.0f)).z());
    if (nearest <= 0.001f) {  // a corner at or behind the camera plane
      EXPECT_EQ(ratio, 0.0f) << "view " << i;
      continue;
    }
    const Reference ref = openCvRatio(c);
    EXPECT_NEAR(ratio, ref.ratio, ref.tolerance) << "view " << i;
    if (ref.ratio > 0.05 && ref.ratio < 0.95) ++partial;
  }
  EXPECT_GT(partial, 60);  // the draw exercises the clipping, not only 0 and 1
}

TEST(TrackingAreaRatio, EdgeCases) {
  // Fronto-parallel, the target centre on the left border: its top and bottom
  // edges each lie within one pixel row.
  const Camera half = camera(SE3(SO3(), Eigen::Vector3f(0.0f, 0.0f, 1.0f)));
  Camera left = half;
  left.setPose(SE3(SO3(), Eigen::Vector3f(-320.0f / 500.0f, 0.0f, 1.0f)));
  EXPECT_NEAR(trackingAreaRatio(left), 0.5, 0.01);
  Camera top = half;
  top.setPose(SE3(SO3(), Eigen::Vector3f(0.0f, -240.0f / 500.0f, 1.0f)));
  EXPECT_NEAR(trackingAreaRatio(top), 0.5, 0.01);

  EXPECT_FLOAT_EQ(trackingAreaRatio(half), 1.0f);  // wholly inside
  Camera close = half;
  close.setPose(SE3(SO3(), Eigen::Vector3f(0.0f, 0.0f, 0.2f)));
  EXPECT_FLOAT_EQ(trackingAreaRatio(close), 1.0f);  // covers the image
  Camera away = half;
  away.setPose(SE3(SO3(), Eigen::Vector3f(5.0f, 0.0f, 1.0f)));
  EXPECT_FLOAT_EQ(trackingAreaRatio(away), 0.0f);  // wholly outside

  // A corner behind the camera (the camera sits just above the target's
  // edge, tilted): no meaningful ratio, 0.
  const SE3 tilted = lookAt(Eigen::Vector3f(0.45f, 0.0f, -0.05f), Eigen::Vector3f(2.0f, 0.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(trackingAreaRatio(camera(tilted)), 0.0f);
  // Edge-on: zero area.
  const SE3 edgeOn = lookAt(Eigen::Vector3f(-2.0f, 0.0f, 0.0f), Eigen::Vector3f(0.0f, 0.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(trackingAreaRatio(camera(edgeOn)), 0.0f);

  // Projections that are not finite.
  std::array<Eigen::Vector2f, 4> q = {Eigen::Vector2f(-10, -10), Eigen::Vector2f(-10, 100),
                                      Eigen::Vector2f(NAN, 100), Eigen::Vector2f(100, -10)};
  EXPECT_FLOAT_EQ(clippedAreaRatio(q, kW, kH), 0.0f);
  q[2] = Eigen::Vector2f(INFINITY, 100);
  EXPECT_FLOAT_EQ(clippedAreaRatio(q, kW, kH), 0.0f);
}

}  // namespace
}  // namespace orvexAR
