#include "media/VideoFileReader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/VideoClipWriter.h"

namespace orvexAR::media {
namespace {

/// A clip at 10 fps whose frames carry the given pts (in tenths of a
/// second); frame k is flat with luma 20 + 10 k.
std::string clipWithPts(const std::vector<int64_t>& pts) {
  char name[] = "/tmp/orvex_gaps_XXXXXX.mkv";
  const int fd = mkstemps(name, 4);
  if (fd >= 0) close(fd);
  test::VideoClipWriter writer;
  std::string error;
  EXPECT_TRUE(writer.open(name, 64, 48, 10, &error)) << error;
  std::vector<uint8_t> y(64 * 48), uv(64 * 48 / 4, 128);
  for (size_t k = 0; k < pts.size(); ++k) {
    std::fill(y.begin(), y.end(), static_cast<uint8_t>(20 + 10 * k));
    writer.setNextPts(pts[k]);
    EXPECT_TRUE(writer.write(y.data(), uv.data(), uv.data()));
  }
  EXPECT_TRUE(writer.close());
  return name;
}

/// (pts, luma) of every frame the reader gives.
std::vector<std::pair<int64_t, int>> readAll(const std::string& path) {
  VideoFileReader reader;
  std::string error;
  EXPECT_TRUE(reader.open(path, &error)) << error;
  std::vector<std::pair<int64_t, int>> frames;
  Nv12Frame frame;
  while (reader.readFrame(&frame, &error)) frames.emplace_back(frame.pts, frame.data[0]);
  EXPECT_EQ(error, "");
  return frames;
}

TEST(VideoFileReader, SkippedFramesOfTheTimelineRepeatThePicture) {
  // Matroska keeps milliseconds: at 10 fps one frame is 100 ticks.
  const std::string path = clipWithPts({0, 1, 4, 5});
  const auto frames = readAll(path);
  std::remove(path.c_str());
  const std::vector<std::pair<int64_t, int>> expected = {
      {0, 20}, {100, 30}, {200, 30}, {300, 30}, {400, 40}, {500, 50}};
  EXPECT_EQ(frames, expected);
}

TEST(VideoFileReader, AGapOfBrokenTimestampsIsFilledOnlySoFar) {
  const std::string path = clipWithPts({0, 1, 100000, 100001});
  const auto frames = readAll(path);
  std::remove(path.c_str());
  ASSERT_EQ(frames.size(), 2u + VideoFileReader::MAX_FILLED_FRAMES + 2u);
  EXPECT_EQ(frames[2].second, 30);  // the repeats show the picture before the gap
  EXPECT_EQ(frames[frames.size() - 2], (std::pair<int64_t, int>{10000000, 40}));
  EXPECT_EQ(frames.back(), (std::pair<int64_t, int>{10000100, 50}));
}

}  // namespace
}  // namespace orvexAR::media
