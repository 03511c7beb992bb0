// Vector forms of the platform's image-processing kernels against their plain
// references on awkward widths and strides, and the hand-computed values of
// the definitions. Free of OpenCV so that the 64-bit Arm check runs it too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "foundation/Configuration.h"
#include "foundation/image/ImageKernelsScalar.h"
#include "platform/image/ImageProcessing.h"
#include "platform/image/ImageProcessingReference.h"

namespace orvexAR {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> d(0, 255);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(d(rng));
  return b;
}

/// Bytes of a plane whose last row ends at its width, so that reading or
/// writing past the last pixel faults under the address sanitizer.
size_t planeBytes(int32_t width, int32_t height, int32_t stride) {
  return height < 1 ? 0 : size_t(stride) * (height - 1) + width;
}

struct Case {
  int32_t width, height, stride;
};

// Widths around the 16-pixel blocks (width - 2 a multiple of 16 for 18 and
// 34 only), a wide odd one, and strides wider than the width.
const Case CASES[] = {{3, 3, 3},      {5, 4, 5},   {17, 5, 17},  {18, 6, 18}, {18, 7, 32},
                      {34, 9, 34},    {34, 8, 41}, {40, 11, 40}, {40, 6, 64}, {641, 13, 641},
                      {641, 12, 656}, {33, 3, 33}, {1, 4, 1},    {2, 5, 7}};

using Kernel = void (*)(int32_t, int32_t, int32_t, const uint8_t*, uint8_t*);

void expectSameAsReference(Kernel vector, Kernel reference) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (const Case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride);
    const size_t n = planeBytes(c.width, c.height, c.stride);
    const Bytes src = randomBytes(rng, n);
    // Both destinations start from the same bytes: unwritten ones must match.
    Bytes a = randomBytes(rng, n);
    Bytes b = a;
    vector(c.width, c.height, c.stride, src.data(), a.data());
    reference(c.width, c.height, c.stride, src.data(), b.data());
    ASSERT_EQ(a, b);
  }
}

TEST(ImageProcessingNeon, SharpenMatchesReference) {
  expectSameAsReference(&ImageProcessing::neon_sharpen, &ImageProcessingReference::neon_sharpen);
}

TEST(ImageProcessingNeon, GaussianMatchesReferenceAndPlainForm) {
  const Kernel reference = [](int32_t w, int32_t h, int32_t s, const uint8_t* src, uint8_t* dst) {
    scalar::gaussian_3x3(w, s, h, src, dst);
  };
  expectSameAsReference(&ImageProcessing::neon_gaussian_3x3, reference);
  // Sums of at most 16 x 255 fit 16 bits: the plain form gives the same bytes.
  expectSameAsReference(&ImageProcessing::gaussian_3x3, reference);
}

TEST(ImageProcessingNeon, SharpenWrapsWherePlainFormClamps) {
  // Row 1 holds the centre value throughout, rows 0 and 2 the neighbours':
  // the sum is 3 x centre - 2 x neighbour. 600 wraps to 88 (plain: 255),
  // -200 to 56 (plain: 0); 80 is 80 in both.
  struct Value {
    uint8_t centre, neighbour;
  };
  for (const Value& v : {Value{200, 0}, Value{0, 100}, Value{60, 50}}) {
    const int32_t w = 20, h = 3;  // 18 interior columns: one block and two more
    Bytes src(size_t(w) * h, v.neighbour);
    for (int32_t x = 0; x < w; ++x) src[size_t(w) + x] = v.centre;
    Bytes wrapped(src.size(), 7), clamped(src.size(), 7);
    ImageProcessing::neon_sharpen(w, h, w, src.data(), wrapped.data());
    ImageProcessing::sharpen(w, h, w, src.data(), clamped.data());
    const int32_t exact = 3 * v.centre - 2 * v.neighbour;
    for (int32_t x = 1; x < w - 1; ++x) {
      ASSERT_EQ(wrapped[size_t(w) + x], uint8_t(exact & 0xff)) << x;
      ASSERT_EQ(clamped[size_t(w) + x], uint8_t(std::clamp(exact, 0, 255))) << x;
    }
    EXPECT_EQ(wrapped[size_t(w)], 7);
    EXPECT_EQ(wrapped[size_t(w) + w - 1], 7);
  }
}

TEST(ImageProcessingNeon, HalfImageMatchesReference) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (const Case& c : CASES) {
    for (int32_t destPadding : {0, 3}) {
      const int32_t destStride = c.width / 2 + destPadding;
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride
                                      << " dest stride " << destStride);
      const Bytes src = randomBytes(rng, planeBytes(c.width, c.height, c.stride));
      const size_t outBytes = planeBytes(c.width / 2, c.height / 2, destStride);
      Bytes a = randomBytes(rng, outBytes);
      Bytes b = a;
      ImageProcessing::neon_halfImage(c.width, c.height, c.stride, destStride, src.data(),
                                      a.data());
      ImageProcessingReference::neon_halfImage(c.width, c.height, c.stride, destStride, src.data(),
                                               b.data());
      ASSERT_EQ(a, b);
    }
  }
}

TEST(ImageProcessingNeon, HalfImageAveragesInTwoSteps) {
  // Blocks a b / c d repeated over two rows of 36 pixels (two vector blocks
  // and two leftover outputs): the vector form halves twice, the plain form
  // shifts the sum once.
  struct Block {
    uint8_t a, b, c, d, vector, plain;
  };
  for (const Block& k :
       {Block{3, 1, 0, 0, 0, 1}, Block{3, 3, 0, 0, 1, 1}, Block{254, 255, 255, 255, 254, 254},
        Block{255, 255, 255, 255, 255, 255}}) {
    const int32_t w = 36, h = 2;
    Bytes src(size_t(w) * h);
    for (int32_t x = 0; x < w; x += 2) {
      src[x] = k.a;
      src[x + 1] = k.b;
      src[size_t(w) + x] = k.c;
      src[size_t(w) + x + 1] = k.d;
    }
    Bytes vector(w / 2, 0), plain(w / 2, 0);
    ImageProcessing::neon_halfImage(w, h, w, w / 2, src.data(), vector.data());
    ImageProcessing::halfImage(w, h, w, w / 2, src.data(), plain.data());
    EXPECT_EQ(vector, Bytes(w / 2, k.vector)) << int(k.a) << " " << int(k.b);
    EXPECT_EQ(plain, Bytes(w / 2, k.plain)) << int(k.a) << " " << int(k.b);
  }
}

TEST(ImageProcessingNeon, ConversionsMatchReferenceOnWholeGroups) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (int32_t n : {0, 7, 8, 9, 16, 23, 641, 1280 * 3 + 5}) {
    SCOPED_TRACE(n);
    const Bytes bgra = randomBytes(rng, size_t(n) * 4);
    Bytes a = randomBytes(rng, size_t(n));
    Bytes b = a;
    const Bytes before = a;
    ImageProcessing::neon_convert_bgra_to_grayscale(a.data(), bgra.data(), n);
    ImageProcessingReference::neon_convert_bgra_to_grayscale(b.data(), bgra.data(), n);
    ASSERT_EQ(a, b);
    // The last n mod 8 destination bytes keep theirs.
    for (int32_t i = 8 * (n / 8); i < n; ++i) ASSERT_EQ(a[i], before[i]);

    const Bytes gray = randomBytes(rng, size_t(n));
    Bytes c = randomBytes(rng, size_t(n) * 4);
    Bytes d = c;
    const Bytes beforeBgra = c;
    ImageProcessing::neon_convert_grayscale_to_bgra(c.data(), gray.data(), n);
    ImageProcessingReference::neon_convert_grayscale_to_bgra(d.data(), gray.data(), n);
    ASSERT_EQ(c, d);
    for (size_t i = 32 * size_t(n / 8); i < c.size(); ++i) ASSERT_EQ(c[i], beforeBgra[i]);
  }
}

TEST(ImageProcessingNeon, ConversionValues) {
  // Pure green: (150 x 255) >> 8 = 149 in the plain form, (151 x 255) >> 8 =
  // 150 in the vector form, whatever the alpha.
  Bytes bgra;
  for (int i = 0; i < 8; ++i) bgra.insert(bgra.end(), {0, 255, 0, uint8_t(i * 30)});
  Bytes plain(8), vector(8);
  ImageProcessing::ImgUtil_ConvertBGRA888ToY8(bgra.data(), 4, 2, plain.data());
  ImageProcessing::neon_convert_bgra_to_grayscale(vector.data(), bgra.data(), 8);
  EXPECT_EQ(plain, Bytes(8, 149));
  EXPECT_EQ(vector, Bytes(8, 150));

  // Gray to BGRA writes an alpha of 1, not 255.
  const Bytes gray = {0, 9, 128, 255, 1, 2, 3, 4};
  Bytes a(32, 77), b(32, 77);
  ImageProcessing::ImgUtil_ConvertY8ToBGRA(gray.data(), 8, 1, a.data());
  ImageProcessing::neon_convert_grayscale_to_bgra(b.data(), gray.data(), 8);
  for (int i = 0; i < 8; ++i) {
    const Bytes expected = {gray[i], gray[i], gray[i], 1};
    EXPECT_EQ(Bytes(a.begin() + 4 * i, a.begin() + 4 * i + 4), expected) << i;
  }
  EXPECT_EQ(a, b);
}

TEST(ImageProcessingNeon, GaussianOfOneBrightPixel) {
  // 160 in black: 10 20 10 / 20 40 20 / 10 20 10 around it; nothing else
  // changes (the border is not written and keeps its 99s).
  const int32_t w = 21, h = 5;
  Bytes src(size_t(w) * h, 0);
  src[size_t(2) * w + 9] = 160;
  for (Kernel k : {&ImageProcessing::gaussian_3x3, &ImageProcessing::neon_gaussian_3x3}) {
    Bytes out(src.size(), 99);
    k(w, h, w, src.data(), out.data());
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        int expected = border ? 99 : 0;
        if (!border && std::abs(x - 9) <= 1 && std::abs(y - 2) <= 1)
          expected = 40 >> (std::abs(x - 9) + std::abs(y - 2));
        ASSERT_EQ(out[size_t(y) * w + x], expected) << x << "," << y;
      }
    }
  }
}

TEST(ImageProcessingNeon, TooSmallOrNullDoesNothing) {
  Bytes src(64, 200), out(64, 5);
  for (Kernel k : {&ImageProcessing::neon_sharpen, &ImageProcessing::neon_gaussian_3x3,
                   &ImageProcessing::sharpen, &ImageProcessing::gaussian_3x3}) {
    k(2, 8, 8, src.data(), out.data());
    k(8, 2, 8, src.data(), out.data());
    k(8, 8, 8, nullptr, out.data());
    k(8, 8, 8, src.data(), nullptr);
  }
  ImageProcessing::neon_halfImage(8, 1, 8, 4, src.data(), out.data());
  ImageProcessing::halfImage(8, 1, 8, 4, src.data(), out.data());
  EXPECT_EQ(out, Bytes(64, 5));
}

}  // namespace
}  // namespace orvexAR
