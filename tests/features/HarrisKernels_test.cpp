// The vector response map of the Harris detector against its scalar
// reference, on random buffers of awkward sizes and strides. OpenCV-free, so
// it also runs on 64-bit Arm (scripts/arm-check.sh).

#include "features/detect/HarrisKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace orvexAR {
namespace {

TEST(HarrisKernels, VectorMapEqualsScalarReference) {
  std::mt19937 rng(11);
  const struct {
    int width, height, stride;
    int lo, hi;  // pixel range
  } cases[] = {
      {5, 5, 5, 0, 255},     {6, 7, 9, 0, 255},    {13, 9, 13, 100, 140}, {17, 11, 20, 0, 255},
      {37, 23, 41, 0, 1},    {64, 8, 64, 0, 255},  {101, 45, 128, 0, 255}, {4, 30, 4, 0, 255},
      {30, 4, 30, 0, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " stride " << c.stride);
    std::uniform_int_distribution<int> pixel(c.lo, c.hi);
    std::vector<uint8_t> img(size_t(c.stride) * c.height);
    for (auto& p : img) p = uint8_t(pixel(rng));
    // Black/white blocks: the largest sums a 3 x 3 window can reach.
    if (c.width >= 13 && c.hi == 255) {
      for (int y = 0; y < c.height / 2; ++y) std::memset(&img[size_t(y) * c.stride], 255, size_t(c.width / 2));
    }
    for (float k : {0.04f, 0.0f, 0.25f}) {
      std::vector<float> ref(img.size(), -7.0f);
      std::vector<float> vec(img.size(), -7.0f);
      const float refBest = harris::responseMapScalar(img.data(), c.width, c.height, c.stride, k, ref.data());
      const float vecBest = harris::responseMap(img.data(), c.width, c.height, c.stride, k, vec.data());
      EXPECT_EQ(vecBest, refBest);
      for (size_t i = 0; i < img.size(); ++i) {
        ASSERT_EQ(std::memcmp(&vec[i], &ref[i], sizeof(float)), 0) << "entry " << i << ": " << vec[i] << " vs " << ref[i];
      }
      // Untouched outside rows and columns 2 .. size - 3.
      if (c.width >= 5 && c.height >= 5) {
        EXPECT_EQ(vec[size_t(c.stride) + 2], -7.0f);
      }
      EXPECT_EQ(vec[0], -7.0f);
    }
  }
}

TEST(HarrisKernels, ResponseOfWindowSums) {
  EXPECT_EQ(harris::response(0, 0, 0, 0.04f), 0.0f);
  // A black/white corner: far beyond the int32 range, still exact enough.
  const int s = 3 * 255 * 255;
  const double expected = double(s) * s - 0.0 - double(0.04f) * (2.0 * s) * (2.0 * s);
  EXPECT_FLOAT_EQ(harris::response(s, 0, s, 0.04f), float(expected));
  EXPECT_GT(harris::response(s, 0, s, 0.04f), 2.1e9f);
  EXPECT_LT(harris::response(s, s, s, 0.04f), 0.0f) << "an edge";
}

}  // namespace
}  // namespace orvexAR
