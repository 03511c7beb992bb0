// Gray images: construction and ownership, the pyramid depth rule, the
// bilinear sampler, the downsamplings against their closed forms, sharpening
// and region copies. Free of OpenCV (the 64-bit Arm check runs it too).

#include "foundation/image/GrayImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "foundation/Configuration.h"

namespace orvexAR {
namespace {

using Bytes = std::vector<uint8_t>;

// The byte buffer dies on return, so this relies on the constructor copying the pixels when its
// fifth argument is omitted. The width is widened to size_t before the multiplication.
GrayImage randomImage(std::mt19937& rng, int32_t w, int32_t h) {
  std::uniform_int_distribution<int> d(0, 255);
  Bytes b(size_t(w) * h);
  for (auto& v : b) v = uint8_t(d(rng));
  return GrayImage(w, h, b.data(), false);
}

// Steps by the stride rather than the width and checks no range, so callers must keep x and y
// inside the image. The int result lets the expected values below be summed without wrapping at
// 255.
int at(const GrayImage& g, int x, int y) { return g.getData()[y * g.getStride() + x]; }

TEST(GrayImage, ConstructionAndOwnership) {
  const GrayImage empty;
  EXPECT_EQ(empty.getWidth(), 0);
  EXPECT_EQ(empty.getSize(), 0);
  EXPECT_EQ(empty.getData(), nullptr);
  EXPECT_TRUE(empty.ownsData());

  // A null source with valid dimensions gives an allocated image filled with 0. The stride equals
  // the width, so the size is 5 x 3 = 15 bytes.
  const GrayImage zeros(5, 3, nullptr, false);
  EXPECT_EQ(zeros.getStride(), 5);
  EXPECT_EQ(zeros.getSize(), 15);
  EXPECT_EQ(Bytes(zeros.getData(), zeros.getData() + 15), Bytes(15, 0));

  // Three images start from the same six bytes. The fifth argument decides ownership and behaves
  // as true when omitted; changing pixels[0] afterwards tells the copies, which keep 1, from the
  // view.
  Bytes pixels = {1, 2, 3, 4, 5, 6};
  GrayImage copy(3, 2, pixels.data(), false);
  GrayImage view(3, 2, pixels.data(), false, false);
  GrayImage owned(3, 2, pixels.data(), false, true);
  pixels[0] = 99;
  EXPECT_EQ(copy.getData()[0], 1);
  EXPECT_EQ(owned.getData()[0], 1);
  EXPECT_EQ(view.getData(), pixels.data());
  EXPECT_FALSE(view.ownsData());

  // Only a borrowing image follows a new pointer.
  Bytes other(6, 7);
  // The new buffer also holds 3 x 2 = 6 bytes, because the call passes no size. From here on the
  // view reads from other, which must outlive it.
  view.setSharedData(other.data());
  copy.setSharedData(other.data());
  EXPECT_EQ(view.getData(), other.data());
  EXPECT_NE(copy.getData(), other.data());
  copy.setZero();
  EXPECT_EQ(Bytes(copy.getData(), copy.getData() + 6), Bytes(6, 0));

  // Three-byte conversion of every pixel, the last partial group included.
  const Bytes rgb = {255, 255, 255, 1,   1, 1, 0, 0, 255, 255, 0,   0, 0, 0,
                     0,   255, 255, 255, 1, 1, 1, 0, 0,   255, 255, 0, 0};
  // Nine pixels leave one over after a group of eight. The third byte of a pixel weighs more than
  // the first: 0, 0, 255 gives 76 while 255, 0, 0 gives 28, so exchanging the two would fail here.
  const GrayImage gray(9, 1, rgb.data(), true);
  EXPECT_EQ(Bytes(gray.getData(), gray.getData() + 9), (Bytes{255, 1, 76, 28, 0, 255, 1, 76, 28}));

  // The source is the borrowing view, so this shows that a clone gets pixels of its own even when
  // its source has none.
  const auto clone = GrayImage::cloneN(&view);
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(clone->ownsData());
  EXPECT_EQ(Bytes(clone->getData(), clone->getData() + 6), other);
  EXPECT_EQ(GrayImage::cloneN(nullptr), nullptr);

  // The pixel buffer moves along with its size, and the moved-from image must be left with a null
  // pointer. It is read again on purpose.
  GrayImage moved(std::move(copy));
  EXPECT_EQ(moved.getSize(), 6);
  EXPECT_EQ(copy.getData(), nullptr);

  // Capture has to begin before the constructor runs, since a negative width is reported on
  // standard output while constructing. The result is an empty image, not an exception.
  testing::internal::CaptureStdout();
  const GrayImage bad(-4, 3, nullptr, false);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("OrvexAR-Native: "), std::string::npos);
  EXPECT_EQ(bad.getSize(), 0);
}

// The expected depths agree with counting halvings while the width is above 50: 640, 320, 160, 80,
// 40 gives 4, and 51 gives 1 where 50 gives 0. Widths under 25 give -1.
TEST(GrayImage, PyramidDepthRule) {
  const struct {
    int32_t width;
    int32_t depth;
  } cases[] = {{24, -1}, {25, 0}, {50, 0}, {51, 1}, {352, 3}, {640, 4}, {720, 4}, {1920, 6}};
  for (const auto& c : cases) {
    // One row is enough: depths up to 6 come out at height 1, so the width alone decides.
    const GrayImage g(c.width, 1, nullptr, false);
    EXPECT_EQ(g.getExponentialFromMinSize(false), c.depth) << c.width;
    // The flag doubles the depth, 640 giving 8, but -1 means no level at all and must stay -1
    // instead of becoming -2.
    EXPECT_EQ(g.getExponentialFromMinSize(true), c.depth < 0 ? -1 : 2 * c.depth) << c.width;
  }
}

TEST(GrayImage, BilinearSample) {
  const Bytes p = {0, 255, 10, 100, 200, 50, 7, 7, 7};
  const GrayImage g(3, 3, p.data(), false);
  EXPECT_EQ(g.samplePixel(0.0f, 0.0f), 0);
  EXPECT_EQ(g.samplePixel(1.0f, 1.0f), 200);
  // Halfway between 0 and 255 is 127.5; the fixed-point result is cut off, not rounded, hence 127.
  EXPECT_EQ(g.samplePixel(0.5f, 0.0f), 127);
  // (0.25, 0.75) between 0, 255 / 100, 200: fx = 64, fy = 192:
  // ((192 x 0 + 64 x 255) x 64 + (192 x 100 + 64 x 200) x 192) >> 16 = 109.
  EXPECT_EQ(g.samplePixel(0.25f, 0.75f), 109);
  // Outside the valid range the coordinates are clamped, never read outside:
  // negative and NaN give column / row 0, large values the last valid cell.
  EXPECT_EQ(g.samplePixel(-3.0f, 0.0f), g.samplePixel(0.0f, 0.0f));
  EXPECT_EQ(g.samplePixel(std::nanf(""), std::nanf("")), 0);
  const float inf = std::numeric_limits<float>::infinity();
  // 1.99609375 is 2 - 1/256, the last 1/256 step that still has a right and a lower neighbour in a
  // 3 x 3 image.
  EXPECT_EQ(g.samplePixel(inf, inf), g.samplePixel(1.99609375f, 1.99609375f));
  EXPECT_EQ(g.samplePixel(1e30f, 0.0f), g.samplePixel(1.99609375f, 0.0f));
  // A single pixel has no neighbour to blend with, so its own value comes back for a fractional
  // position too.
  const GrayImage tiny(1, 1, p.data() + 1, false);
  EXPECT_EQ(tiny.samplePixel(0.5f, 0.5f), 255);
}

// The third argument is a margin. The upper limit is exclusive: with width 10 and margin 1, x = 9
// fails because 9 + 1 reaches 10, while 8.9 passes. Zero itself is inside, and a NaN coordinate
// must fail.
TEST(GrayImage, PointInside) {
  const GrayImage g(10, 8, nullptr, false);
  EXPECT_TRUE(g.isPointInsideImage(0.0f, 0.0f, 0.0f));
  EXPECT_FALSE(g.isPointInsideImage(9.0f, 0.0f, 1.0f));
  EXPECT_TRUE(g.isPointInsideImage(8.9f, 6.9f, 1.0f));
  EXPECT_FALSE(g.isPointInsideImage(std::nanf(""), 3.0f, 0.0f));
  EXPECT_FALSE(g.isPointInsideImage(3.0f, 8.0f, 0.0f));
}

TEST(GrayImage, DownsamplingsMatchClosedForms) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  // The sizes cover even and odd dimensions. Only 37 leaves a zero tail in the half image: its
  // half width is 18 but 8 x (37 >> 4) = 16, so columns 16 and 17 stay 0. For 641 both numbers are
  // 320.
  for (const auto& size : {std::pair{1280, 720}, std::pair{641, 481}, std::pair{37, 23}}) {
    const int w = size.first, h = size.second;
    const GrayImage src = randomImage(rng, w, h);
    SCOPED_TRACE(testing::Message() << w << "x" << h);

    // Half: each output is (a + b + c + d - odd(a + c) - odd(b + d)) / 4 rounded
    // down; columns past 8 x (width >> 4) stay 0.
    const auto half = GrayImage::makeHalfImageN(&src);
    ASSERT_EQ(half->getWidth(), w >> 1);
    ASSERT_EQ(half->getHeight(), h >> 1);
    for (int y = 0; y < half->getHeight(); ++y) {
      for (int x = 0; x < half->getWidth(); ++x) {
        const int a = at(src, 2 * x, 2 * y), b = at(src, 2 * x + 1, 2 * y);
        const int c = at(src, 2 * x, 2 * y + 1), d = at(src, 2 * x + 1, 2 * y + 1);
        // Columns are halved before rows, each time rounding down. With a = 1, c = 2, b = 1, d = 0
        // the result is (4 - 1 - 1) / 4 = 0, although the plain mean is 1.
        const int expected =
            x < 8 * (w >> 4) ? (a + b + c + d - ((a + c) & 1) - ((b + d) & 1)) / 4 : 0;
        ASSERT_EQ(at(*half, x, y), expected) << x << "," << y;
      }
    }
    // The fill form needs a destination of exactly the halved size and must agree with the
    // allocating form byte for byte, zero tail included.
    GrayImage filled(w >> 1, h >> 1, nullptr, false);
    GrayImage::fillHalfImage(&filled, &src);
    EXPECT_EQ(Bytes(filled.getData(), filled.getData() + filled.getSize()),
              Bytes(half->getData(), half->getData() + half->getSize()));

    // One quarter: rows paired with rounding, pairs halved down, then the mean
    // of the four columns rounded down.
    GrayImage quarter(w / 4, h / 4, nullptr, false);
    GrayImage::fillQuaterImage(&quarter, &src);
    for (int y = 0; y < quarter.getHeight(); ++y) {
      for (int x = 0; x < quarter.getWidth(); ++x) {
        int sum = 0;
        for (int m = 4 * x; m < 4 * x + 4; ++m) {
          // The order of rounding shows in the result: if every column reads 0, 1, 0, 1, both
          // pairs round up to 1 and the output is 1, while the plain mean 8 / 16 would round down
          // to 0.
          const int upper = (at(src, m, 4 * y) + at(src, m, 4 * y + 1) + 1) / 2;
          const int lower = (at(src, m, 4 * y + 2) + at(src, m, 4 * y + 3) + 1) / 2;
          sum += (upper + lower) / 2;
        }
        ASSERT_EQ(at(quarter, x, y), sum / 4) << x << "," << y;
      }
    }

    // One third: the 3 x 3 Gaussian on the middle pixel of each block.
    GrayImage third(w / 3, h / 3, nullptr, false);
    GrayImage::fillOneThirdImage(&third, &src);
    // The weights add up to 16, so dividing by 16 keeps flat areas unchanged and the result never
    // exceeds 255.
    const int kernel[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int y = 0; y < third.getHeight(); ++y) {
      for (int x = 0; x < third.getWidth(); ++x) {
        int sum = 0;
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) sum += kernel[r][c] * at(src, 3 * x + c, 3 * y + r);
        ASSERT_EQ(at(third, x, y), sum / 16) << x << "," << y;
      }
    }
  }
}

TEST(GrayImage, FillsIgnoreMismatchedDestinations) {
  // The source is all white, so a single written pixel would show up in the zeroed destinations. A
  // 64 x 12 source halves to 32 x 6; one destination is a column too wide, the other a row too
  // short.
  const Bytes white(64 * 12, 255);
  const GrayImage src(64, 12, white.data(), false);
  for (const auto& dims : {std::pair{33, 6}, std::pair{32, 5}}) {
    GrayImage dst(dims.first, dims.second, nullptr, false);
    GrayImage::fillHalfImage(&dst, &src);
    GrayImage::fillOneThirdImage(&dst, &src);
    GrayImage::fillQuaterImage(&dst, &src);
    EXPECT_EQ(Bytes(dst.getData(), dst.getData() + dst.getSize()), Bytes(dst.getSize(), 0));
  }
  // This destination has the right size for a half image, so the null source is the only reason to
  // refuse. The two fill calls merely have to return.
  GrayImage dst(32, 6, nullptr, false);
  GrayImage::fillHalfImage(&dst, nullptr);
  GrayImage::fillHalfImage(nullptr, &src);
  EXPECT_EQ(GrayImage::makeHalfImageN(nullptr), nullptr);
  EXPECT_EQ(GrayImage::makeGaussianImageN(nullptr), nullptr);
  EXPECT_EQ(GrayImage::makeSharpenImageN(nullptr), nullptr);
  EXPECT_EQ(GrayImage::makeRoiImageN(nullptr, 0, 0, 1, 1), nullptr);
}

TEST(GrayImage, Sharpen) {
  // On a flat image the blur equals v, so (3v - v) >> 1 gives v back. The values 254 and 255 lie
  // on either side of the 509 limit, with d = 508 and 510. Border pixels lack a full 3 x 3
  // neighbourhood and stay 0.
  for (int v : {0, 1, 100, 254, 255}) {
    const Bytes flat(6 * 5, uint8_t(v));
    const GrayImage src(6, 5, flat.data(), false);
    const auto out = GrayImage::makeSharpenImageN(&src);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool border = x == 0 || y == 0 || x == 5 || y == 4;
        ASSERT_EQ(at(*out, x, y), border ? 0 : v) << v << " at " << x << "," << y;
      }
  }
  // A dark centre among bright neighbours goes to 0; a bright one on black to
  // 255 (d = 3 x 255 - (4 x 255 >> 4) = 702 > 509); 60 on 0 gives (180 - 15) >> 1.
  const struct {
    uint8_t centre, around, expected;
  } cases[] = {{0, 255, 0}, {255, 0, 255}, {60, 0, 82}};
  for (const auto& c : cases) {
    Bytes p(9, c.around);
    p[4] = c.centre;
    const GrayImage src(3, 3, p.data(), false);
    EXPECT_EQ(at(*GrayImage::makeSharpenImageN(&src), 1, 1), c.expected);
  }
  // With two columns every pixel is on the border, so nothing is sharpened and the whole output is
  // 0.
  const Bytes two(2 * 7, 200);
  const GrayImage narrow(2, 7, two.data(), false);
  const auto out = GrayImage::makeSharpenImageN(&narrow);
  EXPECT_EQ(Bytes(out->getData(), out->getData() + out->getSize()), Bytes(14, 0));
}

TEST(GrayImage, RegionCopy) {
  Bytes p(10 * 4);
  // Each value is 10 x row + column, so a copied byte names the place it came from.
  for (int i = 0; i < 40; ++i) p[i] = uint8_t(i);
  const GrayImage src(10, 4, p.data(), false);
  // The arguments are fractions of the image: left 0.2 x 10 = 2, top 0.5 x 4 = 2, width 5 and
  // height 2. The first byte copied is therefore 22.
  const auto roi = GrayImage::makeRoiImageN(&src, 0.2f, 0.5f, 0.5f, 0.5f);
  ASSERT_NE(roi, nullptr);
  ASSERT_EQ(roi->getWidth(), 5);
  ASSERT_EQ(roi->getHeight(), 2);
  EXPECT_EQ(Bytes(roi->getData(), roi->getData() + 10),
            (Bytes{22, 23, 24, 25, 26, 32, 33, 34, 35, 36}));
  // A region ending exactly at 1 is still inside, so the full image can be requested.
  const auto whole = GrayImage::makeRoiImageN(&src, 0, 0, 1, 1);
  EXPECT_EQ(Bytes(whole->getData(), whole->getData() + 40), p);
  const float nan = std::nanf("");
  // Covers negative origins, sums above 1 such as 0.6 + 0.5, NaN and negative extents. A negative
  // width needs its own check: 0.5 - 0.2 = 0.3 would pass a test of the far edge alone.
  const float outside[][4] = {{-0.1f, 0, 0.5f, 0.5f}, {0.6f, 0, 0.5f, 0.5f}, {0, -0.1f, 1, 1},
                              {0, 0.2f, 1, 0.9f},     {nan, 0, 0.5f, 0.5f},  {0, 0, nan, 1},
                              {0.5f, 0, -0.2f, 1},    {0, 0.5f, 1, -0.5f}};
  for (const auto& r : outside) {
    EXPECT_EQ(GrayImage::makeRoiImageN(&src, r[0], r[1], r[2], r[3]), nullptr)
        << r[0] << " " << r[1] << " " << r[2] << " " << r[3];
  }
}

}  // namespace
}  // namespace orvexAR
