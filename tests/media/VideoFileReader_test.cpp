/*
 * Writes small Matroska clips with chosen timestamps, reads them back through VideoFileReader and
 * checks timestamps, pixels, rewinding and the reported cause of a failed open. Each frame has its
 * own flat luma, so one byte of a decoded frame tells which picture it shows. The stall test uses
 * a loopback socket in place of a file.
 */
#include "media/VideoFileReader.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/VideoClipWriter.h"

namespace orvexAR::media {
namespace {

/// A clip at 10 fps whose frames carry the given pts (in tenths of a
/// second); frame k is flat with luma 20 + 10 k.
std::string clipWithPts(const std::vector<int64_t>& pts) {
  // mkstemps replaces the six X characters in place, so the array must be writable; the 4 is the
  // length of the suffix ".mkv". The descriptor is closed at once because the writer opens the
  // file by name. The caller removes the file.
  char name[] = "/tmp/orvex_gaps_XXXXXX.mkv";
  const int fd = mkstemps(name, 4);
  if (fd >= 0) close(fd);
  test::VideoClipWriter writer;
  std::string error;
  EXPECT_TRUE(writer.open(name, 64, 48, 10, &error)) << error;
  // Chroma is subsampled by two both ways, so each plane holds 64 * 48 / 4 = 768 bytes; 128 is
  // neutral, which makes the frames gray.
  std::vector<uint8_t> y(64 * 48), uv(64 * 48 / 4, 128);
  for (size_t k = 0; k < pts.size(); ++k) {
    // The luma must fit a byte, so the frames stay distinct and in order only up to k = 23 (luma
    // 250).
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
  // readFrame returns false both at the end and on a failure; an empty error text is what marks
  // the normal end.
  EXPECT_EQ(error, "");
  return frames;
}

TEST(VideoFileReader, SkippedFramesOfTheTimelineRepeatThePicture) {
  // Matroska keeps milliseconds: at 10 fps one frame is 100 ticks.
  const std::string path = clipWithPts({0, 1, 4, 5});
  const auto frames = readAll(path);
  std::remove(path.c_str());
  // Input frame 1 lands at tick 100 and frame 2 at 400, so ticks 200 and 300 are filled with luma
  // 30 from the frame before. The frame after the gap keeps its own time and luma 40.
  const std::vector<std::pair<int64_t, int>> expected = {
      {0, 20}, {100, 30}, {200, 30}, {300, 30}, {400, 40}, {500, 50}};
  EXPECT_EQ(frames, expected);
}

TEST(VideoFileReader, AGapOfBrokenTimestampsIsFilledOnlySoFar) {
  const std::string path = clipWithPts({0, 1, 100000, 100001});
  const auto frames = readAll(path);
  std::remove(path.c_str());
  // Two frames before the gap, the capped number of repeats, then the two frames after it. Filling
  // the whole gap would give nearly 100000 frames.
  ASSERT_EQ(frames.size(), 2u + VideoFileReader::MAX_FILLED_FRAMES + 2u);
  EXPECT_EQ(frames[2].second, 30);  // the repeats show the picture before the gap
  // The frame after the gap keeps its timestamp although the filling stopped early: 100000 frames
  // * 100 ticks = 10000000. It is the third one written, so its luma is 20 + 10 * 2 = 40.
  EXPECT_EQ(frames[frames.size() - 2], (std::pair<int64_t, int>{10000000, 40}));
  EXPECT_EQ(frames.back(), (std::pair<int64_t, int>{10000100, 50}));
}

}  // namespace
}  // namespace orvexAR::media

namespace orvexAR::media {
namespace {

TEST(VideoFileReader, BgraFramesAndRewind) {
  const std::string path = clipWithPts({0, 1, 2});
  VideoFileReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(path, &error)) << error;
  ASSERT_TRUE(reader.setOutputFormat(OutputFormat::BGRA));
  EXPECT_EQ(64u * 48u * 4u, reader.outputBytes());
  VideoFrame frame;
  ASSERT_TRUE(reader.readFrame(&frame, &error)) << error;
  ASSERT_EQ(64u * 48u * 4u, frame.data.size());
  // Flat luma 20, neutral chroma: gray (20 - 16) * 255 / 219 = 5 in B, G, R; alpha opaque.
  EXPECT_NEAR(5, frame.data[0], 1);
  EXPECT_EQ(frame.data[0], frame.data[1]);
  EXPECT_EQ(frame.data[0], frame.data[2]);
  EXPECT_EQ(255, frame.data[3]);
  // Reads to the end, so that the rewind starts from an exhausted reader and not from the middle
  // of the clip.
  while (reader.readFrame(&frame, &error)) {
  }
  ASSERT_TRUE(reader.rewind());
  ASSERT_TRUE(reader.readFrame(&frame, &error)) << error;
  // Both the timestamp and the luma must be those of the first frame. The format is not set again,
  // so BGRA has to outlast the rewind.
  EXPECT_EQ(0, frame.pts);
  EXPECT_NEAR(5, frame.data[0], 1);
  std::remove(path.c_str());
}

TEST(VideoFileReader, OpenFailuresAreTold) {
  VideoFileReader reader;
  std::string error;
  EXPECT_FALSE(reader.open("/nonexistent/clip.mkv", &error));
  EXPECT_EQ(OpenFailure::Source, reader.lastOpenFailure());
  // A URL whose protocol the options do not name is not reached at all.
  EXPECT_FALSE(reader.open("http://127.0.0.1:9/clip.mkv", &error));
  EXPECT_EQ(OpenFailure::Source, reader.lastOpenFailure());
  EXPECT_NE(std::string::npos, error.find("cannot open")) << error;
}

TEST(VideoFileReader, AStalledNetworkOpenFailsAtItsLimit) {
  // A listener that accepts connections into its backlog and never answers.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero from the initialisation, so the system picks a free one at bind;
  // getsockname reads it back for the URL.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // accept is not called: the kernel completes the handshake for queued connections, so the client
  // connects and then waits for a reply that does not come.
  ASSERT_EQ(0, listen(listener, 4));
  socklen_t length = sizeof address;
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/clip.mkv";

  VideoFileReader reader;
  OpenOptions options;
  // Both names are needed, since http runs over tcp; without them the open would fail on the
  // protocol and not reach the stall.
  options.protocolWhitelist = "http,tcp";
  options.stallTimeoutMs = 300;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.open(url, options, &error));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The bound is far above the 300 ms limit to allow for slow machines; it only tells a limited
  // wait from an open-ended one.
  EXPECT_LT(seconds, 10.0) << "the open waited past its stall limit";
  EXPECT_EQ(OpenFailure::Source, reader.lastOpenFailure());
  close(listener);
}

}  // namespace
}  // namespace orvexAR::media
