// The image loader on encoded files written by the test: PNG and JPEG
// colours, the stored pixels of a rotated JPEG, gray, 16-bit and
// translucent PNGs, and files that must fail.

#include "platform/ios/iOSImageLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "foundation/Configuration.h"
#include "platform/ios/BitmapContext.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes colour images blue first, as OpenCV does. A failed encoding is reported but does not end
// the calling test.
Bytes encode(const std::string& extension, const cv::Mat& image) {
  Bytes bytes;
  EXPECT_TRUE(cv::imencode(extension, image, bytes));
  return bytes;
}

// A missing file gives an empty vector, not an error, so callers check for that.
Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// An open temporary file holding bytes, positioned at its start.
struct TempFile {
  // The file is null when the system cannot create one, and the destructor allows for that.
  // Rewinding is needed because writing leaves the position at the end, where a reader would find
  // nothing.
  explicit TempFile(const Bytes& bytes) : file(std::tmpfile()) {
    if (file == nullptr) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
  }
  ~TempFile() {
    if (file != nullptr) std::fclose(file);
  }
  FILE* file;
};

// The -1 values are not valid results, so a failed load can be checked for leaving its outputs
// untouched.
struct Loaded {
  bool ok = false;
  int width = -1, height = -1, format = -1;
  cv::Mat rgb;  // CV_8UC3, red first
};

/// Loads through the FILE form, telling the loader the file has `length` bytes.
Loaded load(const Bytes& bytes, int length) {
  TempFile temp(bytes);
  EXPECT_NE(temp.file, nullptr);
  Loaded out;
  unsigned char* pixels = nullptr;
  out.ok = iOSImageLoader::loadImage(temp.file, length, out.width, out.height, out.format, &pixels);
  if (out.ok) {
    EXPECT_NE(pixels, nullptr);
    // The Mat only wraps the loader's buffer, with rows of width * 3 bytes and no padding. The
    // clone is needed because that buffer is deleted below.
    out.rgb = cv::Mat(out.height, out.width, CV_8UC3, pixels).clone();
  } else {
    // A failed load must not hand out a buffer, since a caller that sees false would not free it.
    EXPECT_EQ(pixels, nullptr);
  }
  // The buffer belongs to the caller and comes from new[]. After a failure this deletes null,
  // which does nothing.
  delete[] pixels;
  return out;
}

Loaded load(const Bytes& bytes) { return load(bytes, int(bytes.size())); }

cv::Mat rgbOf(const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// The tolerance is the largest difference allowed in any single channel, and 0 asks for identical
// pixels. The sizes are asserted first because cv::norm throws on images of different size. A
// failed assertion leaves only this helper, so the calling test goes on.
void expectImage(const Loaded& got, const cv::Mat& expectedRgb, double tolerance = 0) {
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.format, 0);
  ASSERT_EQ(got.width, expectedRgb.cols);
  ASSERT_EQ(got.height, expectedRgb.rows);
  EXPECT_LE(cv::norm(got.rgb, expectedRgb, cv::NORM_INF), tolerance);
}

/// The JPEG with an EXIF block (APP1) right after its start marker whose
/// only entry is the orientation tag.
Bytes withOrientation(const Bytes& jpeg, uint16_t orientation) {
  const Bytes exif = {'E', 'x', 'i', 'f', 0, 0,
                      // Big-endian TIFF header, first directory at offset 8.
                      'M', 'M', 0, 42, 0, 0, 0, 8,
                      // One entry: tag 0x0112, type SHORT, count 1, value.
                      0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, uint8_t(orientation >> 8),
                      uint8_t(orientation), 0, 0,
                      // No next directory.
                      0, 0, 0, 0};
  // The length field of a JPEG segment counts its own two bytes but not the marker. The block
  // above has 32 bytes, so 34 is stored, as 0x00 0x22.
  const size_t segment = exif.size() + 2;
  const Bytes app1 = {0xFF, 0xE1, uint8_t(segment >> 8), uint8_t(segment)};
  Bytes out;
  out.reserve(jpeg.size() + app1.size() + exif.size());
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);  // FF D8
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(iOSImageLoader, PngGivesItsSourceColours) {
  const cv::Mat photo = test::loadTestImage("baboon.jpg", true);
  ASSERT_FALSE(photo.empty());
  // An odd width makes rows of 603 bytes, not a multiple of four, so a loader that mixes up padded
  // and packed rows would shift the picture. PNG is lossless, so the match must be exact.
  const cv::Mat part = photo(cv::Rect(13, 7, 201, 99)).clone();
  expectImage(load(encode(".png", part)), rgbOf(part));
}

TEST(iOSImageLoader, JpegGivesItsDecodedColours) {
  const Bytes jpeg = fileBytes(test::testDataPath("fruits.jpg"));
  ASSERT_FALSE(jpeg.empty());
  // The unchanged mode does not apply an EXIF orientation, which makes it the right reference for
  // a loader that returns stored pixels.
  const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(decoded.type(), CV_8UC3);
  expectImage(load(jpeg), rgbOf(decoded));
}

TEST(iOSImageLoader, RotatedJpegKeepsItsStoredPixels) {
  // Mat takes rows first, so this is 40 wide and 24 high. Unequal sides make a quarter turn
  // visible in the size alone.
  cv::Mat stored(24, 40, CV_8UC3);
  cv::RNG(Configuration::Global::RANDOM_SEED).fill(stored, cv::RNG::UNIFORM, 0, 256);
  const Bytes jpeg = withOrientation(encode(".jpg", stored), 6);
  // The fixture is read as rotated where orientation is applied...
  const cv::Mat oriented = cv::imdecode(jpeg, cv::IMREAD_COLOR);
  // Size takes the width first, so this is the turned picture. If the EXIF block were malformed
  // the size would stay 40 x 24, and the test would prove nothing about ignoring the orientation.
  ASSERT_EQ(oriented.size(), cv::Size(24, 40));
  // ...and the loader gives the stored 40 x 24 pixels.
  expectImage(load(jpeg), rgbOf(cv::imdecode(jpeg, cv::IMREAD_UNCHANGED)));
}

TEST(iOSImageLoader, GrayAndSixteenBitPngsLoadAsRgb) {
  // A fixed seed gives the same pictures on every run.
  cv::RNG pixels(2);
  cv::Mat gray(9, 13, CV_8U);
  pixels.fill(gray, cv::RNG::UNIFORM, 0, 256);
  cv::Mat grayRgb;
  cv::cvtColor(gray, grayRgb, cv::COLOR_GRAY2RGB);
  expectImage(load(encode(".png", gray)), grayRgb);

  // 16-bit channels v x 257 come back as v.
  cv::Mat colour(5, 7, CV_8UC3);
  pixels.fill(colour, cv::RNG::UNIFORM, 0, 256);
  cv::Mat wide;
  // 257 spreads 0..255 over the full 16-bit range, as 255 * 257 = 65535. Both bytes of each sample
  // equal v, so 200 becomes 51400 and returns as 200 whether the loader divides by 257 or keeps
  // the high byte.
  colour.convertTo(wide, CV_16U, 257.0);
  expectImage(load(encode(".png", wide)), rgbOf(colour));
}

TEST(iOSImageLoader, TranslucentPngIsPremultiplied) {
  cv::Mat bgra(6, 10, CV_8UC4);
  cv::RNG(3).fill(bgra, cv::RNG::UNIFORM, 0, 256);
  std::vector<cv::Mat> planes;
  cv::split(bgra, planes);
  // One alpha for the whole picture keeps the expected values simple while the colours stay
  // random. A channel of 200 becomes 200 * 128 / 255 = 100.4, stored as 100.
  planes[3].setTo(128);
  cv::merge(planes, bgra);
  cv::Mat expected(bgra.size(), CV_8UC3);
  for (int y = 0; y < bgra.rows; ++y)
    for (int x = 0; x < bgra.cols; ++x) {
      // The source is blue first and the expected picture red first, so the index 2 - c below
      // swaps the ends.
      const cv::Vec4b p = bgra.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 3; ++c)
        expected.at<cv::Vec3b>(y, x)[c] = uint8_t(std::lround(p[2 - c] * 128.0 / 255.0));
    }
  // One step of difference is allowed, because premultiplying may round differently from lround.
  expectImage(load(encode(".png", bgra)), expected, 1);
}

TEST(iOSImageLoader, BadFilesFail) {
  const Bytes png = encode(".png", cv::Mat(20, 30, CV_8UC3, cv::Scalar(1, 2, 3)));
  const Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  // The first half is intact, so the file starts as a valid PNG and fails only later in decoding.
  const Bytes cut(png.begin(), png.begin() + png.size() / 2);
  // A single row keeps the file small while the width passes the bound by one. The pixels are left
  // unset, as only the size matters.
  const Bytes tooWide = encode(".png", cv::Mat(1, iOSImageLoader::MAX_IMAGE_SIDE + 1, CV_8U));
  struct Case {
    const char* name;
    const Bytes* bytes;
    int length;
  };
  // The length is the one told to the loader. Several cases pass a perfectly good PNG, so the
  // length alone must cause the failure, even when it is just one byte more than the file holds.
  const Case cases[] = {
      {"not an image", &text, int(text.size())},
      {"zero length", &png, 0},
      {"negative length", &png, -5},
      {"cut file", &cut, int(cut.size())},
      {"length past the end", &png, int(png.size()) + 1},
      {"length above the bound", &png, iOSImageLoader::MAX_FILE_BYTES + 1},
      {"side above the bound", &tooWide, int(tooWide.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded got = load(*c.bytes, c.length);
    EXPECT_FALSE(got.ok);
    // Outputs keep their starting values on failure, and load itself checks that no buffer came
    // back.
    EXPECT_EQ(got.width, -1);
    EXPECT_EQ(got.height, -1);
    EXPECT_EQ(got.format, -1);
  }
  // A side of exactly the bound loads.
  EXPECT_TRUE(load(encode(".png", cv::Mat(1, iOSImageLoader::MAX_IMAGE_SIDE, CV_8U))).ok);
  // No file, no output.
  int w = -1, h = -1, f = -1;
  unsigned char* pixels = nullptr;
  EXPECT_FALSE(iOSImageLoader::loadImage(nullptr, 10, w, h, f, &pixels));
  TempFile temp(png);
  // A valid file with nowhere to put the pixels must fail as well.
  EXPECT_FALSE(iOSImageLoader::loadImage(temp.file, int(png.size()), w, h, f, nullptr));
}

TEST(iOSImageLoader, LoadingByPathIsNotOffered) {
  const std::string path = test::testDataPath("fruits.jpg");
  int w = -1, h = -1, f = -1;
  unsigned char* pixels = nullptr;
  // The file exists and loads through the FILE form in another test, so the refusal comes from the
  // path form itself, and it leaves the outputs alone.
  EXPECT_FALSE(iOSImageLoader::loadImage(path, w, h, f, &pixels));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w, -1);
}

TEST(iOSImageLoader, BitmapContextFailuresAreLogged) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(newBitmapRGBA8ContextFromImage(nullptr), nullptr);
  // An image object without pixels counts as a failure just like a null image, and each logs one
  // line.
  CGImage empty;
  EXPECT_EQ(newBitmapRGBA8ContextFromImage(&empty), nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "Bitmap context not created\nBitmap context not created\n");

  // A made context holds zeroed RGBA rows of the image's size.
  CGImage image;
  image.pixels = cv::Mat(3, 5, CV_8UC3, cv::Scalar(10, 20, 30));
  const auto context = newBitmapRGBA8ContextFromImage(&image);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->width(), 5);
  EXPECT_EQ(context->height(), 3);
  // Five pixels of four bytes, with no padding at the end of the row.
  EXPECT_EQ(context->bytesPerRow(), 20u);
  // Checked before drawing, because the context must not show leftover memory.
  EXPECT_EQ(context->data()[0], 0);
  context->drawImage(image);
  const Bytes first(context->data(), context->data() + 4);
  // The blue-first pixel (10, 20, 30) is drawn red first, and a source without alpha becomes
  // opaque.
  EXPECT_EQ(first, (Bytes{30, 20, 10, 255}));
}

}  // namespace
}  // namespace orvexAR
