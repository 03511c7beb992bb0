// The Hessian vector kernels against their plain references on random and
// extreme images of awkward sizes and strides. Free of OpenCV so that the
// 64-bit Arm check runs it too.

#include "cloud/client/HessianKernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cloud/client/HessianKernelsScalar.h"
#include "foundation/Configuration.h"

namespace orvexAR::cloudclient {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(HessianKernels, TablesHaveTheirSymmetries) {
  int32_t sumXX = 0, sumXY = 0;
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 9; ++c) {
      sumXX += HESSIAN_DXX.w[r][c];
      sumXY += HESSIAN_DXY.w[r][c];
      EXPECT_EQ(HESSIAN_DYY.w[r][c], HESSIAN_DXX.w[c][r]);
      EXPECT_EQ(HESSIAN_DXY.w[r][c], HESSIAN_DXY.w[c][r]);
      EXPECT_EQ(HESSIAN_DXY.w[r][c], -HESSIAN_DXY.w[8 - r][c]);
      EXPECT_EQ(HESSIAN_DXX.w[r][c], HESSIAN_DXX.w[8 - r][8 - c]);
    }
  }
  EXPECT_EQ(sumXX, -21);
  EXPECT_EQ(sumXY, 0);
}

TEST(HessianKernels, ResponseIsTheFloorOfTheUpperWord) {
  const struct {
    HessianSums s;
    int32_t r;
  } cases[] = {
      {{0, 0, 0}, 0},
      {{-21 * 255, -21 * 255, 0}, 0},              // flat white: D = 441 x 255^2 < 2^32
      {{65536, 65536, 0}, 1},                       // D = 2^32 exactly
      {{65536, 65536, 1}, 0},                       // one below
      {{0, 0, 1}, -1},                              // D = -1 rounds down
      {{4000000, -4000000, 0}, -3726},              // a saddle: floor(-1.6e13 / 2^32)
      {{-42000000, -42000000, 0}, 410713},          // strongest blob
      {{42000000, 42000000, 42000000}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hessianResponse(c.s), c.r) << c.s.xx << " " << c.s.yy << " " << c.s.xy;
  }
}

// The image that drives every sum of one kernel to its extreme: 255 where
// the weight has the given sign, 0 elsewhere.
Bytes extremeWindow(const HessianKernel& k, bool positive) {
  Bytes img(81);
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 9; ++c) {
      img[size_t(r) * 9 + c] = ((k.w[r][c] > 0) == positive && k.w[r][c] != 0) ? 255 : 0;
    }
  }
  return img;
}

TEST(HessianKernels, SumsMatchReferenceAtTheExtremes) {
  for (const HessianKernel* k : {&HESSIAN_DXX, &HESSIAN_DYY, &HESSIAN_DXY}) {
    for (bool positive : {true, false}) {
      const Bytes img = extremeWindow(*k, positive);
      EXPECT_EQ(neon_hessian_sums(img.data(), 9, 4, 4), scalar::hessian_sums(img.data(), 9, 4, 4));
    }
  }
  const Bytes white(81, 255);
  const HessianSums s = neon_hessian_sums(white.data(), 9, 4, 4);
  EXPECT_EQ(s.xx, -21 * 255);
  EXPECT_EQ(s.yy, -21 * 255);
  EXPECT_EQ(s.xy, 0);
}

TEST(HessianKernels, RowsMatchReferenceOnRandomImages) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  std::uniform_int_distribution<int> byte(0, 255);
  const struct {
    int32_t width, height, padding;
  } sizes[] = {{9, 9, 0}, {10, 9, 3}, {17, 11, 0}, {33, 33, 1}, {64, 20, 0}, {101, 37, 13}};
  for (const auto& size : sizes) {
    const int32_t stride = size.width + size.padding;
    Bytes img(size_t(stride) * size.height);
    for (auto& v : img) v = static_cast<uint8_t>(byte(rng));
    // Threshold -2^31 keeps every response; 1000 the query path's.
    for (int32_t threshold : {INT32_MIN, -5, 1000}) {
      for (int32_t y = 4; y < size.height - 4; ++y) {
        const int32_t x0 = 4, x1 = size.width - 4;
        std::vector<int32_t> r1(size_t(x1 - x0), 7), r2 = r1;
        std::vector<uint8_t> s1(size_t(x1 - x0), 9), s2 = s1;
        neon_hessian_response_row(img.data(), stride, y, x0, x1, threshold, r1.data(), s1.data());
        scalar::hessian_response_row(img.data(), stride, y, x0, x1, threshold, r2.data(), s2.data());
        ASSERT_EQ(r1, r2) << size.width << "x" << size.height << " row " << y;
        ASSERT_EQ(s1, s2) << size.width << "x" << size.height << " row " << y;
        for (int32_t x = x0; x < x1; ++x) {
          ASSERT_EQ(neon_hessian_sums(img.data(), stride, x, y),
                    scalar::hessian_sums(img.data(), stride, x, y));
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvexAR::cloudclient
