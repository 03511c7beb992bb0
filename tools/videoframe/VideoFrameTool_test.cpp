// orvex_videoframe as a user runs it: the PNG it writes is the frame that
// an independent decoder gives for the same frame index.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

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

  // The independent decode: the newest picture whose time is at most 2 s.
  // The clip stores unchanged pictures as empty frames, which this decoder
  // skips, so pictures are matched by time, not by their count.
  cv::VideoCapture capture(tree, cv::CAP_FFMPEG);
  ASSERT_TRUE(capture.isOpened());
  cv::Mat theirs;
  cv::Mat next;
  while (capture.read(next) && capture.get(cv::CAP_PROP_POS_MSEC) <= 2000.0 + 1e-3) next.copyTo(theirs);
  ASSERT_FALSE(theirs.empty());
  ASSERT_EQ(theirs.size(), ours.size());
  EXPECT_GT(cv::PSNR(ours, theirs), 35.0);
}

TEST(VideoFrameTool, BadInputsExitWithTheirCodes) {
  EXPECT_EQ(2, run("--at soon"));
  EXPECT_EQ(2, run("--frobnicate 1"));
  EXPECT_EQ(1, run("--input /nonexistent/clip.mp4 --output /dev/null"));
}

}  // namespace
