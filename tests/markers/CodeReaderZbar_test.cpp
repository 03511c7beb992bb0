// The code reader against a second reader: wherever both read a frame,
// they read the same text.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <set>
#include <string>
#include <vector>

#include "markers/code/CodeReader.h"
#include "tests/markers/QrScenes.h"
#include "tests/markers/ZbarReading.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

/// The "Value" of the code reader's published id, or empty when it read
/// nothing.
std::string readValue(const cv::Mat& gray) {
  Trackable trackable;
  TrackingResult result;
  result.addTrackable(&trackable);
  if (!getCodeResult(gray.data, gray.cols, gray.rows, COLOR_TYPE_GRAY, result)) return std::string();
  cJSON* id = cJSON_Parse(trackable.getId());
  std::string value;
  if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(id, "Value"); cJSON_IsString(v)) value = v->valuestring;
  cJSON_Delete(id);
  return value;
}

TEST(CodeReaderZbar, ReadsWhatZbarReads) {
  int bothRead = 0;
  // The sample photo of four barcodes.
  const cv::Mat barcodes = test::loadTestImage("4_barcodes.jpg");
  ASSERT_FALSE(barcodes.empty());
  const std::vector<std::string> zbarTexts = test::zbarRead(barcodes.data, barcodes.cols, barcodes.rows, true);
  const std::string ours = readValue(barcodes);
  if (!ours.empty() && !zbarTexts.empty()) {
    ++bothRead;
    EXPECT_TRUE(std::set<std::string>(zbarTexts.begin(), zbarTexts.end()).count(ours)) << ours;
  }
  // Rendered QR codes of several versions, levels and poses.
  struct Case {
    std::string text;
    int ecc;
    double tilt, roll;
    double blur;
  };
  const std::string utf8 = "Gr\xc3\xbc\xc3\x9f" "e \"quoted\"";
  for (const Case& c : {Case{"https://example.org/reader", 0, 0, 0, 0}, Case{utf8, 4, 20, 30, 0.6},
                        Case{std::string(80, 'x') + " long", 2, -25, 100, 0}, Case{"level H", 8, 10, -60, 1.0}}) {
    const test::WrittenQr code = test::writeQr(c.text, c.ecc);
    const test::QrPhoto photo = test::pasteQr(code, "building.jpg", 5, {200, 130});
    test::RenderOptions options;
    options.blurSigma = c.blur;
    const test::QrView view = test::renderQr(photo, test::viewOfCode(photo, 0.8, c.tilt, c.roll), options);
    const std::string read = readValue(view.image);
    EXPECT_EQ(read, c.text);
    for (const std::string& z : test::zbarRead(view.image.data, view.image.cols, view.image.rows)) {
      ++bothRead;
      EXPECT_EQ(read, z);
    }
  }
  EXPECT_GE(bothRead, 3) << "the comparison ran";
}

}  // namespace
}  // namespace orvexAR
