/*
 * Exercises the C functions that hand out plane pointers and copies from a tracked image. Test
 * images hold a counting byte pattern, so a value read through a returned pointer tells its offset
 * in the image. The tests check which views exist for a format and length, how chroma is split or
 * compacted, and that copies stay within both the source and the buffer given.
 */
#include <orvexAR/orvex.h>

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "runtime/CameraFrame.h"
#include "runtime/TrackedImage.h"

namespace orvexAR {
namespace {

// Byte n of the image has the value n modulo 256. The length is passed apart from width and
// height, so a test can build an image with more chroma room than its format needs. The local
// pixel vector is gone on return, so the image relies on setData having taken its own bytes.
std::unique_ptr<TrackedImageImpl> imageOf(int format, int width, int height, int length) {
  std::vector<unsigned char> pixels(static_cast<size_t>(length));
  std::iota(pixels.begin(), pixels.end(), 0);
  CameraFrame frame(pixels.data(), length, width, height, static_cast<ColorFormat>(format), 7, nullptr, 0);
  auto image = std::make_unique<TrackedImageImpl>();
  EXPECT_TRUE(image->setData(frame));
  return image;
}

// The views are made only where the image's format and length hold their
// layout; everywhere else they are null, never a pointer past the pixels.
TEST(FlatInterface, YuvViewsByFormatAndLength) {
  // With wh = 32, a 4:2:0 image takes 48 bytes and one with 888 chroma planes takes 64.
  const int w = 8, h = 4, wh = w * h;
  struct Case {
    const char* name;
    int format, length;
    bool semiPlanar, view888;
  };
  const Case cases[] = {
      {"NV12 frame", 2, wh * 3 / 2, true, false},
      {"NV21 frame", 3, wh * 3 / 2, true, false},
      {"planar 4:2:0 frame", 4, wh * 3 / 2, false, false},
      {"4:2:0 with 888 chroma planes", 4, 2 * wh, false, true},
      {"NV12 with 888 room", 2, 2 * wh, true, true},
      {"gray frame", 5, wh, false, false},
      {"RGB frame", 1, wh * 3, false, false},
      {"RGBA frame", 6, wh * 4, false, false},
  };
  for (const Case& c : cases) {
    auto image = imageOf(c.format, w, h, c.length);
    unsigned char *y = nullptr, *uv = nullptr, *u = nullptr, *v = nullptr;
    orvex_TrackedImage_getYuv420spY_UVPtr(image.get(), &y, &uv);
    EXPECT_EQ(y != nullptr, c.semiPlanar) << c.name;
    EXPECT_EQ(uv != nullptr, c.semiPlanar) << c.name;
    if (c.semiPlanar) {
      EXPECT_EQ(uv - y, wh) << c.name;
    }

    orvex_TrackedImage_getYuv420spY_U_VPtr(image.get(), &y, &u, &v);
    ASSERT_EQ(u != nullptr, c.semiPlanar) << c.name;
    if (c.semiPlanar) {
      for (int i = 0; i < wh / 4; ++i) {
        // Chroma pairs are interleaved after the 32 luma bytes: for i = 3, U comes from byte 38
        // and V from byte 39.
        EXPECT_EQ(u[i], static_cast<unsigned char>(wh + 2 * i)) << c.name;
        EXPECT_EQ(v[i], static_cast<unsigned char>(wh + 2 * i + 1)) << c.name;
      }
    }

    // Comes last because a final argument of 0 compacts the chroma inside the image. Every second
    // byte of each 16-byte plane is kept: for i = 3, U comes from byte 38 and V from byte 32 + 16
    // + 6 = 54.
    unsigned char* ret = orvex_TrackedImage_getYuv420_888YUVPtr(image.get(), &y, &u, &v, 0);
    EXPECT_EQ(ret != nullptr, c.view888) << c.name;
    if (c.view888) {
      EXPECT_EQ(ret, u);
      EXPECT_EQ(v - u, wh / 2);
      for (int i = 0; i < wh / 4; ++i) {
        EXPECT_EQ(u[i], static_cast<unsigned char>(wh + 2 * i)) << c.name;
        EXPECT_EQ(v[i], static_cast<unsigned char>(wh + wh / 2 + 2 * i)) << c.name;
      }
    }
  }
}

// Reads the last chroma sample of each size, index 640 * 480 / 4 - 1 = 76799 and 1280 * 720 / 4 -
// 1 = 230399. The larger image follows the smaller one, so storage sized for the first call would
// be too short for the second.
TEST(FlatInterface, SplitPlanesFollowTheImageSize) {
  auto small = imageOf(2, 640, 480, 640 * 480 * 3 / 2);
  auto large = imageOf(2, 1280, 720, 1280 * 720 * 3 / 2);
  unsigned char *y, *u, *v;
  orvex_TrackedImage_getYuv420spY_U_VPtr(small.get(), &y, &u, &v);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u[76799], static_cast<unsigned char>(640 * 480 + 2 * 76799));
  orvex_TrackedImage_getYuv420spY_U_VPtr(large.get(), &y, &u, &v);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(v[230399], static_cast<unsigned char>(1280 * 720 + 2 * 230399 + 1));
}

TEST(FlatInterface, CompactingTwiceMovesTheFirstHalfAgain) {
  const int w = 8, h = 4, wh = w * h;
  auto image = imageOf(4, w, h, 2 * wh);
  unsigned char *y, *u, *v;
  orvex_TrackedImage_getYuv420_888YUVPtr(image.get(), &y, &u, &v, 0);
  const std::vector<unsigned char> once(u, u + wh / 2);
  orvex_TrackedImage_getYuv420_888YUVPtr(image.get(), &y, &u, &v, 0);
  // Compaction is not idempotent: the first call leaves u[3] = 38 and u[6] = 44, and the second
  // moves 44 into u[3]. A caller that asks again for the same frame has to set bit 0.
  for (int i = 0; i < wh / 4; ++i) EXPECT_EQ(u[i], once[2 * i]);
  // Bit 0 set: nothing moves.
  const std::vector<unsigned char> before(u, u + wh / 2);
  orvex_TrackedImage_getYuv420_888YUVPtr(image.get(), &y, &u, &v, 1);
  EXPECT_EQ(std::vector<unsigned char>(u, u + wh / 2), before);
}

TEST(FlatInterface, CopiesNeverPassTheSource) {
  auto image = imageOf(5, 4, 2, 8);
  unsigned char buffer[32];
  std::memset(buffer, 0xAB, sizeof(buffer));
  orvex_TrackedImage_getData(image.get(), buffer, 32);
  // The image has 8 bytes and the buffer 32: the last image byte arrives, and the byte after it
  // keeps its 0xAB fill.
  EXPECT_EQ(buffer[7], 7);
  EXPECT_EQ(buffer[8], 0xAB);

  char version[4];
  orvex_getVersion(version, 4);
  char full[64];
  std::memset(full, 'x', sizeof(full));
  orvex_getVersion(full, 64);
  // Bounded to 4 characters, so the short buffer needs no terminator.
  EXPECT_EQ(std::strncmp(version, full, 4), 0);
  // The buffer was filled with 'x', so a zero in the last place must come from the call.
  EXPECT_EQ(full[63], 0);
}

}  // namespace
}  // namespace orvexAR
