// orvex_videoframe as a user runs it: the PNG it writes is the frame that
// an independent decoder gives for the same frame index.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/TestData.h"

namespace {

int run(const std::string& arguments) {
  const std::string command = std::string(ORVEX_VIDEOFRAME_TOOL) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VideoFrameTool, TheFrameAtTwoSecondsMatchesAnIndependentDecode) {
  const std::string tree = orvexAR::test::testDataPath("tree.avi");
  if (tree.empty()) GTEST_SKIP() << "tree.avi not fetched";
  const std::string png = (std::filesystem::temp_directory_path() / "orvex-videoframe-test.png").string();
  ASSERT_EQ(0, run("--input '" + tree + "' --at 2 --output '" + png + "'"));
  const cv::Mat ours = cv::imread(png, cv::IMREAD_COLOR);
  std::filesystem::remove(png);
  ASSERT_FALSE(ours.empty());

  cv::VideoCapture capture(tree, cv::CAP_FFMPEG);
  ASSERT_TRUE(capture.isOpened());
  const double fps = capture.get(cv::CAP_PROP_FPS);
  ASSERT_GT(fps, 0.0);
  // The frame due at 2 s: the newest whose time is at most 2 s.
  const int index = static_cast<int>(std::floor(2.0 * fps + 1e-9));
  cv::Mat theirs;
  for (int i = 0; i <= index; ++i) ASSERT_TRUE(capture.read(theirs)) << i;
  ASSERT_EQ(theirs.size(), ours.size());
  EXPECT_GT(cv::PSNR(ours, theirs), 35.0);
}

TEST(VideoFrameTool, BadInputsExitWithTheirCodes) {
  EXPECT_EQ(2, run("--at soon"));
  EXPECT_EQ(2, run("--frobnicate 1"));
  EXPECT_EQ(1, run("--input /nonexistent/clip.mp4 --output /dev/null"));
}

}  // namespace
