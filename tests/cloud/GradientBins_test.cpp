// Every direction the gradient operator can produce falls into one of the 36
// orientation bins, without a clamp. The gradients are integers with
// |gx|, |gy| <= 3060, so all of them are checked.

#include <gtest/gtest.h>

#include <cstdint>

#include "cloud/client/GradientDescriptor.h"

namespace orvexAR::cloudclient {
namespace {

TEST(CloudGradientBins, EveryIntegerGradientHasABinIn0To35) {
  constexpr int32_t G = 3060;
  int64_t outside = 0;
  int32_t lowest = ORIENTATION_BINS, highest = -1;
  for (int32_t gx = -G; gx <= G; ++gx) {
    for (int32_t gy = -G; gy <= G; ++gy) {
      const int32_t bin = orientationBin(gradientAngle(gx, gy));
      if (bin < 0 || bin >= ORIENTATION_BINS) ++outside;
      lowest = bin < lowest ? bin : lowest;
      highest = bin > highest ? bin : highest;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 35);
  // The bin edges: angle 0 is bin 18, pi (gy = 0, gx < 0) bin 0, and the
  // angles just above -pi bin 35.
  EXPECT_EQ(orientationBin(gradientAngle(1, 0)), 18);
  EXPECT_EQ(orientationBin(gradientAngle(-1, 0)), 0);
  EXPECT_EQ(orientationBin(gradientAngle(-G, -1)), 35);
  EXPECT_EQ(orientationBin(gradientAngle(0, 0)), 18);
}

}  // namespace
}  // namespace orvexAR::cloudclient
