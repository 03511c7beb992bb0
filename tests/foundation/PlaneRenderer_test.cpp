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

}  // namespace
}  // namespace orvexAR::test
