// The descriptor's constant tables hold the values of their definitions,
// recomputed here with this machine's maths library, and the entries on bin
// and pixel boundaries that were worked out by hand.

#include "features/descriptor/GradientTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvexAR {
namespace {

using namespace gradient_tables;

int orientation(int dy, int dx) { return kOrientation[dy * 256 + dx] - '0'; }
int rotatedX(int b, int u, int v) { return kRotatedX[b][(u + 7) * 16 + (v + 7)]; }
int rotatedY(int b, int u, int v) { return kRotatedY[b][(u + 7) * 16 + (v + 7)]; }

TEST(GradientTables, OrientationTableHoldsItsDefinition) {
  ASSERT_EQ(kOrientation[65536], '\0');
  for (int dy = 0; dy < 256; ++dy) {
    for (int dx = 0; dx < 256; ++dx) {
      const int expected = (int(atan2f(float(dy), float(dx)) * 11.459156f) + 1) >> 1;
      ASSERT_EQ(orientation(dy, dx), expected) << dy << "," << dx;
    }
  }
  // By hand: (0, 0) and the x axis give 0, the y axis 9 (90 degrees), and
  // the diagonal, exactly on the boundary between 40 and 50 degrees, 5.
  EXPECT_EQ(orientation(0, 0), 0);
  EXPECT_EQ(orientation(0, 255), 0);
  EXPECT_EQ(orientation(255, 0), 9);
  for (int k = 1; k < 256; ++k) EXPECT_EQ(orientation(k, k), 5) << k;
  // 4.9 and 5.1 degrees: either side of the boundary between 0 and 10.
  EXPECT_EQ(orientation(17, 200), 0);   // atan(17/200) = 4.86 degrees
  EXPECT_EQ(orientation(18, 200), 1);   // 5.14 degrees
  EXPECT_EQ(orientation(200, 17), 9);   // 85.14 degrees
  EXPECT_EQ(orientation(200, 18), 8);   // 84.86 degrees
}

TEST(GradientTables, GaussianWeightsHoldTheirDefinitions) {
  for (int r = 0; r < 15; ++r) {
    for (int c = 0; c < 15; ++c) {
      const float w = std::exp(-float((r - 7) * (r - 7) + (c - 7) * (c - 7)) / 98.0f);
      const int a = r % 5 - 2;
      const int b = c % 5 - 2;
      const float d = w * std::exp(-float(a * a + b * b) / 8.0f);
      EXPECT_EQ(kWindowWeight[r * 15 + c], w) << r << "," << c;
      EXPECT_EQ(kDescriptorWeight[r * 15 + c], d) << r << "," << c;
      // Within one unit in the last place of the double-precision value.
      const double wd = std::exp(-double((r - 7) * (r - 7) + (c - 7) * (c - 7)) / 98.0);
      EXPECT_NEAR(kWindowWeight[r * 15 + c], wd, wd * 1.2e-7);
    }
  }
  EXPECT_EQ(kWindowWeight[7 * 15 + 7], 1.0f);
  EXPECT_EQ(kWindowWeight[0], 0x1.78b564p-2f);  // e^-1
  EXPECT_EQ(kDescriptorWeight[7 * 15 + 7], 1.0f);
}

TEST(GradientTables, RotationTablesHoldTheirDefinition) {
  for (int b = 0; b < 36; ++b) {
    const float theta = float(b) * float(M_PI) / 18.0f;
    const float cs = cosf(theta);
    const float sn = sinf(theta);
    for (int u = -7; u <= 8; ++u) {
      for (int v = -7; v <= 8; ++v) {
        ASSERT_EQ(rotatedX(b, u, v), int(256.0f * (float(v) * cs + float(u) * sn))) << b << " " << u << " " << v;
        ASSERT_EQ(rotatedY(b, u, v), int(256.0f * (float(u) * cs - float(v) * sn))) << b << " " << u << " " << v;
      }
    }
  }
  // Unrotated: whole pixels.
  EXPECT_EQ(rotatedX(0, -7, 8), 8 * 256);
  EXPECT_EQ(rotatedY(0, -7, 8), -7 * 256);
  // 90 degrees: cosf of the rounded pi/2 is -4.37e-8, so v * cos pulls
  // u + v cos just below the whole pixel when v > 0 (255, not 256) and
  // truncation toward zero keeps -256 for u = -1.
  EXPECT_EQ(rotatedX(9, 1, 8), 255);
  EXPECT_EQ(rotatedX(9, 0, 8), 0);
  EXPECT_EQ(rotatedX(9, -1, 8), -256);
  EXPECT_EQ(rotatedY(9, 1, 8), -2048);
  // 180 degrees: sinf of the rounded pi is -8.74e-8: 7 - 7e-7 rounds to the
  // float below 7, so the column is 1791 and not 1792.
  EXPECT_EQ(rotatedX(18, 8, -7), 1791);
  EXPECT_EQ(rotatedY(18, 8, -7), -2048);
}

}  // namespace
}  // namespace orvexAR
