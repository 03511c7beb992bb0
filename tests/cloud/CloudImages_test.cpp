// The cloud client's images, reductions and gray pyramid against closed
// forms. Free of OpenCV so that the 64-bit Arm check runs it too.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cloud/client/ImgPyramid.h"
#include "cloud/client/ImgResizer.h"
#include "foundation/Configuration.h"

namespace orvexAR::cloudclient {
namespace {

std::shared_ptr<Img> filledGray(int32_t w, int32_t h, uint8_t v) {
  auto img = Img_Create_Y8(w, h);
  std::memset(img->data.get(), v, size_t(img->size));
  return img;
}

std::shared_ptr<Img> randomGray(int32_t w, int32_t h, uint32_t seed) {
  auto img = Img_Create_Y8(w, h);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, 255);
  for (int32_t i = 0; i < img->size; ++i) img->data[i] = static_cast<uint8_t>(d(rng));
  return img;
}

uint8_t at(const Img& img, int32_t x, int32_t y) { return img.data[size_t(y) * img.width + x]; }

TEST(CloudImg, CreationSizesAndLimits) {
  auto gray = Img_Create_Y8(7, 5);
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->type, IMG_TYPE_Y8);
  EXPECT_EQ(gray->size, 35);
  auto color = Img_Create_BGR888(7, 5);
  ASSERT_TRUE(color);
  EXPECT_EQ(color->type, IMG_TYPE_BGR888);
  EXPECT_EQ(color->size, 105);
  // Zero sizes are images without pixels; negative sizes and byte counts
  // past the limit (or past 32 bits) are no image.
  EXPECT_TRUE(Img_Create_Y8(0, 10));
  EXPECT_FALSE(Img_Create_Y8(-1, 10));
  EXPECT_FALSE(Img_Create_BGR888(10, -3));
  EXPECT_FALSE(Img_Create_Y8(65536, 65536));                     // 2^32 wraps to 0 in 32 bits
  EXPECT_FALSE(Img_Create_BGR888(46341, 46341));                 // 3 x 2^31 and a bit
  EXPECT_FALSE(Img_Create_Y8(int32_t(IMG_MAX_BYTES / 16) + 1, 16));
  EXPECT_TRUE(Img_Create_Y8(int32_t(IMG_MAX_BYTES / 4096), 1));
}

TEST(CloudImgResizer, HalvingTruncatesTheMeanAndDropsOddEdges) {
  auto img = Img_Create_Y8(5, 3);
  const uint8_t px[15] = {1, 2, 3, 4, 9, 4, 4, 6, 7, 9, 9, 9, 9, 9, 9};
  std::memcpy(img->data.get(), px, 15);
  auto half = ImgResizer_HalfImgBy2x2Avg_Y8(img);
  ASSERT_TRUE(half);
  ASSERT_EQ(half->width, 2);
  ASSERT_EQ(half->height, 1);
  EXPECT_EQ(at(*half, 0, 0), (1 + 2 + 4 + 4) >> 2);  // 11 / 4 = 2
  EXPECT_EQ(at(*half, 1, 0), (3 + 4 + 6 + 7) >> 2);  // 20 / 4 = 5
  // One pixel wide or high: a zero dimension.
  auto thin = ImgResizer_HalfImgBy2x2Avg_Y8(filledGray(1, 6, 3));
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->width, 0);
  EXPECT_EQ(thin->height, 3);
  // Per byte of a three-byte image; the wrong type gives nothing.
  auto color = Img_Create_BGR888(2, 2);
  const uint8_t c[12] = {0, 10, 200, 1, 11, 201, 2, 12, 202, 3, 14, 203};
  std::memcpy(color->data.get(), c, 12);
  auto halfColor = ImgResizer_HalfImgBy2x2Avg_BGR888(color);
  ASSERT_TRUE(halfColor);
  EXPECT_EQ(halfColor->data[0], 1);
  EXPECT_EQ(halfColor->data[1], 11);
  EXPECT_EQ(halfColor->data[2], 201);
  EXPECT_FALSE(ImgResizer_HalfImgBy2x2Avg_Y8(color));
  EXPECT_FALSE(ImgResizer_HalfImgBy2x2Avg_BGR888(img));
}

TEST(CloudImgResizer, BicubicKernelWeights) {
  const struct {
    float t, weight;
  } cases[] = {{0.0f, 1.0f},      {0.5f, 0.5625f}, {-0.5f, 0.5625f}, {1.0f, 0.0f},
               {1.5f, -0.0625f}, {-1.5f, -0.0625f}, {2.0f, 0.0f},   {-7.0f, 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(ImgResizer_BiCubicKernel(c.t), c.weight) << c.t;
}

TEST(CloudImgResizer, FactorsChooseHalvingOrBicubic) {
  auto img = randomGray(640, 480, Configuration::Global::RANDOM_SEED);
  // Exactly one half: the halving itself, not a bicubic image.
  auto half = ImgResizer_ResizeImg_Y8(img, 0.5);
  auto halving = ImgResizer_HalfImgBy2x2Avg_Y8(img);
  ASSERT_TRUE(half);
  ASSERT_EQ(half->width, 320);
  ASSERT_EQ(half->height, 240);
  EXPECT_EQ(0, std::memcmp(half->data.get(), halving->data.get(), size_t(half->size)));
  // Three quarters: one bicubic reduction.
  auto three = ImgResizer_ResizeImg_Y8(img, 0.75);
  auto bicubic = ImgResizer_Bicubic_Y8(img, 0.75);
  ASSERT_TRUE(three);
  ASSERT_EQ(three->width, 480);
  ASSERT_EQ(three->height, 360);
  EXPECT_EQ(0, std::memcmp(three->data.get(), bicubic->data.get(), size_t(three->size)));
  // A quarter and a bit: two halvings, then bicubic by 0.8.
  auto small = ImgResizer_ResizeImg_Y8(img, 0.2);
  auto viaHalves = ImgResizer_Bicubic_Y8(
      ImgResizer_HalfImgBy2x2Avg_Y8(ImgResizer_HalfImgBy2x2Avg_Y8(img)), 128.0 / 160.0);
  ASSERT_TRUE(small);
  ASSERT_EQ(small->width, 128);
  ASSERT_EQ(small->height, 96);
  EXPECT_EQ(0, std::memcmp(small->data.get(), viaHalves->data.get(), size_t(small->size)));
}

TEST(CloudImgResizer, FactorsOutOfRangeGiveNoImage) {
  auto img = randomGray(64, 48, 7);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Without the guard, s <= 0 halves forever (T < 0) or down to width 0.
  for (double s : {1.0, 1.5, 0.0, -0.0, -0.25, -3.0, nan, inf, -inf}) {
    EXPECT_FALSE(ImgResizer_ResizeImg_Y8(img, s)) << s;
  }
  for (double s : {0.5, 1.0, 0.25, nan}) EXPECT_FALSE(ImgResizer_Bicubic_Y8(img, s)) << s;
  EXPECT_FALSE(ImgResizer_ResizeImg_BGR888(img, 0.7));
  EXPECT_FALSE(ImgResizer_ResizeImg_Y8(nullptr, 0.7));
  // A tiny positive factor ends at a zero width, in finite time.
  auto tiny = ImgResizer_ResizeImg_Y8(img, 1e-9);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 0);
}

TEST(CloudImgResizer, ConstantImageShowsTheTruncatedEdgeWeights) {
  auto img = filledGray(640, 480, 200);
  auto out = ImgResizer_ResizeImg_Y8(img, 453.0 / 640.0);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 453);
  ASSERT_EQ(out->height, 340);
  // Weights along the first row and column sum to 17/16: 200 x 289/256 = 225.8
  // in the corner, 212.5 along the edges; the truncated sum elsewhere.
  EXPECT_EQ(at(*out, 0, 0), 225);
  for (int32_t c = 1; c < out->width; ++c) ASSERT_EQ(at(*out, c, 0), 212) << c;
  for (int32_t r = 1; r < out->height; ++r) ASSERT_EQ(at(*out, 0, r), 212) << r;
  for (int32_t r = 1; r < out->height; ++r) {
    for (int32_t c = 1; c < out->width; ++c) {
      const int v = at(*out, c, r);
      ASSERT_TRUE(v == 199 || v == 200) << c << "," << r << ": " << v;
    }
  }
}

TEST(CloudImgResizer, RampKeepsItsLine) {
  // The a = -0.5 kernel reproduces linear functions: away from the borders
  // the output is the ramp at x = rx c - 0.5, truncated.
  auto img = Img_Create_Y8(200, 40);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 200; ++x) img->data[size_t(y) * 200 + x] = static_cast<uint8_t>(20 + x);
  }
  auto out = ImgResizer_Bicubic_Y8(img, 0.75);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 150);
  const float rx = 200.0f / 150.0f;
  for (int32_t r = 2; r < out->height - 2; ++r) {
    for (int32_t c = 2; c < out->width - 2; ++c) {
      const float expected = 20.0f + rx * float(c) - 0.5f;
      ASSERT_NEAR(at(*out, c, r), expected, 1.0f) << c << "," << r;
    }
  }
}

TEST(CloudImgResizer, ThreeByteImagesMatchTheirChannels) {
  // Each channel of the BGR888 reduction equals the gray reduction of it.
  const int32_t w = 97, h = 61;
  auto color = Img_Create_BGR888(w, h);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(0, 255);
  for (int32_t i = 0; i < color->size; ++i) color->data[i] = static_cast<uint8_t>(d(rng));
  auto reduced = ImgResizer_ResizeImg_BGR888(color, 0.3);
  ASSERT_TRUE(reduced);
  for (int32_t ch = 0; ch < 3; ++ch) {
    auto plane = Img_Create_Y8(w, h);
    for (int32_t i = 0; i < w * h; ++i) plane->data[i] = color->data[3 * i + ch];
    auto gray = ImgResizer_ResizeImg_Y8(plane, 0.3);
    ASSERT_TRUE(gray);
    ASSERT_EQ(gray->width, reduced->width);
    ASSERT_EQ(gray->height, reduced->height);
    for (int32_t i = 0; i < gray->size; ++i) ASSERT_EQ(gray->data[i], reduced->data[3 * i + ch]);
  }
}

std::vector<std::pair<int32_t, int32_t>> levelSizes(const ImgPyramid_Y8& pyramid) {
  std::vector<std::pair<int32_t, int32_t>> sizes;
  for (int32_t i = 0; i < pyramid.levels->count(); ++i) {
    const auto& level = pyramid.levels->Get(i);
    sizes.emplace_back(level->width, level->height);
  }
  return sizes;
}

TEST(CloudImgPyramid, LevelSizesOfTheQueryPath) {
  using Sizes = std::vector<std::pair<int32_t, int32_t>>;
  const struct {
    int32_t w, h;
    Sizes levels;
  } cases[] = {
      {640, 480, {{640, 480}, {453, 340}, {320, 240}, {226, 170}, {160, 120}, {113, 85}, {80, 60}, {57, 43}}},
      {640, 360, {{640, 360}, {453, 255}, {320, 180}, {226, 127}, {160, 90}, {113, 64}, {80, 45}}},
      {80, 80, {{80, 80}, {57, 57}, {40, 40}}},
      {57, 40, {{57, 40}}},
      {20, 10, {{20, 10}}},  // level 0 whatever its size
  };
  for (const auto& c : cases) {
    auto image = randomGray(c.w, c.h, 11);
    auto pyramid = ImgPyramid_Y8_Create(image, c.w, 2, 40, 40);
    ASSERT_TRUE(pyramid);
    EXPECT_EQ(pyramid->width, c.w);
    EXPECT_EQ(levelSizes(*pyramid), c.levels) << c.w << "x" << c.h;
    EXPECT_EQ(pyramid->levels->Get(0), image);
  }
}

TEST(CloudImgPyramid, LevelsAreTheHalvingsAndReductionsOfTheOctaves) {
  auto image = randomGray(320, 240, 5);
  auto pyramid = ImgPyramid_Y8_Create(image, 320, 2, 40, 40);
  ASSERT_EQ(pyramid->levels->count(), 6);
  auto octave1 = ImgResizer_HalfImgBy2x2Avg_Y8(image);
  auto between = ImgResizer_ResizeImg_Y8(octave1, 1.0 / std::sqrt(2.0));
  const auto& l2 = pyramid->levels->Get(2);
  const auto& l3 = pyramid->levels->Get(3);
  EXPECT_EQ(0, std::memcmp(l2->data.get(), octave1->data.get(), size_t(l2->size)));
  ASSERT_EQ(l3->size, between->size);
  EXPECT_EQ(0, std::memcmp(l3->data.get(), between->data.get(), size_t(l3->size)));
}

TEST(CloudImgPyramid, MinimumsBelowOneAndOddInputsEnd) {
  // Minimums of 0 or less count as 1: the octaves stop at 1 x 1 instead of
  // halving 0 x 0 forever.
  auto pyramid = ImgPyramid_Y8_Create(randomGray(16, 8, 1), 16, 1, 0, -5);
  EXPECT_EQ(levelSizes(*pyramid),
            (std::vector<std::pair<int32_t, int32_t>>{{16, 8}, {8, 4}, {4, 2}, {2, 1}}));
  EXPECT_EQ(ImgPyramid_Y8_Create(nullptr, 0, 2, 40, 40)->levels->count(), 0);
  // A colour image is its own only level (its extraction then fails).
  auto color = Img_Create_BGR888(200, 200);
  std::memset(color->data.get(), 0, size_t(color->size));
  EXPECT_EQ(ImgPyramid_Y8_Create(color, 200, 2, 40, 40)->levels->count(), 1);
}

}  // namespace
}  // namespace orvexAR::cloudclient
