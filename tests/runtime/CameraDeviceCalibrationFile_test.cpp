#include "runtime/CameraDeviceCalibrationFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace orvexAR {
namespace {

/// Writes `text` to a file of its own below the test temp folder.
std::string writeTempFile(const std::string& text) {
  static int counter = 0;
  const std::string path = testing::TempDir() + "calibration_" + std::to_string(getpid()) + "_" +
                           std::to_string(++counter) + ".txt";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(CalibrationFile, ReadsAllValues) {
  const std::string path =
      writeTempFile("1280 720\n943.9531 934.91815 703.12134 350.73425\n0.1 -0.2 0.003 -4e-4\n");
  OrvexCalibrationData data;
  std::string reason;
  ASSERT_TRUE(readCalibrationFile(path.c_str(), data, reason)) << reason;
  EXPECT_EQ(data.width, 1280);
  EXPECT_EQ(data.height, 720);
  EXPECT_EQ(static_cast<float>(data.fx), 943.9531f);
  EXPECT_EQ(static_cast<float>(data.fy), 934.91815f);
  EXPECT_EQ(static_cast<float>(data.px), 703.12134f);
  EXPECT_EQ(static_cast<float>(data.py), 350.73425f);
  const float k[5] = {0.1f, -0.2f, 0.003f, -4e-4f, 0.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(data.distortion[i], k[i]);
  std::remove(path.c_str());
}

TEST(CalibrationFile, MissingDistortionReadsAsZero) {
  struct Case {
    const char* text;
    float k1, k2;
  };
  const Case cases[] = {
      {"640 480 500 500 320 240", 0.0f, 0.0f},
      {"640\t480 500 500 320 240 0.5\n", 0.5f, 0.0f},
      {"+640 480 500 500 -1 0 0.5 0.25 0 0 trailing words are ignored", 0.5f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = writeTempFile(c.text);
    OrvexCalibrationData data;
    std::string reason;
    ASSERT_TRUE(readCalibrationFile(path.c_str(), data, reason)) << reason;
    EXPECT_EQ(data.width, 640);
    EXPECT_EQ(data.distortion[0], c.k1);
    EXPECT_EQ(data.distortion[1], c.k2);
    EXPECT_EQ(data.distortion[2], 0.0f);
    EXPECT_EQ(data.distortion[4], 0.0f);
    std::remove(path.c_str());
  }
}

TEST(CalibrationFile, RefusesShortOrNonNumericFiles) {
  const char* const texts[] = {
      "",                                   // empty
      "640 480",                            // size only: no focal lengths
      "640 480 500 500 320",                // py missing
      "640 480 0 0 320 240",                // zero focal lengths
      "640 480 -500 500 320 240",           // negative focal length
      "0 480 500 500 320 240",              // zero width
      "640 -480 500 500 320 240",           // negative height
      "640.5 480 500 500 320 240",          // width not an integer
      "width 480 500 500 320 240",          // text in place of a number
      "640 480 500 fy 320 240",             // text in place of a number
      "640 480 500 500 320 240 k1",         // text in place of a coefficient
      "640 480 500 500 nan 240",            // not a finite number
      "640 480 inf 500 320 240",            // not a finite number
      "99999999999 480 500 500 320 240",    // width out of range
      "640 480 500 500 320 240 0.1 0.2 0.3 0.4x",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string path = writeTempFile(text);
    OrvexCalibrationData data;
    data.width = 7;
    std::string reason;
    EXPECT_FALSE(readCalibrationFile(path.c_str(), data, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(data.width, 7);  // untouched on failure
    std::remove(path.c_str());
  }
}

TEST(CalibrationFile, RefusesMissingFilesAndFolders) {
  OrvexCalibrationData data;
  std::string reason;
  EXPECT_FALSE(readCalibrationFile(nullptr, data, reason));
  EXPECT_FALSE(readCalibrationFile((testing::TempDir() + "no_such_calibration.txt").c_str(), data,
                                   reason));
  EXPECT_FALSE(readCalibrationFile(testing::TempDir().c_str(), data, reason));
  const std::string longToken = "640 480 5" + std::string(200, '0') + " 500 320 240";
  const std::string path = writeTempFile(longToken);
  EXPECT_FALSE(readCalibrationFile(path.c_str(), data, reason));
  std::remove(path.c_str());
}

// A file without white space (a device that never ends, a binary) is
// refused at the token limit instead of being read to its end.
TEST(CalibrationFile, EndlessTokenIsRefusedAtTheLimit) {
  OrvexCalibrationData data;
  std::string reason;
  ASSERT_FALSE(readCalibrationFile("/dev/zero", data, reason));
  EXPECT_EQ(reason, "width is longer than 64 characters");
  const std::string path = writeTempFile("640 480 " + std::string(65, '5') + " 500 320 240");
  ASSERT_FALSE(readCalibrationFile(path.c_str(), data, reason));
  EXPECT_EQ(reason, "fx is longer than 64 characters");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orvexAR
