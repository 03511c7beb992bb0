// The matrix utility: the layout of the 16 floats, the elementary
// rotations against Eigen's, and translate / rotate as post-multiplication.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "platform/facade/MatrixUtil.h"

namespace orvexAR {
namespace {

namespace M = MatrixUtil;

// Elements are copied by column and row index, so this direction does not rely on how the 16
// floats lie in memory. fromEigen does rely on it, and the layout test below covers that.
Eigen::Matrix4f toEigen(const OvxFloat4x4& m) {
  Eigen::Matrix4f out;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) out(r, c) = m.columns[c][r];
  }
  return out;
}

OvxFloat4x4 fromEigen(const Eigen::Matrix4f& e) {
  return M::makeMatrix(e.data());  // Eigen stores column by column
}

void expectNear(const OvxFloat4x4& ours, const Eigen::Matrix4f& expected, const char* what) {
  // isApprox is relative to the norm of the whole matrix, not to each element. A pure rotation in
  // 4 x 4 form has norm 2, so the allowed difference is about 2e-5.
  EXPECT_TRUE(toEigen(ours).isApprox(expected, 1e-5f)) << what << "\nours:\n"
                                                       << toEigen(ours) << "\nexpected:\n"
                                                       << expected;
}

Eigen::Matrix4f rotationOf(const Eigen::Matrix3f& r) {
  // Starting from the identity makes the comparison also demand a zero translation and a last row
  // of 0 0 0 1.
  Eigen::Matrix4f out = Eigen::Matrix4f::Identity();
  out.topLeftCorner<3, 3>() = r;
  return out;
}

TEST(MatrixUtil, LayoutIsColumnByColumn) {
  float floats[16];
  // Each float holds its own index, so a value tells where it came from: element (r, c) must be 4c
  // + r, and columns[3][1] must be 13. Such small integers are exact in float, which allows
  // EXPECT_EQ.
  for (int i = 0; i < 16; ++i) floats[i] = static_cast<float>(i);
  const OvxFloat4x4 m = M::makeMatrix(floats);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(m.columns[3][r], 12.0f + r);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(m.columns[0][r], static_cast<float>(r));
  const std::array<float, 16> back = M::floatArray(m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back[static_cast<size_t>(i)], floats[i]);
  static_assert(sizeof(OvxFloat4x4) == 64, "four columns of four floats");

  const OvxFloat4x4 t = M::translation(1.5f, -2.0f, 3.25f);
  const std::array<float, 16> tf = M::floatArray(t);
  EXPECT_EQ(tf[12], 1.5f);
  EXPECT_EQ(tf[13], -2.0f);
  EXPECT_EQ(tf[14], 3.25f);
  EXPECT_EQ(tf[15], 1.0f);
  expectNear(M::scale(2, 3, 4), Eigen::Vector4f(2, 3, 4, 1).asDiagonal().toDenseMatrix(), "scale");
}

TEST(MatrixUtil, RotationsMatchAngleAxis) {
  const float angles[] = {0.0f, 0.3f, -1.2f, 3.0f, static_cast<float>(M_PI / 2)};
  for (float a : angles) {
    expectNear(M::rotationAroundX(a),
               rotationOf(Eigen::AngleAxisf(a, Eigen::Vector3f::UnitX()).toRotationMatrix()), "x");
    expectNear(M::rotationAroundY(a),
               rotationOf(Eigen::AngleAxisf(a, Eigen::Vector3f::UnitY()).toRotationMatrix()), "y");
    expectNear(M::rotationAroundZ(a),
               rotationOf(Eigen::AngleAxisf(a, Eigen::Vector3f::UnitZ()).toRotationMatrix()), "z");
  }
  // A quarter turn about z takes the x axis to the y axis.
  const Eigen::Vector4f x = toEigen(M::rotationAroundZ(static_cast<float>(M_PI / 2))) *
                            Eigen::Vector4f(1, 0, 0, 0);
  // The tolerance is needed because the float nearest to pi / 2 has a cosine of about -4e-8, not
  // 0.
  EXPECT_TRUE(x.isApprox(Eigen::Vector4f(0, 1, 0, 0), 1e-6f)) << x.transpose();
}

TEST(MatrixUtil, CombinedRotationTurnsAboutZFirst) {
  struct Case {
    float x, y, z;
  };
  const Case cases[] = {{0.4f, 0.0f, 0.0f}, {0.4f, -0.7f, 1.1f}, {-2.0f, 0.5f, 0.25f}};
  for (const Case& c : cases) {
    // Applied to a column vector, the rightmost factor acts first, so this product turns about z,
    // then y, then x. Only the cases with several non-zero angles can tell this order from
    // another.
    const Eigen::Matrix3f expected = (Eigen::AngleAxisf(c.x, Eigen::Vector3f::UnitX()) *
                                      Eigen::AngleAxisf(c.y, Eigen::Vector3f::UnitY()) *
                                      Eigen::AngleAxisf(c.z, Eigen::Vector3f::UnitZ()))
                                         .toRotationMatrix();
    expectNear(M::rotation(c.x, c.y, c.z), rotationOf(expected), "rotation");
  }
  // With y = z = 0 it is the rotation about x, exactly.
  const std::array<float, 16> a = M::floatArray(M::rotation(0.9f, 0, 0));
  // Exact equality asks that the factors for the zero angles be exact identities, which add no
  // rounding to the product.
  const std::array<float, 16> b = M::floatArray(M::rotationAroundX(0.9f));
  EXPECT_EQ(a, b);
}

TEST(MatrixUtil, TranslateAndRotatePostMultiply) {
  // The base has both a rotation and an offset, because with an identity base multiplying on the
  // left or on the right would give the same result. pretranslate multiplies on the left, so the
  // offset column is exactly (0.5, -1, 2).
  Eigen::Affine3f base = Eigen::Affine3f::Identity();
  base.rotate(Eigen::AngleAxisf(0.6f, Eigen::Vector3f(1, 2, 3).normalized()));
  base.pretranslate(Eigen::Vector3f(0.5f, -1.0f, 2.0f));
  const OvxFloat4x4 m = fromEigen(base.matrix());

  Eigen::Affine3f moved = base;
  // Eigen's translate multiplies on the right, so the step runs along the base's turned axes: the
  // new offset is R * (0.1, 0.2, -0.3) + (0.5, -1, 2), where R is the base's rotation.
  moved.translate(Eigen::Vector3f(0.1f, 0.2f, -0.3f));
  expectNear(M::translate(0.1f, 0.2f, -0.3f, m), moved.matrix(), "translate");

  Eigen::Affine3f turned = base;
  // rotate also multiplies on the right, so the offset column stays that of the base.
  turned.rotate(Eigen::AngleAxisf(0.2f, Eigen::Vector3f::UnitX()) *
                Eigen::AngleAxisf(-0.4f, Eigen::Vector3f::UnitY()) *
                Eigen::AngleAxisf(1.3f, Eigen::Vector3f::UnitZ()));
  expectNear(M::rotate(0.2f, -0.4f, 1.3f, m), turned.matrix(), "rotate");

  expectNear(M::multiply(m, M::translation(0, 0, 0)), base.matrix(), "identity product");
}

}  // namespace
}  // namespace orvexAR
