#include "tools/replay/Replay.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tools/replay/Sources.h"

namespace orvexAR::replay {
namespace {

/// The same input gives the same lines on every run (a short built-in
/// sequence, so CI stays fast).
TEST(ReplayThreaded, SameInputSameLines) {
  ReplayOptions options;
  options.maxFrames = 10;
  options.width = 320;
  options.height = 240;
  options.progress = false;
  std::ostringstream first;
  std::ostringstream second;
  ASSERT_EQ(runReplay(options, first), 0) << "is graf1.png fetched (scripts/fetch-testdata.sh)?";
  ASSERT_EQ(runReplay(options, second), 0);
  EXPECT_EQ(first.str(), second.str());

  // One line per frame, in order, each naming its input and frame.
  std::istringstream lines(first.str());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    const std::string number = std::to_string(n);
    EXPECT_EQ(line.rfind("{\"input\":" + number + ",\"frame\":" + number + ",", 0), 0u) << line;
  }
  EXPECT_EQ(n, 10);
}

TEST(Replay, FormatConversionSizes) {
  cv::Mat image(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
  EXPECT_EQ(convertFrame(image, COLOR_FORMAT_BGR888).size(), 72u);
  EXPECT_EQ(convertFrame(image, COLOR_FORMAT_BGRA8888).size(), 96u);
  EXPECT_EQ(convertFrame(image, COLOR_FORMAT_GRAY8).size(), 24u);
  for (ColorFormat f : {COLOR_FORMAT_YUV420SP_NV12, COLOR_FORMAT_YUV420SP_NV21, COLOR_FORMAT_YUV420P}) {
    EXPECT_EQ(convertFrame(image, f).size(), 36u) << f;
  }
  const auto bgr = convertFrame(image, COLOR_FORMAT_BGR888);
  EXPECT_EQ(bgr[0], 10);  // blue first
  const auto bgra = convertFrame(image, COLOR_FORMAT_BGRA8888);
  EXPECT_EQ(std::vector<unsigned char>(bgra.begin(), bgra.begin() + 4),
            (std::vector<unsigned char>{10, 20, 30, 255}));
  const auto nv12 = convertFrame(image, COLOR_FORMAT_YUV420SP_NV12);
  const auto nv21 = convertFrame(image, COLOR_FORMAT_YUV420SP_NV21);
  EXPECT_EQ(nv12[24], nv21[25]);
  EXPECT_EQ(nv12[25], nv21[24]);
  EXPECT_EQ(parseColorFormat("nv21"), 3);
  EXPECT_EQ(parseColorFormat("6"), 6);
  EXPECT_EQ(parseColorFormat("bgra"), 6);
  EXPECT_EQ(parseColorFormat("rgb"), 1);
  EXPECT_EQ(parseColorFormat("yuv"), 0);
}

}  // namespace
}  // namespace orvexAR::replay
