/*
 * Checks reading codes from single still images, without a tracker, camera or thread. Most tests
 * draw a code with test::codeImage, scan it through getCodeResult, read_image or decode, and
 * compare the trackable's id with the text idOf builds. The remaining tests pin the format names,
 * the JSON escaping and the conversion of pixels to luminance that comes before decoding.
 */
#include "markers/code/CodeReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "CodeImages.h"
#include "markers/code/ImageReaderSource.h"

namespace orvexAR {
namespace {

using ZXing::BarcodeFormat;

/// A one-trackable result, as the code reader scans into.
struct OneTrackable {
  Trackable trackable;
  TrackingResult result;
  // The result keeps the address of the member, so what a scan writes through result shows up in
  // trackable. Trackable is declared first and therefore destroyed last, which keeps that address
  // valid for as long as result lives.
  OneTrackable() { result.addTrackable(&trackable); }
};

// The value is inserted as it stands, so callers pass text that is already JSON-escaped. The tabs
// and newlines are part of the id and are compared byte for byte.
std::string idOf(const char* format, const char* value) {
  return std::string("{\n\t\"Format\":\t\"") + format + "\",\n\t\"Value\":\t\"" + value + "\"\n}";
}

// MicroQRCode shares the name QR_CODE, so a published name does not lead back to one library
// format.
TEST(CodeReader, FormatNames) {
  const std::vector<std::pair<BarcodeFormat, const char*>> names = {
      {BarcodeFormat::Aztec, "AZTEC"},         {BarcodeFormat::Codabar, "CODABAR"},
      {BarcodeFormat::Code39, "CODE_39"},      {BarcodeFormat::Code93, "CODE_93"},
      {BarcodeFormat::Code128, "CODE_128"},    {BarcodeFormat::DataMatrix, "DATA_MATRIX"},
      {BarcodeFormat::EAN8, "EAN_8"},          {BarcodeFormat::EAN13, "EAN_13"},
      {BarcodeFormat::ITF, "ITF"},             {BarcodeFormat::MaxiCode, "MAXICODE"},
      {BarcodeFormat::PDF417, "PDF_417"},      {BarcodeFormat::QRCode, "QR_CODE"},
      {BarcodeFormat::DataBar, "RSS_14"},      {BarcodeFormat::DataBarExpanded, "RSS_EXPANDED"},
      {BarcodeFormat::UPCA, "UPC_A"},          {BarcodeFormat::UPCE, "UPC_E"},
      {BarcodeFormat::MicroQRCode, "QR_CODE"}, {BarcodeFormat::None, "NONE"}};
  for (const auto& [format, name] : names) EXPECT_STREQ(codeFormatName(format), name);
}

TEST(CodeReader, IdTextLayoutAndEscapes) {
  EXPECT_EQ(codeResultText("QR_CODE", "abc"), idOf("QR_CODE", "abc"));
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("x\x01y\x1f", 4), "x\\u0001y\\u001f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 copied unchanged
      {"", ""}};
  for (const auto& [value, written] : escapes) {
    EXPECT_EQ(codeResultText("CODE_128", value), idOf("CODE_128", written.c_str())) << written;
  }
}

TEST(CodeReader, ReadsAQrCodeInEveryScannedLayout) {
  const int w = 240;
  const int h = 200;
  const auto gray = test::codeImage(BarcodeFormat::QRCode, "abc", w, h, 30, 10, 180, 180);
  struct Layout {
    ColorType type;
    std::vector<unsigned char> pixels;
  };
  std::vector<unsigned char> yuv = gray;
  // A 4:2:0 frame has half as many chroma bytes as luma bytes: 240 x 200 gives 48000 + 24000 =
  // 72000.
  yuv.resize(gray.size() * 3 / 2, 128);  // chroma after the luma plane is not read
  const std::vector<Layout> layouts = {{COLOR_TYPE_GRAY, gray},
                                       {COLOR_TYPE_YUV420, yuv},
                                       {COLOR_TYPE_RGB, test::expand(gray, 3)},
                                       {COLOR_TYPE_RGBA, test::expand(gray, 4)}};
  for (const Layout& layout : layouts) {
    OneTrackable one;
    one.trackable.setName("kept");
    // Elements 12 to 14 hold 1, 2, 3. Element 12 is checked after the scan, so a pose reset to
    // identity or zero would be noticed.
    const float pose[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    one.trackable.setPose(pose);
    ASSERT_TRUE(getCodeResult(layout.pixels.data(), w, h, layout.type, one.result)) << layout.type;
    EXPECT_TRUE(one.trackable.isEnabled());
    EXPECT_EQ(one.trackable.getType(), "code");
    EXPECT_EQ(std::string(one.trackable.getId()), idOf("QR_CODE", "abc"));
    EXPECT_STREQ(one.trackable.getName(), "kept") << "name, pose and size are not touched";
    EXPECT_EQ(one.trackable.getPose()[12], 1.0f);
  }
}

TEST(CodeReader, QuoteInTheCodeIsEscapedInTheId) {
  const auto gray = test::codeImage(BarcodeFormat::QRCode, "a\"b", 200, 200, 10, 10, 180, 180);
  OneTrackable one;
  ASSERT_TRUE(getCodeResult(gray.data(), 200, 200, COLOR_TYPE_GRAY, one.result));
  EXPECT_EQ(std::string(one.trackable.getId()), idOf("QR_CODE", "a\\\"b"));
}

TEST(CodeReader, NothingReadDisablesTheTrackable) {
  const std::vector<unsigned char> blank(160 * 120, 200);
  // This image does hold a readable code, as the last check of the test shows, so the cases using
  // it fail for their depth or size and not for their content.
  const auto qr = test::codeImage(BarcodeFormat::QRCode, "abc", 160, 120, 10, 0, 120, 120);
  struct Case {
    const char* what;
    const unsigned char* data;
    int width;
    int height;
    int type;
  };
  const std::vector<Case> cases = {{"blank image", blank.data(), 160, 120, COLOR_TYPE_GRAY},
                                   {"unsupported depth", qr.data(), 160, 120, 16},
                                   {"no pixels", nullptr, 160, 120, COLOR_TYPE_GRAY},
                                   {"empty size", qr.data(), 0, 120, COLOR_TYPE_GRAY}};
  for (const Case& c : cases) {
    OneTrackable one;
    // Starting enabled and with an old id shows both effects of a failed read: the flag is
    // cleared, while the id stays. An id is therefore meaningful only while the trackable is
    // enabled.
    one.trackable.setEnable(true);
    one.trackable.setId("old");
    EXPECT_FALSE(getCodeResult(c.data, c.width, c.height, static_cast<ColorType>(c.type), one.result))
        << c.what;
    EXPECT_FALSE(one.trackable.isEnabled()) << c.what;
    EXPECT_STREQ(one.trackable.getId(), "old") << c.what;
  }
  TrackingResult empty;  // a result without trackables only answers
  EXPECT_TRUE(getCodeResult(qr.data(), 160, 120, COLOR_TYPE_GRAY, empty));
}

TEST(CodeReader, LinearCodeAndBothBinarizers) {
  const auto bars = test::codeImage(BarcodeFormat::Code128, "ORVEX-42", 320, 120, 10, 10, 300, 80);
  auto source = ImageReaderSource::create(bars.data(), 320, 120, COLOR_TYPE_GRAY);
  // Both passes share one source, but each has a fresh trackable, so the second cannot pass on the
  // id left by the first.
  for (bool hybrid : {true, false}) {
    OneTrackable one;
    ASSERT_TRUE(read_image(*source, hybrid, one.result)) << hybrid;
    EXPECT_EQ(std::string(one.trackable.getId()), idOf("CODE_128", "ORVEX-42"));
  }
}

TEST(CodeReader, DecodeMultiFindsEveryCode) {
  auto image = test::codeImage(BarcodeFormat::QRCode, "left", 420, 200, 0, 10, 180, 180);
  const auto right = test::codeImage(BarcodeFormat::QRCode, "right", 420, 200, 220, 10, 180, 180);
  // Ink is 0 and paper 255, so the darker pixel of the two images keeps both codes. They span
  // columns 0 to 179 and 220 to 399 and do not overlap.
  for (size_t i = 0; i < image.size(); ++i) image[i] = std::min(image[i], right[i]);
  const ZXing::ImageView view(image.data(), 420, 200, ZXing::ImageFormat::Lum);
  std::vector<std::string> texts;
  for (const auto& r : decode_multi(view, codeDecodeHints(true))) texts.push_back(r.text());
  // Sorting keeps the check independent of the order in which the codes are found.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"left", "right"}));
  // On the same two-code image decode gives a single result, where decode_multi gives both.
  EXPECT_EQ(decode(view, codeDecodeHints(true)).size(), 1u);
  const std::vector<unsigned char> blank(420 * 200, 255);
  EXPECT_TRUE(decode(ZXing::ImageView(blank.data(), 420, 200, ZXing::ImageFormat::Lum),
                     codeDecodeHints(true))
                  .empty());
}

TEST(ImageReaderSource, DepthsAndLuminance) {
  EXPECT_EQ(ImageReaderSource::depthOf(COLOR_TYPE_GRAY), 1);
  EXPECT_EQ(ImageReaderSource::depthOf(COLOR_TYPE_YUV420), 1);
  EXPECT_EQ(ImageReaderSource::depthOf(COLOR_TYPE_RGB), 3);
  EXPECT_EQ(ImageReaderSource::depthOf(COLOR_TYPE_RGBA), 4);
  EXPECT_EQ(ImageReaderSource::depthOf(16), 0);

  // Two 3-byte pixels per row, two rows: byte 0 is red.
  const unsigned char rgb[12] = {10, 20, 30, 255, 0, 0, 0, 255, 0, 255, 255, 255};
  auto source = ImageReaderSource::create(rgb, 2, 2, COLOR_TYPE_RGB);
  // The weights 306, 601 and 117 add up to 1024, so the shift by 10 divides by their sum and 512
  // rounds to nearest. The first pixel gives (3060 + 12020 + 3510 + 512) >> 10 = 18, and white
  // stays exactly 255.
  EXPECT_EQ(source->getMatrix(),
            (std::vector<uint8_t>{(306 * 10 + 601 * 20 + 117 * 30 + 512) >> 10,
                                  (306 * 255 + 512) >> 10, (601 * 255 + 512) >> 10, 255}));
  std::vector<uint8_t> row;
  EXPECT_EQ(source->getRow(1, row).size(), 2u);
  EXPECT_EQ(row[1], 255);
  // Rows 0 and 1 exist, so 2 is the first index out of range.
  EXPECT_THROW(source->getRow(2, row), std::out_of_range);

  // Four bytes: the fourth is ignored. 4:2:0: only the luma plane is copied.
  const unsigned char rgba[4] = {0, 0, 255, 7};
  // Pure blue gives (29835 + 512) >> 10 = 29; a fourth byte of 7 leaves that unchanged.
  EXPECT_EQ(ImageReaderSource::create(rgba, 1, 1, COLOR_TYPE_RGBA)->getMatrix(),
            (std::vector<uint8_t>{(117 * 255 + 512) >> 10}));
  const unsigned char yuv[6] = {1, 2, 3, 4, 99, 99};
  EXPECT_EQ(ImageReaderSource::create(yuv, 2, 2, COLOR_TYPE_YUV420)->getMatrix(),
            (std::vector<uint8_t>{1, 2, 3, 4}));

  // The try block covers both calls, so the test accepts the exception from create or from
  // getMatrix, but pins its type and message.
  try {
    ImageReaderSource::create(rgb, 2, 2, 16)->getMatrix();
    FAIL() << "an unsupported depth must throw";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unexpected image depth");
  }
}

}  // namespace
}  // namespace orvexAR
