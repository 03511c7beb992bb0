// Vector kernels against their plain references on random images of awkward
// sizes and strides, and hand-computed values of the definitions. Free of
// OpenCV so that the 64-bit Arm check runs it too.

#include "foundation/image/ImageKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "foundation/Configuration.h"
#include "foundation/image/ImageKernelsScalar.h"

namespace orvexAR {
namespace {

struct Size {
  int32_t width;
  int32_t height;
};

// From a single pixel to a little above VGA; odd widths around the vector
// group sizes (8, 15, 16, 32, 48).
const Size SIZES[] = {{1, 1},  {2, 2},   {3, 3},   {4, 4},    {7, 5},    {8, 8},
                      {9, 3},  {15, 6},  {16, 2},  {17, 9},   {18, 18},  {31, 7},
                      {32, 4}, {33, 13}, {47, 11}, {48, 48},  {49, 50},  {63, 17},
                      {64, 9}, {95, 33}, {97, 65}, {129, 31}, {250, 37}, {641, 481}};
// Extra bytes per row beyond the width: none, and odd paddings.
const int32_t PADDINGS[] = {0, 1, 13};

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> d(0, 255);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(d(rng));
  return b;
}

// Runs every (size, stride) case; the callback gets the engine, the sizes and
// a source image of exactly stride x height bytes (so over-reads fault).
template <typename F>
void forEachImage(F&& f) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (const Size& s : SIZES) {
    for (int32_t pad : PADDINGS) {
      const int32_t stride = s.width + pad;
      const Bytes src = randomBytes(rng, size_t(stride) * s.height);
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " stride " << stride);
      f(rng, s.width, s.height, stride, src);
    }
  }
}

TEST(ImageKernels, GrayConversionMatchesReference) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (int32_t n : {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 47, 48, 100, 307200 + 5}) {
    const Bytes src = randomBytes(rng, 3 * size_t(n) + 1);
    Bytes a = randomBytes(rng, size_t(n) + 1), b = a;
    neon_cvtColorRGB2Gray(src.data(), a.data(), n);
    scalar::cvtColorRGB2Gray(src.data(), b.data(), n);
    EXPECT_EQ(a, b) << "n " << n;
  }
}

TEST(ImageKernels, GrayFormulaValues) {
  EXPECT_EQ(grayFromBytes(255, 255, 255), 255);
  EXPECT_EQ(grayFromBytes(1, 1, 1), 1);
  EXPECT_EQ(grayFromBytes(0, 0, 255), 76);
  EXPECT_EQ(grayFromBytes(255, 0, 0), 28);
  // Groups of eight: 7 pixels write nothing, 9 write 8.
  const Bytes white(27, 255);
  Bytes out(9, 7);
  neon_cvtColorRGB2Gray(white.data(), out.data(), 7);
  EXPECT_EQ(out, Bytes(9, 7));
  neon_cvtColorRGB2Gray(white.data(), out.data(), 9);
  EXPECT_EQ(out, (Bytes{255, 255, 255, 255, 255, 255, 255, 255, 7}));
}

TEST(ImageKernels, BgraConversionMatchesReference) {
  forEachImage([](std::mt19937& rng, int32_t w, int32_t h, int32_t, const Bytes&) {
    const Bytes src = randomBytes(rng, 4 * size_t(w) * h);
    Bytes a = randomBytes(rng, size_t(w) * h), b = a;
    neon_cvtColorBGRA2Gray(src.data(), a.data(), w, h);
    scalar::cvtColorBGRA2Gray(src.data(), b.data(), w, h);
    EXPECT_EQ(a, b);
  });
  const Bytes green = {0, 255, 0, 9, 0, 255, 0, 9, 0, 255, 0, 9, 0, 255, 0, 9,
                       0, 255, 0, 9, 0, 255, 0, 9, 0, 255, 0, 9, 0, 255, 0, 9};
  Bytes out(8, 0);
  neon_cvtColorBGRA2Gray(green.data(), out.data(), 8, 1);
  EXPECT_EQ(out, Bytes(8, 150));  // (151 x 255) >> 8
}

TEST(ImageKernels, ResizeHalfMatchesReference) {
  forEachImage([](std::mt19937& rng, int32_t w, int32_t h, int32_t stride, const Bytes& src) {
    // Earlier destination contents must survive where nothing is written.
    Bytes a = randomBytes(rng, std::max(size_t(stride / 2) * (h / 2), size_t(1))), b = a;
    neon_resize_half(w, stride, h, src.data(), a.data());
    scalar::resize_half(w, stride, h, src.data(), b.data());
    EXPECT_EQ(a, b);
    if (stride == w) {
      Bytes c = randomBytes(rng, a.size()), d = c;
      neon_ResizeHalf(src.data(), c.data(), w, h);
      scalar::ResizeHalf(src.data(), d.data(), w, h);
      EXPECT_EQ(c, d);
    }
  });
}

TEST(ImageKernels, ResizeHalfValues) {
  // The inner halvings truncate: (3, 1 / 0, 0) gives 0, not the mean 1.
  Bytes src(16 * 2, 0);
  src[0] = 3;
  src[1] = 1;
  Bytes out(8, 9);
  neon_resize_half(16, 16, 2, src.data(), out.data());
  EXPECT_EQ(out[0], 0);
  std::fill(src.begin(), src.end(), 255);
  neon_resize_half(16, 16, 2, src.data(), out.data());
  EXPECT_EQ(out, Bytes(8, 255));
  // 360 columns: 22 groups of 16 give 176 outputs; the last 4 of 180 stay.
  const Bytes wide(360 * 2, 200);
  Bytes row(180, 1);
  neon_resize_half(360, 360, 2, wide.data(), row.data());
  for (int k = 0; k < 176; ++k) ASSERT_EQ(row[k], 200) << k;
  for (int k = 176; k < 180; ++k) EXPECT_EQ(row[k], 1) << k;
  // A single row does nothing.
  Bytes untouched(8, 5);
  neon_resize_half(16, 16, 1, wide.data(), untouched.data());
  EXPECT_EQ(untouched, Bytes(8, 5));
}

TEST(ImageKernels, ResizeOneThirdMatchesReference) {
  forEachImage([](std::mt19937& rng, int32_t w, int32_t h, int32_t stride, const Bytes& src) {
    Bytes a = randomBytes(rng, std::max(size_t(w / 3) * (h / 3), size_t(1))), b = a;
    neon_resize_one_third(w, stride, h, src.data(), a.data());
    scalar::resize_one_third(w, stride, h, src.data(), b.data());
    EXPECT_EQ(a, b);
  });
}

TEST(ImageKernels, ResizeOneThirdValues) {
  for (int v : {0, 1, 128, 255}) {
    const Bytes src(1920 * 6, uint8_t(v));
    Bytes out(640 * 2, 3);
    neon_resize_one_third(1920, 1920, 6, src.data(), out.data());
    EXPECT_EQ(out, Bytes(640 * 2, uint8_t(v))) << v;
  }
  // One 3 x 3 block: (1 + 2 x 2 + 3 + 2 x 4 + 4 x 5 + 2 x 6 + 7 + 2 x 8 + 9) >> 4 = 80 >> 4.
  const Bytes block = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t out = 0;
  neon_resize_one_third(3, 3, 3, block.data(), &out);
  EXPECT_EQ(out, 5);
}

TEST(ImageKernels, ResizeQuarterMatchesReference) {
  forEachImage([](std::mt19937& rng, int32_t w, int32_t h, int32_t stride, const Bytes& src) {
    Bytes a = randomBytes(rng, std::max(size_t(w / 4) * (h / 4), size_t(1))), b = a;
    neon_resize_quater(w, stride, h, src.data(), a.data());
    scalar::resize_quater(w, stride, h, src.data(), b.data());
    EXPECT_EQ(a, b);
  });
}

TEST(ImageKernels, ResizeQuarterValues) {
  // Rows (1,1,1,1), then three rows of 0: each column gives
  // (((1 + 0 + 1) >> 1) + ((0 + 0 + 1) >> 1)) >> 1 = 0.
  Bytes src(16 * 4, 0);
  for (int c = 0; c < 16; ++c) src[c] = 1;
  Bytes out(4, 9);
  neon_resize_quater(16, 16, 4, src.data(), out.data());
  EXPECT_EQ(out, Bytes(4, 0));
  // Rows 3, 0, 0, 0: ((2 + 0) >> 1) = 1 per column, (4 x 1) >> 2 = 1.
  for (int c = 0; c < 16; ++c) src[c] = 3;
  neon_resize_quater(16, 16, 4, src.data(), out.data());
  EXPECT_EQ(out, Bytes(4, 1));
  // 2560 x 1440 fills every output of the 640 x 360 destination.
  const Bytes big(2560 * 8, 77);
  Bytes small(640 * 2, 0);
  neon_resize_quater(2560, 2560, 8, big.data(), small.data());
  EXPECT_EQ(small, Bytes(640 * 2, 77));
}

// Template sums as the callers precompute them.
void templateSums(const uint8_t* t, int32_t& sumT, int32_t& sumTT) {
  sumT = sumTT = 0;
  for (int i = 0; i < 64; ++i) {
    sumT += t[i];
    sumTT += t[i] * t[i];
  }
}

uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

TEST(ImageKernels, NccAndSumsMatchReference) {
  forEachImage([](std::mt19937& rng, int32_t w, int32_t h, int32_t stride, const Bytes& src) {
    if (w < 8 || h < 8) return;
    std::uniform_int_distribution<int32_t> dx(0, w - 8), dy(0, h - 8);
    for (int trial = 0; trial < 8; ++trial) {
      const Bytes t = randomBytes(rng, 64);
      int32_t sumT, sumTT;
      templateSums(t.data(), sumT, sumTT);
      const int32_t x = dx(rng), y = dy(rng);
      const float a = neon_NCC(t.data(), sumT, sumTT, src.data(), stride, x, y);
      const float b = scalar::NCC(t.data(), sumT, sumTT, src.data(), stride, x, y);
      EXPECT_EQ(bitsOf(a), bitsOf(b)) << a << " vs " << b;
      // Accumulating sums, from starting values near the wrap-around.
      int32_t ii1 = std::numeric_limits<int32_t>::max() - trial, i1 = trial, it1 = -7;
      int32_t ii2 = ii1, i2 = i1, it2 = it1;
      neon_ZMSSDAtPoint(src.data(), stride, t.data(), 0, x, y, ii1, i1, it1);
      scalar::ZMSSDAtPoint(src.data(), stride, t.data(), 0, x, y, ii2, i2, it2);
      EXPECT_EQ(ii1, ii2);
      EXPECT_EQ(i1, i2);
      EXPECT_EQ(it1, it2);
    }
  });
}

// Every score of a window search equals neon_NCC at that top-left, bit for
// bit, and the reference's: windows at the image's edges and one wider than
// the kernel's column block; then a half-flat image (non-finite scores).
void expectWindowMatchesNcc(const Bytes& src, int32_t stride, const Bytes& t, int32_t x, int32_t y,
                            int32_t columns, int32_t rows) {
  int32_t sumT, sumTT;
  templateSums(t.data(), sumT, sumTT);
  std::vector<float> fast(size_t(columns) * size_t(rows)), plain(fast.size());
  neon_NCCWindow(t.data(), sumT, sumTT, src.data(), stride, x, y, columns, rows, fast.data());
  scalar::NCCWindow(t.data(), sumT, sumTT, src.data(), stride, x, y, columns, rows, plain.data());
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t i = 0; i < columns; ++i) {
      const size_t k = size_t(j) * size_t(columns) + size_t(i);
      const float one = neon_NCC(t.data(), sumT, sumTT, src.data(), stride, x + i, y + j);
      ASSERT_EQ(bitsOf(fast[k]), bitsOf(one)) << "window at " << x << ", " << y << ", offset " << i << ", " << j;
      ASSERT_EQ(bitsOf(plain[k]), bitsOf(one)) << "window at " << x << ", " << y << ", offset " << i << ", " << j;
    }
}

TEST(ImageKernels, NccWindowMatchesNccAtEachOffset) {
  forEachImage([](std::mt19937& rng, int32_t w, int32_t h, int32_t stride, const Bytes& src) {
    if (w < 8 || h < 8) return;
    const Bytes t = randomBytes(rng, 64);
    expectWindowMatchesNcc(src, stride, t, 0, 0, w - 7, std::min(h - 7, 12));
    expectWindowMatchesNcc(src, stride, t, 0, h - 8 - std::min(h - 8, 20), std::min(21, w - 7), std::min(21, h - 7));
    expectWindowMatchesNcc(src, stride, t, w - 8, h - 8, 1, 1);
  });
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  Bytes halfFlat = randomBytes(rng, 40 * 30);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 20; ++x) halfFlat[size_t(y) * 40 + size_t(x)] = 90;
  expectWindowMatchesNcc(halfFlat, 40, randomBytes(rng, 64), 0, 0, 33, 23);
  expectWindowMatchesNcc(halfFlat, 40, Bytes(64, 7), 0, 0, 33, 23);  // a flat template too
}

TEST(ImageKernels, NccValues) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  const Bytes t = randomBytes(rng, 64);
  int32_t sumT, sumTT;
  templateSums(t.data(), sumT, sumTT);
  // The template itself as an image with stride 8, its negative, a flat block.
  Bytes negative(64), flat(64, 90);
  for (int i = 0; i < 64; ++i) negative[i] = uint8_t(255 - t[i]);
  EXPECT_NEAR(neon_NCC(t.data(), sumT, sumTT, t.data(), 8, 0, 0), 1.0f, 1e-5f);
  EXPECT_NEAR(neon_NCC(t.data(), sumT, sumTT, negative.data(), 8, 0, 0), -1.0f, 1e-5f);
  EXPECT_FALSE(std::isfinite(neon_NCC(t.data(), sumT, sumTT, flat.data(), 8, 0, 0)));
  // ZMSSD sums of a block of 2s against a template of 3s, added to 10, 20, 30.
  const Bytes twos(64, 2), threes(64, 3);
  int32_t sumII = 10, sumI = 20, sumIT = 30;
  neon_ZMSSDAtPoint(twos.data(), 8, threes.data(), 99, 0, 0, sumII, sumI, sumIT);
  EXPECT_EQ(sumII, 10 + 64 * 4);
  EXPECT_EQ(sumI, 20 + 64 * 2);
  EXPECT_EQ(sumIT, 30 + 64 * 6);
}

TEST(ImageKernels, OrientationHelperMatchesReference) {
  forEachImage([](std::mt19937& rng, int32_t w, int32_t h, int32_t stride, const Bytes& src) {
    if (w < 18 || h < 18) return;
    std::uniform_int_distribution<int32_t> dx(1, w - 17), dy(1, h - 17);
    for (int trial = 0; trial < 4; ++trial) {
      const int32_t x = dx(rng), y = dy(rng);
      Bytes a[4], b[4];
      for (int k = 0; k < 4; ++k) a[k] = b[k] = randomBytes(rng, 256);
      neon_orientation_helper(src.data(), stride, x, y, a[0].data(), a[1].data(), a[2].data(),
                              a[3].data());
      scalar::orientation_helper(src.data(), stride, x, y, b[0].data(), b[1].data(), b[2].data(),
                                 b[3].data());
      for (int k = 0; k < 4; ++k) EXPECT_EQ(a[k], b[k]) << "output " << k;
    }
  });
}

TEST(ImageKernels, OrientationHelperSigns) {
  // A horizontal ramp I = 3 x column and a vertical ramp downwards I = 5 x row:
  // gx = right - left = 6, gy = upper - lower = -10 (negative mask set).
  Bytes image(18 * 18);
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 18; ++c) image[18 * r + c] = uint8_t(3 * c + 5 * r);
  Bytes gx(256), gy(256), gxn(256), gyn(256);
  neon_orientation_helper(image.data(), 18, 1, 1, gx.data(), gy.data(), gxn.data(), gyn.data());
  EXPECT_EQ(gx, Bytes(256, 6));
  EXPECT_EQ(gxn, Bytes(256, 0));
  EXPECT_EQ(gy, Bytes(256, 10));
  EXPECT_EQ(gyn, Bytes(256, 255));
}

TEST(ImageKernels, DescriptorDistance) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (int trial = 0; trial < 200; ++trial) {
    const Bytes a = randomBytes(rng, 36), b = randomBytes(rng, 36);
    EXPECT_EQ(neon_compare_desc(36, a.data(), b.data()),
              scalar::compare_desc(36, a.data(), b.data()));
  }
  const Bytes zeros(36, 0), full(36, 255);
  EXPECT_EQ(neon_compare_desc(36, zeros.data(), full.data()), 2340900);
  EXPECT_EQ(neon_compare_desc(32, zeros.data(), full.data()), 1000000);
  EXPECT_EQ(scalar::compare_desc(37, zeros.data(), full.data()), 1000000);
}

TEST(ImageKernels, RotatePatchMatchesReference) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  // Realistic weights and samples, then the full 32-bit range (wrapping sums).
  const std::pair<int32_t, int32_t> ranges[] = {
      {0, 65536},
      {-70000, 70000},
      {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}};
  for (const auto& range : ranges) {
    std::uniform_int_distribution<int32_t> d(range.first, range.second);
    std::vector<int32_t> in[8];
    for (auto& v : in) {
      v.resize(256);
      for (auto& x : v) x = d(rng);
    }
    std::vector<int32_t> a(256), b(256);
    neon_rotate_patch(in[0].data(), in[1].data(), in[2].data(), in[3].data(), in[4].data(),
                      in[5].data(), in[6].data(), in[7].data(), a.data());
    scalar::rotate_patch(in[0].data(), in[1].data(), in[2].data(), in[3].data(), in[4].data(),
                         in[5].data(), in[6].data(), in[7].data(), b.data());
    EXPECT_EQ(a, b);
  }
}

TEST(ImageKernels, RotatePatchCarriesThePreviousRun) {
  std::vector<int32_t> w1(256, 65536), zero(256, 0), p1(256), out(256);
  for (int e = 0; e < 256; ++e) p1[e] = (e * 131) % 32768;
  neon_rotate_patch(w1.data(), zero.data(), zero.data(), zero.data(), p1.data(), zero.data(),
                    zero.data(), zero.data(), out.data());
  EXPECT_EQ(out, p1);  // the carry adds less than one before the shift
  // The products are 32-bit: 65536 x 40000 wraps, and the shift keeps the sign.
  std::vector<int32_t> wrapping(256, 40000);
  neon_rotate_patch(w1.data(), zero.data(), zero.data(), zero.data(), wrapping.data(), zero.data(),
                    zero.data(), zero.data(), out.data());
  EXPECT_EQ(out[0], 40000 - 65536);
  EXPECT_EQ(out[4], 40000 - 65536 - 1);  // the negative carry lowers the next run
  // Samples just under 3 x 65536 with weight 1: run 0 gives 2, and the carried
  // 2 lifts every later run to (196606 + 2) >> 16 = 3.
  std::vector<int32_t> ones(256, 1), big(256, 3 * 65536 - 2);
  neon_rotate_patch(ones.data(), zero.data(), zero.data(), zero.data(), big.data(), zero.data(),
                    zero.data(), zero.data(), out.data());
  for (int e = 0; e < 256; ++e) {
    const bool firstRun = (e / 4) % 4 == 0;
    ASSERT_EQ(out[e], firstRun ? 2 : 3) << e;
  }
}

TEST(ImageKernels, SadBinarizeDistance) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (int32_t n : {0, 16, 32, 64, 256, 4096}) {
    const Bytes a = randomBytes(rng, size_t(n) + 1), b = randomBytes(rng, size_t(n) + 1);
    EXPECT_EQ(neon_SAD(a.data(), b.data(), n), scalar::SAD(a.data(), b.data(), n)) << n;
  }
  // Lanes keep their sums modulo 256: two differences of 255 give 254 per lane.
  const Bytes zeros(64, 0), full(64, 255);
  EXPECT_EQ(neon_SAD(zeros.data(), full.data(), 32), 16 * 254);

  forEachImage([](std::mt19937& rng, int32_t w, int32_t h, int32_t, const Bytes& src) {
    for (int threshold : {0, 1, 127, 254, 255}) {
      Bytes a = randomBytes(rng, size_t(w) * h), b = a;
      neon_Binarize(src.data(), a.data(), uint8_t(threshold), w, h);
      scalar::Binarize(src.data(), b.data(), uint8_t(threshold), w, h);
      EXPECT_EQ(a, b);
    }
  });
  const Bytes levels = {0, 99, 100, 101, 255};
  Bytes bin(5);
  neon_Binarize(levels.data(), bin.data(), 100, 5, 1);
  EXPECT_EQ(bin, (Bytes{0, 0, 0, 255, 255}));

  for (int trial = 0; trial < 100; ++trial) {
    const Bytes a = randomBytes(rng, 64), b = randomBytes(rng, 64);
    EXPECT_EQ(neon_CalcDistance(a.data(), b.data()), scalar::CalcDistance(a.data(), b.data()));
  }
  // Each 16-bit lane holds 8 x 65,025 modulo 65,536 = 61,448.
  EXPECT_EQ(neon_CalcDistance(zeros.data(), full.data()), std::sqrt(8.0 * 61448.0));
  EXPECT_FALSE(getIsSimdSupported());
}

TEST(ImageKernels, Gaussian3x3MatchesReference) {
  forEachImage([](std::mt19937& rng, int32_t w, int32_t h, int32_t stride, const Bytes& src) {
    Bytes a = randomBytes(rng, size_t(stride) * h), b = a;
    neon_gaussian_3x3(w, stride, h, src.data(), a.data());
    scalar::gaussian_3x3(w, stride, h, src.data(), b.data());
    EXPECT_EQ(a, b);
  });
  // Border pixels are not written; the interior of a lone 160 is 10/20/40.
  Bytes image(5 * 5, 0), out(5 * 5, 7);
  image[12] = 160;
  neon_gaussian_3x3(5, 5, 5, image.data(), out.data());
  const Bytes expected = {7,  7, 7, 7,  7,  7,  10, 20, 10, 7, 7, 20, 40,
                          20, 7, 7, 10, 20, 10, 7,  7,  7,  7, 7, 7};
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace orvexAR
