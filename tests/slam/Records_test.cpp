/*
 * Checks the values a default-made Larva starts with, and that a Mappoint makes its SmallPatch on
 * request and hands out the same one on the next call.
 */
#include <gtest/gtest.h>

#include "foundation/frame/Mappoint.h"
#include "slam/records/Larva.h"
#include "slam/records/SmallPatch.h"

namespace orvexAR {
namespace {

TEST(Larva, NewSeed) {
  const Larva seed;
  EXPECT_EQ(seed.birthNumber, 0);
  EXPECT_EQ(seed.point, nullptr);
  // Compared exactly: 10 and 0 have exact float values, so no tolerance is needed.
  EXPECT_EQ(seed.a, 10.0f);
  EXPECT_EQ(seed.b, 10.0f);
  EXPECT_EQ(seed.mu, 0.0f);
  EXPECT_EQ(seed.zRange, 0.0f);
  EXPECT_EQ(seed.sigma2, 0.0f);
  EXPECT_FALSE(seed.emergency);
  EXPECT_FALSE(seed.searched);
  EXPECT_TRUE(seed.alive);
}

TEST(SmallPatch, FourByFourArrays) {
  EXPECT_EQ(SmallPatch::width, 4);
  EXPECT_EQ(SmallPatch::area, 16);
  Mappoint point;
  SmallPatch* patch = point.ensureSmallPatch();
  // Fatal on null, because the patch is dereferenced below.
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(point.ensureSmallPatch(), patch);
  EXPECT_EQ(patch->values.size(), 16u);
  EXPECT_EQ(patch->samples.size(), 16u);
}

}  // namespace
}  // namespace orvexAR
