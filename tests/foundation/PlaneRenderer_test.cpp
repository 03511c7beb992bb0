#include "tests/support/PlaneRenderer.h"

#include <gtest/gtest.h>

#include "tests/support/TestData.h"

namespace orvexAR::test {
namespace {

// The renderer is the ground truth of many tests: a photo pixel must land
// where the pinhole projection of its world point says.
TEST(PlaneRenderer, PhotoPixelsLandWhereTheirWorldPointsProject) {
  const cv::Mat photo = loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  PlaneRenderer renderer(photo, 0.3);
  PinholeIntrinsics K;
  cv::Matx33d R;
  cv::Vec3d t;
  lookAt({0.15, 0.12, -0.2}, {0.15, 0.12, 0.0}, &R, &t);
  const cv::Matx33d H = renderer.homography(K, R, t);
  for (const cv::Point2d uv : {cv::Point2d(100, 80), cv::Point2d(400, 300), cv::Point2d(700, 500)}) {
    const cv::Vec3d Xc = R * renderer.worldOfPhotoPixel(uv.x, uv.y) + t;
    const cv::Vec3d p = H * cv::Vec3d(uv.x, uv.y, 1.0);
    EXPECT_NEAR(p[0] / p[2], K.fx * Xc[0] / Xc[2] + K.cx, 1e-9);
    EXPECT_NEAR(p[1] / p[2], K.fy * Xc[1] / Xc[2] + K.cy, 1e-9);
  }
  const cv::Mat image = renderer.render(K, R, t, 640, 480);
  EXPECT_EQ(image.size(), cv::Size(640, 480));
  EXPECT_GT(cv::countNonZero(image), 640 * 480 / 2);
}

// Lighting falls off from left to right by the given fraction; the
// occluder paints its rectangle (clipped to the image) before blur and noise.
TEST(PlaneRenderer, LightingGradientAndOccluder) {
  const cv::Mat photo(100, 100, CV_8UC1, cv::Scalar(200));
  PlaneRenderer renderer(photo, 1.0);
  PinholeIntrinsics K;
  K.cx = 49.5;
  K.cy = 49.5;
  cv::Matx33d R;
  cv::Vec3d t;
  // Photo pixel (u, v) lands on image pixel (u, v): the photo fills the image.
  lookAt({0.495, 0.495, -5.0}, {0.495, 0.495, 0.0}, &R, &t);
  RenderOptions options;
  options.lightingGradient = 0.5;
  options.occluder = cv::Rect(90, -5, 20, 20);
  options.occluderValue = 7;
  const cv::Mat image = renderer.render(K, R, t, 100, 100, options);
  EXPECT_NEAR(image.at<uchar>(50, 0), 200, 1);
  EXPECT_NEAR(image.at<uchar>(50, 99), 100, 1);
  EXPECT_NEAR(image.at<uchar>(50, 49), 200 * (1 - 0.5 * 49 / 99.0), 1);
  EXPECT_EQ(image.at<uchar>(0, 99), 7);
  EXPECT_EQ(image.at<uchar>(14, 90), 7);
  EXPECT_NE(image.at<uchar>(15, 90), 7);
  EXPECT_EQ(cv::countNonZero(image == 7), 10 * 15);
}

}  // namespace
}  // namespace orvexAR::test
