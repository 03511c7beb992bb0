#include "tools/replay/Replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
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

/// A rendered scene replays with its truth written and a closing score line
/// (nothing is trained here, so nothing is tracked and nothing is fitted;
/// tools/replay/ReplayTool_test.cpp has the command-line cases).
TEST(ReplayThreaded, SceneRunWritesTruthAndClosingLine) {
  const std::string truth = ::testing::TempDir() + "replay-scene-truth.csv";
  const char* argv[] = {"orvex_replay", "--scene", "room:orbit", "--frames", "6", "--size", "160x120",
                        "--truth", truth.c_str(), "--find-surface", "2", "--no-progress"};
  ReplayOptions options;
  std::string error;
  ASSERT_EQ(parseArguments(12, argv, &options, &error), ParseOutcome::RUN) << error;
  EXPECT_EQ(options.scene, "room:orbit");
  EXPECT_EQ(options.findSurfaceFrame, 2);
  std::ostringstream out;
  ASSERT_EQ(runReplay(options, out), 0) << "are the photos fetched (scripts/fetch-testdata.sh)?";
  std::istringstream lines(out.str());
  std::string line, last;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    last = line;
  }
  EXPECT_EQ(n, 7);
  EXPECT_EQ(last.rfind("{\"tracked_fraction\":0,\"ate\":null,\"scale_drift\":null,\"median_ms\":", 0), 0u) << last;
  std::ifstream csv(truth);
  int rows = 0;
  while (std::getline(csv, line)) ++rows;
  EXPECT_EQ(rows, 7);  // header and six frames
  std::remove(truth.c_str());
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
