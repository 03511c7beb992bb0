// Colour images: byte sizes per layout, owning and borrowing buffers, the gray
// view of gray images, and the gray conversion of every layout. Free of
// OpenCV (the 64-bit Arm check runs it too).

#include "foundation/image/ColorImage.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace orvexAR {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes grayBytes(const GrayImage& g) { return Bytes(g.getData(), g.getData() + g.getSize()); }

TEST(ColorImage, ByteSizes) {
  const struct {
    ColorType type;
    int32_t size;
  } cases[] = {{COLOR_TYPE_GRAY, 307200},  {COLOR_TYPE_YUV420, 460800}, {COLOR_TYPE_RGB, 921600},
               {COLOR_TYPE_RGBA, 1228800}, {COLOR_TYPE_NONE, 0},        {ColorType(16), 0}};
  for (const auto& c : cases) {
    const ColorImage image(640, 480, c.type, nullptr, false);
    EXPECT_EQ(image.getSize(), c.size) << int(c.type);
    EXPECT_EQ(image.getSize(), colorTypeByteSize(c.type, 640, 480));
  }
  EXPECT_EQ(ColorImage(3, 3, COLOR_TYPE_YUV420, nullptr, true).getSize(), 13);  // (9 x 3) / 2
  // Sizes that do not fit 32 bits give an empty image and a diagnostic.
  testing::internal::CaptureStdout();
  const ColorImage huge(40000, 40000, COLOR_TYPE_RGBA, nullptr, false);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("OrvexAR-Native: "), std::string::npos);
  EXPECT_EQ(huge.getSize(), 0);
  EXPECT_EQ(huge.getWidth(), 0);
}

TEST(ColorImage, LumaPlaneIsTheGrayOfYuv) {
  Bytes frame(460800);
  std::iota(frame.begin(), frame.end(), 0);
  const ColorImage image(640, 480, COLOR_TYPE_YUV420, frame.data(), false);
  const auto gray = image.makeGrayImageN();
  ASSERT_EQ(gray->getSize(), 307200);
  EXPECT_EQ(grayBytes(*gray), Bytes(frame.begin(), frame.begin() + 307200));
}

TEST(ColorImage, GrayViewFollowsTheBuffer) {
  Bytes a(12, 1), b(12, 2);
  ColorImage image(4, 3, COLOR_TYPE_GRAY, a.data(), false);
  GrayImage* view = image.getGrayImage();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->ownsData());
  EXPECT_EQ(view->getData(), a.data());
  image.setData(b.data());
  EXPECT_EQ(image.getGrayImage()->getData(), b.data());
  EXPECT_EQ(grayBytes(*image.makeGrayImageN()), b);
  const ColorImage rgb(4, 3, COLOR_TYPE_RGB, nullptr, true);
  EXPECT_EQ(const_cast<ColorImage&>(rgb).getGrayImage(), nullptr);
}

TEST(ColorImage, OwningImagesCopy) {
  Bytes pixels(12, 5);
  ColorImage image(4, 3, COLOR_TYPE_GRAY, pixels.data(), true);
  EXPECT_NE(image.getData(), pixels.data());
  pixels.assign(12, 9);
  EXPECT_EQ(grayBytes(*image.getGrayImage()), Bytes(12, 5));
  image.setData(pixels.data());
  EXPECT_NE(image.getData(), pixels.data());
  EXPECT_EQ(grayBytes(*image.getGrayImage()), Bytes(12, 9));
  // Made without a source, an owning image holds zeros, not stale memory.
  const ColorImage blank(4, 3, COLOR_TYPE_RGB, nullptr, true);
  EXPECT_EQ(Bytes(blank.getData(), blank.getData() + 36), Bytes(36, 0));
  // Without pixels the gray is all 0; new pixels bring a buffer back.
  image.setData(nullptr);
  EXPECT_EQ(image.getData(), nullptr);
  EXPECT_EQ(grayBytes(*image.makeGrayImageN()), Bytes(12, 0));
  image.setData(pixels.data());
  EXPECT_EQ(grayBytes(*image.makeGrayImageN()), Bytes(12, 9));
}

// Three- and four-byte pixels cycling through the four hand-computed colours
// (255, 255, 255) -> 255, (1, 1, 1) -> 1, (0, 0, 255) -> 76, (255, 0, 0) -> 28.
Bytes pixelsOf(int count, int bytesPerPixel) {
  const uint8_t colours[4][3] = {{255, 255, 255}, {1, 1, 1}, {0, 0, 255}, {255, 0, 0}};
  Bytes p;
  for (int i = 0; i < count; ++i) {
    p.insert(p.end(), colours[i % 4], colours[i % 4] + 3);
    if (bytesPerPixel == 4) p.push_back(uint8_t(17 * i));
  }
  return p;
}

Bytes graysOf(int count, int converted) {
  const uint8_t grays[4] = {255, 1, 76, 28};
  Bytes g(count, 0);
  for (int i = 0; i < converted; ++i) g[i] = grays[i % 4];
  return g;
}

TEST(ColorImage, GrayOfEveryLayout) {
  // 5 x 3 = 15 pixels: type 24 converts one group of 8, the last 7 stay 0.
  Bytes rgb = pixelsOf(15, 3);
  const ColorImage image24(5, 3, COLOR_TYPE_RGB, rgb.data(), false);
  EXPECT_EQ(grayBytes(*image24.makeGrayImageN()), graysOf(15, 8));
  // fillGrayImage leaves them as they were.
  GrayImage target(5, 3, nullptr, false);
  for (int i = 0; i < 15; ++i) target.getData()[i] = 200;
  image24.fillGrayImage(&target);
  Bytes expected = graysOf(15, 8);
  for (int i = 8; i < 15; ++i) expected[i] = 200;
  EXPECT_EQ(grayBytes(target), expected);

  // Type 32 converts every pixel, ignoring byte 3.
  Bytes rgba = pixelsOf(15, 4);
  const ColorImage image32(5, 3, COLOR_TYPE_RGBA, rgba.data(), true);
  EXPECT_EQ(grayBytes(*image32.makeGrayImageN()), graysOf(15, 15));

  // Another layout over a borrowed buffer reads three-byte pixels, all of them.
  const ColorImage other(5, 3, ColorType(7), rgb.data(), false);
  EXPECT_EQ(grayBytes(*other.makeGrayImageN()), graysOf(15, 15));
  // An owned buffer of an unknown layout holds nothing: zeros and a diagnostic.
  const ColorImage empty(5, 3, COLOR_TYPE_NONE, rgb.data(), true);
  testing::internal::CaptureStdout();
  const auto gray = empty.makeGrayImageN();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("OrvexAR-Native: "), std::string::npos);
  EXPECT_EQ(grayBytes(*gray), Bytes(15, 0));

  // A destination of another size is left alone.
  GrayImage wrong(3, 5, nullptr, false);
  image32.fillGrayImage(&wrong);
  EXPECT_EQ(grayBytes(wrong), Bytes(15, 0));
  image32.fillGrayImage(nullptr);
}

}  // namespace
}  // namespace orvexAR
