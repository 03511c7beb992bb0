/*
 * Places a map point by its projection and asks an image without pixels whether it lies inside a
 * border.
 */
#include <gtest/gtest.h>

#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {
namespace {

TEST(GrayImage, MappointInsideUsesItsProjection) {
  const GrayImage g(10, 8, nullptr, false);
  Mappoint point;
  point.projection = Eigen::Vector2f(0.0f, 0.0f);
  EXPECT_TRUE(g.isPointInsideImage(point, 0.0f));
  point.projection = Eigen::Vector2f(9.0f, 0.0f);
  EXPECT_FALSE(g.isPointInsideImage(point, 1.0f));
  // 8.9 and 6.9 stay just under 10 - 1 and 8 - 1.
  point.projection = Eigen::Vector2f(8.9f, 6.9f);
  EXPECT_TRUE(g.isPointInsideImage(point, 1.0f));
}

}  // namespace
}  // namespace orvexAR
