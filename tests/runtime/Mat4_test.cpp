/*
 * Checks the 4 x 4 matrix against products worked out by index, with element (r, c) stored at 4 *
 * c + r.
 */
#include "runtime/gl_helper/Mat4.h"

#include <gtest/gtest.h>

namespace gl_helper {
namespace {

TEST(Mat4, NewMatrixIsIdentityStoredColumnMajor) {
  Mat4 m;
  // The diagonal lies at 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
  m.at(1, 3) = 7.0f;  // row 1, column 3
  EXPECT_EQ(m[13], 7.0f);
}

TEST(Mat4, ProductsKeepThisMatrixOnTheLeft) {
  float a[16];
  float b[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<float>(i + 1);
    // Small whole numbers, from -2 to 2, keep each product and sum exact in float, so the test can
    // compare with `EXPECT_EQ`.
    b[i] = static_cast<float>((i * 7) % 5 - 2);
  }
  const Mat4 A(a);
  const Mat4 B(b);
  const Mat4 AB = A * B;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float expected = 0.0f;
      for (int k = 0; k < 4; ++k) expected += a[4 * k + r] * b[4 * c + k];
      EXPECT_EQ(AB.at(r, c), expected) << r << "," << c;
    }
  EXPECT_NE(AB, B * A);

  // A translation moves a point: column 3 carries it.
  Mat4 T;
  T.PostTranslate(1.0f, 2.0f, 3.0f);
  const Vec4 p = T * Vec4(10.0f, 20.0f, 30.0f, 1.0f);
  EXPECT_EQ(p[0], 11.0f);
  EXPECT_EQ(p[1], 22.0f);
  EXPECT_EQ(p[2], 33.0f);
  EXPECT_EQ(p[3], 1.0f);
}

TEST(Mat4, PostTranslateAndPostScaleMultiplyOnTheRight) {
  float a[16];
  for (int i = 0; i < 16; ++i) a[i] = static_cast<float>(i * i % 11) - 3.0f;
  Mat4 T;
  T[12] = 2.0f;
  T[13] = -1.0f;
  T[14] = 0.5f;
  Mat4 S;
  S[0] = 3.0f;
  S[5] = -2.0f;
  S[10] = 0.25f;
  // Both sides start from the same `a`, so only the order of multiplication can make them differ.
  Mat4 translated(a);
  translated.PostTranslate(2.0f, -1.0f, 0.5f);
  EXPECT_EQ(translated, Mat4(a) * T);
  Mat4 scaled(a);
  scaled.PostScale(3.0f, -2.0f, 0.25f);
  EXPECT_EQ(scaled, Mat4(a) * S);
}

}  // namespace
}  // namespace gl_helper
