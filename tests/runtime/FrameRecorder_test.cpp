/*
 * Checks that gray camera frames, each with a nine-float sample, survive a trip through
 * FrameRecorder into a file and back through FrameFileReader. A recording goes through start, a
 * series of record calls and an end, which comes from stop, the frame limit, a change of frame
 * size, a failed write target or destruction. The file is a 16-byte header of four integers (frame
 * count, width, height, floats per sample) followed by the frames. The reader has to refuse a file
 * whose header and size disagree.
 */
#include "runtime/FrameRecorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Configuration.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

/// A fresh empty directory per test.
class FrameRecorderTest : public testing::Test {
 protected:
  // The directory is named after the running test, and leftovers of an earlier run are removed
  // first, since some tests count or name the files in it.
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("orvex_frames_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  /// Gray frame `index` of w x h with `stride` bytes per row (padding 0xEE).
  static std::vector<uint8_t> frame(int index, int w, int h, int stride) {
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * h, 0xEE);
    // The pattern differs by frame, row and column: index 1, y = 1, x = 2 gives 31 + 7 + 2 = 40. A
    // swapped frame or a shifted row therefore shows up in the comparison.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels[y * stride + x] = static_cast<uint8_t>(index * 31 + y * 7 + x);
    return pixels;
  }
  // Quarter steps have exact float values, so nothing is lost on the way through the file.
  static std::vector<float> sample(int index) {
    std::vector<float> s(9);
    for (int i = 0; i < 9; ++i) s[i] = index + i * 0.25f;
    return s;
  }
  size_t filesIn(const fs::path& d) const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }

  fs::path dir_;
};

// Rows are 8 bytes apart but only 5 wide, so each frame has 3 padding bytes per row that must not
// reach the file.
TEST_F(FrameRecorderTest, RoundTripStripsRowPaddingAndKeepsOrder) {
  const int w = 5, h = 3, stride = 8;
  FrameRecorder recorder;
  ASSERT_TRUE(recorder.start(dir_.string(), 100));
  EXPECT_FALSE(recorder.start(dir_.string(), 100));  // already recording
  for (int i = 0; i < 4; ++i) {
    const auto px = frame(i, w, h, stride);
    ASSERT_TRUE(recorder.record(px.data(), w, h, stride, sample(i).data()));
  }
  EXPECT_TRUE(recorder.isRecording());
  recorder.stop();
  EXPECT_FALSE(recorder.isRecording());
  // The path stays readable after stop, and the other tests rely on this to find the file.
  const std::string path = recorder.path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).parent_path(), dir_);
  // Zero-padded UTC time name: frames + HHMMSS + .dat
  EXPECT_EQ(fs::path(path).filename().string().size(), std::string("frames000000.dat").size());
  // Each frame takes 15 pixel bytes plus nine 4-byte floats, so the file has 16 + 4 * 51 = 220
  // bytes. Stored padding would make it larger.
  EXPECT_EQ(fs::file_size(path), 16u + 4u * (w * h + 36));

  FrameFileReader reader;
  ASSERT_TRUE(reader.open(path));
  EXPECT_EQ(reader.count(), 4);
  EXPECT_EQ(reader.width(), w);
  EXPECT_EQ(reader.height(), h);
  std::vector<uint8_t> gray(w * h);
  float s[9];
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(reader.next(gray.data(), s));
    const auto px = frame(i, w, h, stride);
    // The reader returns rows without gaps, so its row step is w while the source still steps by
    // stride.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(gray[y * w + x], px[y * stride + x]);
    for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(s[k], sample(i)[k]);
  }
  EXPECT_FALSE(reader.next(gray.data(), s));
}

// A width of 258 is 0x0102 and needs two different bytes, stored as 2, 1, which makes the byte
// order visible. The limit of 2 closes the file on the second frame, so the count is already in
// the header when it is read.
TEST_F(FrameRecorderTest, HeaderIsLittleEndian) {
  FrameRecorder recorder;
  recorder.start(dir_.string(), 2);
  const auto px = frame(0, 258, 1, 258);
  recorder.record(px.data(), 258, 1, 258, sample(0).data());
  recorder.record(px.data(), 258, 1, 258, sample(0).data());
  EXPECT_FALSE(recorder.isRecording());  // closed at the limit
  std::ifstream in(recorder.path(), std::ios::binary);
  unsigned char header[16];
  in.read(reinterpret_cast<char*>(header), 16);
  const unsigned char expected[16] = {2, 0, 0, 0, 2, 1, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(header[i], expected[i]) << "byte " << i;
}

// The frame that reaches the limit is still stored and reported as true, although it ends the
// recording. The call after it is refused and leaves the count at 3.
TEST_F(FrameRecorderTest, LimitClosesTheFileAndEndsRecording) {
  FrameRecorder recorder;
  recorder.start(dir_.string(), 3);
  const auto px = frame(0, 4, 4, 4);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(recorder.record(px.data(), 4, 4, 4, sample(i).data()));
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(recorder.record(px.data(), 4, 4, 4, sample(9).data()));
  FrameFileReader reader;
  ASSERT_TRUE(reader.open(recorder.path()));
  EXPECT_EQ(reader.count(), 3);
}

// The header holds one width and height for the whole file, so a frame of another size cannot join
// it. That call returns false, and the two frames before it stay readable.
TEST_F(FrameRecorderTest, SizeChangeClosesTheFileWithoutTheNewFrame) {
  FrameRecorder recorder;
  recorder.start(dir_.string(), 100);
  const auto small = frame(0, 4, 4, 4);
  const auto big = frame(1, 6, 4, 6);
  EXPECT_TRUE(recorder.record(small.data(), 4, 4, 4, sample(0).data()));
  EXPECT_TRUE(recorder.record(small.data(), 4, 4, 4, sample(1).data()));
  EXPECT_FALSE(recorder.record(big.data(), 6, 4, 6, sample(2).data()));
  EXPECT_FALSE(recorder.isRecording());
  FrameFileReader reader;
  ASSERT_TRUE(reader.open(recorder.path()));
  EXPECT_EQ(reader.count(), 2);
  EXPECT_EQ(reader.width(), 4);
}

TEST_F(FrameRecorderTest, DestructionClosesAndCountsTheFile) {
  std::string path;
  {
    FrameRecorder recorder;
    recorder.start(dir_.string(), 100);
    const auto px = frame(0, 4, 2, 4);
    recorder.record(px.data(), 4, 2, 4, sample(0).data());
    // Taken while the recorder still exists. The end of this block destroys it without a stop
    // call, and the count must still end up in the header.
    path = recorder.path();
  }
  FrameFileReader reader;
  ASSERT_TRUE(reader.open(path));
  EXPECT_EQ(reader.count(), 1);
}

// The missing directory is noticed at the first record call, which returns false, prints a message
// and ends the recording.
TEST_F(FrameRecorderTest, MissingDirectoryIsNotCreatedAndRecordingEnds) {
  const fs::path missing = dir_ / "missing";
  FrameRecorder recorder;
  recorder.start(missing.string(), 100);
  const auto px = frame(0, 4, 4, 4);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(recorder.record(px.data(), 4, 4, 4, sample(0).data()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("OrvexAR-Native: "), std::string::npos);
  EXPECT_FALSE(recorder.isRecording());
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FrameRecorderTest, EmptyDirectoryMeansTheDefaultBelowTemp) {
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  const char* old = std::getenv("TMPDIR");
  // Copied before setenv, because the pointer from getenv may no longer be valid once the variable
  // changes.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  FrameRecorder recorder;
  recorder.start("", 100);
  const auto px = frame(0, 4, 4, 4);
  EXPECT_TRUE(recorder.record(px.data(), 4, 4, 4, sample(0).data()));
  recorder.stop();
  // TMPDIR is put back before the checks, so later tests see the old value even when one of them
  // fails.
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_EQ(fs::path(recorder.path()).parent_path(), tmp / Configuration::Global::RECORDED_FRAMES_DIRECTORY);
  EXPECT_TRUE(fs::exists(recorder.path()));
}

// File names carry the time only to the second, so two recorders started together would choose the
// same name. The second one has to pick another, leaving two files.
TEST_F(FrameRecorderTest, RecordingsOfOneSecondDoNotOverwriteEachOther) {
  const auto px = frame(0, 4, 4, 4);
  FrameRecorder a, b;
  a.start(dir_.string(), 1);
  b.start(dir_.string(), 1);
  a.record(px.data(), 4, 4, 4, sample(0).data());
  b.record(px.data(), 4, 4, 4, sample(1).data());
  EXPECT_NE(a.path(), b.path());
  EXPECT_EQ(filesIn(dir_), 2u);
}

/// Writes a file of a header and `body` bytes.
void writeFile(const fs::path& path, int n, int w, int h, int floats, size_t body) {
  std::ofstream out(path, std::ios::binary);
  // Written in the host's byte order, which equals the file's layout on a little-endian machine.
  const int32_t header[4] = {n, w, h, floats};
  out.write(reinterpret_cast<const char*>(header), sizeof(header));
  std::string bytes(body, '\x11');
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(FrameRecorderTest, ReaderRefusesInconsistentFiles) {
  struct Case {
    const char* what;
    int n, w, h, floats;
    size_t body;
  };
  // A 4 x 3 frame takes 12 + 36 = 48 bytes, so two frames are 96. Most cases alter one header
  // field or the body so that the sizes no longer agree: a width of 5, for example, asks for 2 *
  // 51 = 102 bytes. The case of huge sides needs a size check that does not wrap around.
  const size_t frameBytes = 4 * 3 + 36;
  const Case cases[] = {
      {"count larger than the body", 3, 4, 3, 9, 2 * frameBytes},
      {"count smaller than the body", 1, 4, 3, 9, 2 * frameBytes},
      {"unfinished file (count never written)", 0, 4, 3, 9, 2 * frameBytes},
      {"truncated last frame", 2, 4, 3, 9, 2 * frameBytes - 5},
      {"wrong width", 2, 5, 3, 9, 2 * frameBytes},
      {"sample length not 9", 2, 4, 3, 8, 2 * frameBytes},
      {"negative count", -1, 4, 3, 9, 0},
      {"zero width", 1, 0, 3, 9, 36},
      {"huge sides overflow", 0x7fffffff, 0x7fffffff, 0x7fffffff, 9, 100},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / "bad.dat";
    writeFile(path, c.n, c.w, c.h, c.floats, c.body);
    FrameFileReader reader;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.open(path.string())) << c.what;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("OrvexAR-Native: "), std::string::npos) << c.what;
    uint8_t gray[64];
    float s[9];
    // After a refused open, next has to return false as well.
    EXPECT_FALSE(reader.next(gray, s)) << c.what;
  }
  // A header cut short, and no file at all.
  {
    std::ofstream out(dir_ / "short.dat", std::ios::binary);
    // The explicit length is needed because the text contains zero bytes. Only 6 of the 16 header
    // bytes are written.
    out.write("\x01\x00\x00\x00\x04\x00", 6);
  }
  FrameFileReader reader;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reader.open((dir_ / "short.dat").string()));
  EXPECT_FALSE(reader.open((dir_ / "none.dat").string()));
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace orvexAR
