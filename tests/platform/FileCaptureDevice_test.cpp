/*
 * Writes small clips into a temporary folder, plays them through a file-backed capture device and
 * checks what arrives at the far end. Most tests add the clip to a capture system without hardware
 * nodes, start a controller on device 0 and read the frames that a recording camera has gathered.
 * The pacing test instead gives the device a hand-moved clock and its own sink, so that lateness
 * is exact. Two tests also use the file reader directly. Frames arrive on other threads, so each
 * test waits or stops the device before it reads the results.
 */
#include "platform/ios/capture/FileCaptureDevice.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "media/VideoFileReader.h"
#include "platform/ios/capture/HostCaptureSystem.h"
#include "platform/ios/iOSCameraController.h"
#include "tests/platform/FakeCapture.h"
#include "tests/support/TestData.h"
#include "tests/support/VideoClipWriter.h"

namespace orvexAR {
namespace {

using capture::FileCaptureDevice;
using capture::SampleBuffer;

/// A folder of its own below the temporary directory, removed afterwards.
class ClipFolder {
 public:
  // mkdtemp replaces the six X in place, so the pattern has to be a writable array and not a
  // pointer to a literal.
  ClipFolder() {
    char pattern[] = "/tmp/orvex_clips_XXXXXX";
    m_path = mkdtemp(pattern);
  }
  // Runs also when an ASSERT leaves the test early. The tests declare the folder before the rig or
  // device, so those are destroyed first and the clips are removed last.
  ~ClipFolder() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

/// A capture system without V4L2 nodes, for video files only.
class NoNodes final : public capture::V4l2Io {
 public:
  int openDevice(const std::string&) override { return -ENOENT; }
  void closeDevice(int) override {}
  int ioctl(int, unsigned long, void*) override { return -ENOTTY; }
  void* mapBuffer(int, size_t, int64_t) override { return nullptr; }
  void unmapBuffer(void*, size_t) override {}
  int waitReadable(int, int) override { return -EIO; }
  // The empty list leaves the system without hardware cameras, so a file that is added becomes
  // device 0.
  std::vector<std::string> deviceNodes() override { return {}; }
};

/// The file's frames through the whole capture road: controller, session,
/// output, "CameraImgQueue", camera device.
struct FileRig {
  // The order of the members matters: system is built from io, and controller from system and
  // camera. Destruction runs in reverse, so the controller goes while the objects it was given
  // still exist.
  NoNodes io;
  capture::HostCaptureSystem system{io};
  test::RecordingCamera camera;
  iOSCameraController controller{system, &camera};
};

// Returns the controller's code, which the tests expect to be 0 on success and 1000 without a
// usable device. What start printed goes to `out`, so that a test can compare the messages.
int startQuietly(iOSCameraController& controller, int index, int w, int h, std::string* out) {
  testing::internal::CaptureStdout();
  const int rc = controller.start(index, w, h);
  *out = testing::internal::GetCapturedStdout();
  return rc;
}

/// Waits until the device has delivered its whole file.
void waitForEnd(FileCaptureDevice& device) {
  // Polls every 5 ms and gives up after 4000 rounds, about 20 seconds. Running out of time is not
  // reported here; the checks that follow in the caller have to notice it.
  for (int i = 0; i < 4000 && device.isStreaming(); ++i) usleep(5000);
}

TEST(FileCaptureDevice, UnpacedDeliversEveryFrameInOrderAsNv12) {
  ClipFolder folder;
  const std::string clip = folder.file("flat.mkv");
  constexpr int FRAMES = 24;
  ASSERT_TRUE(test::writeFlatClip(clip, 640, 480, FRAMES));
  FileRig rig;
  std::string error;
  // The false turns pacing off, so frames come as fast as they are taken and no clock is needed.
  auto device = rig.system.addVideoFile(clip, false, nullptr, &error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(device->videoWidth(), 640);
  EXPECT_EQ(device->formats().at(0).mediaSubtype, capture::PIXEL_FORMAT_420V);
  EXPECT_EQ(capture::activeMaxZoom(*device), 1.0f);

  std::string out;
  ASSERT_EQ(startQuietly(rig.controller, 0, 640, 480, &out), 0);
  // Start succeeds although a file has no focus control; this message is the whole output.
  EXPECT_EQ(out,
            "OrvexAR-Native: AVCaptureFocusModeContinuousAutoFocus And "
            "AVCaptureFocusModeAutoFocus not support\n");
  // The camera is the last station, so its count is awaited first. Stopping before that could cut
  // off frames still on their way.
  ASSERT_TRUE(rig.camera.waitForFrames(FRAMES));
  waitForEnd(*device);
  rig.controller.stop();
  const std::vector<test::ReceivedFrame> frames = rig.camera.frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(FRAMES));
  for (int i = 0; i < FRAMES; ++i) {
    const test::ReceivedFrame& f = frames[static_cast<size_t>(i)];
    // NV12 has a full luma plane and a chroma plane of half that size: 307200 + 153600 = 460800
    // bytes.
    ASSERT_EQ(f.length, 640 * 480 * 3 / 2);
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 480);
    ASSERT_EQ(f.format, COLOR_FORMAT_YUV420SP_NV12);
    if (i > 0) {
      ASSERT_GT(f.timestamp, frames[static_cast<size_t>(i) - 1].timestamp);
    }
    // Lossless and flat: every byte is the frame's coded value.
    for (size_t k = 0; k < 640u * 480u; ++k) ASSERT_EQ(f.bytes[k], test::flatY(i)) << i;
    // Chroma starts right behind the luma at byte 307200, with U and V alternating, hence the step
    // of two.
    for (size_t k = 640u * 480u; k < f.bytes.size(); k += 2) {
      ASSERT_EQ(f.bytes[k], test::flatU(i)) << i;
      ASSERT_EQ(f.bytes[k + 1], test::flatV(i)) << i;
    }
  }
  EXPECT_EQ(device->deliveredFrames(), FRAMES);
}

/// A clock that the device reads and sleeps on; each delivered frame moves
/// it on by `jump`.
class JumpingClock final : public capture::MonotonicClock {
 public:
  std::atomic<int64_t> now{0};
  int64_t nowNanoseconds() override { return now.load(); }
  // Returns at once and only moves the time, so a paced run needs no real waiting. A wait of zero
  // or less leaves the clock alone, so it cannot run backwards.
  void sleepFor(int64_t ns) override {
    if (ns > 0) now.fetch_add(ns);
  }
};

/// Takes every frame on the device's thread and moves the clock.
class ClockMovingSink final : public capture::CaptureFrameSink {
 public:
  ClockMovingSink(JumpingClock& clock, int64_t jump) : m_clock(clock), m_jump(jump) {}
  bool offerFrame(const SampleBuffer& sample) override {
    pts.push_back(sample.presentationTimeStamp.value);
    // One byte identifies the frame, because the clips used here are flat.
    firstLuma.push_back(sample.imageBuffer->baseAddressOfPlane(0)[0]);
    // Moves the clock during delivery, as a slow receiver would, so the device finds the new time
    // when it turns to the next frame.
    m_clock.now.fetch_add(m_jump);
    return true;
  }
  void waitUntilReady() override {}
  // Filled on the device's thread without a lock; the test reads both lists only after
  // stopStreaming.
  std::vector<int64_t> pts;
  std::vector<int> firstLuma;

 private:
  JumpingClock& m_clock;
  int64_t m_jump;
};

TEST(FileCaptureDevice, PacedDropsTheFramesALateClockHasPassed) {
  ClipFolder folder;
  const std::string clip = folder.file("paced.mkv");
  constexpr int FRAMES = 20;
  ASSERT_TRUE(test::writeFlatClip(clip, 352, 288, FRAMES, 25));
  JumpingClock clock;
  std::string error;
  auto device = FileCaptureDevice::open(clip, true, &clock, &error);
  ASSERT_NE(device, nullptr) << error;
  constexpr int64_t FRAME_NS = 40'000'000;  // 25 fps
  // Every delivery costs three frame times, 120 ms. After frame 0 the clock is past frames 1 and
  // 2, due at 40 and 80 ms, and frame 3 is just due.
  ClockMovingSink sink(clock, 3 * FRAME_NS);
  ASSERT_TRUE(device->startStreaming(capture::SESSION_PRESET_352x288, sink));
  waitForEnd(*device);
  device->stopStreaming();
  std::vector<int> expected;
  // Frames 0, 3, 6, 9, 12, 15 and 18 remain: 7 delivered and 13 late, which together make up the
  // 20 in the file.
  for (int i = 0; i < FRAMES; i += 3) expected.push_back(test::flatY(i));
  EXPECT_EQ(sink.firstLuma, expected);
  ASSERT_EQ(sink.pts.size(), expected.size());
  EXPECT_EQ(device->deliveredFrames(), static_cast<int>(expected.size()));
  EXPECT_EQ(device->lateFrames(), FRAMES - static_cast<int>(expected.size()));
}

TEST(FileCaptureDevice, SmallerPresetScalesUniformlyAndKeepsTheCentre) {
  // 1280 x 720 with a bright centre square of 180 x 180 on dark ground: at
  // 640 x 480 the picture is scaled by 2/3 (to 854 x 480) and cropped at
  // the sides, so the square is 120 x 120 in the middle.
  ClipFolder folder;
  const std::string clip = folder.file("square.mkv");
  {
    // The block ends the writer's life before the clip is opened for reading.
    test::VideoClipWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(clip, 1280, 720, 30, &error)) << error;
    cv::Mat image(720, 1280, CV_8UC1, cv::Scalar(20));
    image(cv::Rect(640 - 90, 360 - 90, 180, 180)).setTo(235);
    ASSERT_TRUE(writer.write(image));
    ASSERT_TRUE(writer.close());
  }
  FileRig rig;
  auto device = rig.system.addVideoFile(clip, false);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->supportsPreset(capture::SESSION_PRESET_640x480));
  EXPECT_TRUE(device->supportsPreset(capture::SESSION_PRESET_1280x720));
  // Presets up to the size of the video are offered; a larger one is not, so the picture is not
  // blown up.
  EXPECT_FALSE(device->supportsPreset(capture::SESSION_PRESET_1920x1080));
  std::string out;
  ASSERT_EQ(startQuietly(rig.controller, 0, 640, 480, &out), 0);
  ASSERT_TRUE(rig.camera.waitForFrames(1));
  rig.controller.stop();
  const test::ReceivedFrame f = rig.camera.frames().at(0);
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 480);
  // The Mat wraps the first 640 x 480 bytes, the luma plane, without copying, so f has to outlive
  // it. The cast is needed because the constructor takes a non-const pointer.
  cv::Mat luma(480, 640, CV_8UC1, const_cast<unsigned char*>(f.bytes.data()));
  // 128 lies about halfway between the ground of 20 and the square of 235, so edges softened by
  // scaling hardly shift the box.
  cv::Mat bright = luma > 128;
  const cv::Rect box = cv::boundingRect(bright);
  // Squeezing the whole width into 640 would give a square only 90 wide, since 180 x 1/2 = 90. The
  // tolerance allows for soft edges and rounding.
  EXPECT_NEAR(box.width, 120, 2);
  EXPECT_NEAR(box.height, 120, 2);
  EXPECT_NEAR(box.x + box.width / 2.0, 320, 1.5);
  EXPECT_NEAR(box.y + box.height / 2.0, 240, 1.5);
}

TEST(FileCaptureDevice, TreeClipReadsWhollyAndIsBelowEveryPreset) {
  const std::string tree = test::testDataPath("tree.avi");
  media::VideoFileReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(tree, &error)) << error;
  EXPECT_EQ(reader.videoWidth(), 320);
  EXPECT_EQ(reader.videoHeight(), 240);
  media::Nv12Frame frame;
  int count = 0;
  // Starts below zero so that a first frame with time 0 passes the check for rising times.
  int64_t last = -1;
  while (reader.readFrame(&frame, &error)) {
    ++count;
    EXPECT_GT(frame.pts, last);
    last = frame.pts;
  }
  // The loop also ends when a read fails; the error text tells that case from the plain end of the
  // file.
  EXPECT_EQ(error, "");
  EXPECT_EQ(count, 444);
  EXPECT_EQ(frame.data.size(), 320u * 240u * 3 / 2);

  FileRig rig;
  ASSERT_NE(rig.system.addVideoFile(tree), nullptr);
  std::string out;
  // The file is accepted when added, but 320 x 240 is smaller than the lowest preset, so only
  // start fails.
  EXPECT_EQ(startQuietly(rig.controller, 0, 352, 288, &out), 1000);
  EXPECT_NE(out.find("OrvexAR-Native: No capture size from 352x288 down to 352x288 is usable on "),
            std::string::npos)
      << out;
  EXPECT_TRUE(rig.camera.frames().empty());
}

/// Bytes of a file.
std::vector<char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take the bytes raw, whitespace included. A file that cannot be opened
  // gives an empty vector.
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void writeAll(const std::string& path, const std::vector<char>& bytes) {
  // The temporary stream is closed at the end of the statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(FileCaptureDevice, DamagedFilesEndCleanlyOrAreRefused) {
  ClipFolder folder;
  const std::string good = folder.file("good.mkv");
  constexpr int FRAMES = 12;
  ASSERT_TRUE(test::writeFlatClip(good, 352, 288, FRAMES));
  const std::vector<char> bytes = readAll(good);

  // Cut in half, and with its second half overwritten by noise: what decodes
  // is delivered, then the file ends.
  std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
  writeAll(folder.file("cut.mkv"), cut);
  std::vector<char> corrupt = bytes;
  uint32_t noise = 12345;
  // Changes every seventh byte from one third of the file onwards and leaves the start intact. The
  // fixed seed gives the same damage on each run.
  for (size_t i = corrupt.size() / 3; i < corrupt.size(); i += 7) {
    noise = noise * 1103515245u + 12345u;
    corrupt[i] = static_cast<char>(noise >> 24);
  }
  writeAll(folder.file("corrupt.mkv"), corrupt);
  for (const char* name : {"cut.mkv", "corrupt.mkv"}) {
    FileRig rig;
    std::string error;
    auto device = rig.system.addVideoFile(folder.file(name), false, nullptr, &error);
    // Damage may already show on opening. Refusal is accepted too, provided it comes with an error
    // text.
    if (!device) {
      EXPECT_FALSE(error.empty()) << name;
      continue;
    }
    std::string out;
    ASSERT_EQ(startQuietly(rig.controller, 0, 352, 288, &out), 0) << name;
    waitForEnd(*device);
    testing::internal::CaptureStdout();
    rig.controller.stop();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(device->isStreaming()) << name;
    // How many frames survive is left open, but there must be no more than were written, and each
    // must have its full length.
    EXPECT_LE(rig.camera.frames().size(), static_cast<size_t>(FRAMES)) << name;
    for (const auto& f : rig.camera.frames()) EXPECT_EQ(f.length, 352 * 288 * 3 / 2) << name;
  }

  // Not a video: refused when added, so start finds no device.
  writeAll(folder.file("empty.mkv"), {});
  writeAll(folder.file("text.avi"), std::vector<char>(4096, 'x'));
  {
    // A one-second mono WAV file: audio only.
    std::vector<char> wav(44 + 16000, 0);
    const char header[] = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data";
    // The header holds zero bytes, so it is copied by its length of 40 and not as a C string. The
    // data size follows at offset 40.
    std::copy(header, header + 40, wav.begin());
    // The RIFF size leaves out the first 8 bytes of the file: 44 + 16000 - 8 = 16036.
    const uint32_t data = 16000, riff = 36 + 16000;
    std::memcpy(&wav[4], &riff, 4);
    std::memcpy(&wav[40], &data, 4);
    writeAll(folder.file("audio.wav"), wav);
  }
  // A side above 8192.
  ASSERT_TRUE(test::writeFlatClip(folder.file("wide.mkv"), 8194, 16, 2));
  // The last name was never written, which covers a path that does not exist.
  for (const char* name : {"empty.mkv", "text.avi", "audio.wav", "wide.mkv", "missing.mkv"}) {
    FileRig rig;
    std::string error;
    EXPECT_EQ(rig.system.addVideoFile(folder.file(name), false, nullptr, &error), nullptr) << name;
    EXPECT_FALSE(error.empty()) << name;
    std::string out;
    EXPECT_EQ(startQuietly(rig.controller, 0, 640, 480, &out), 1000) << name;
    EXPECT_EQ(out, "OrvexAR-Native: AVCaptureDeviceInput Error\n") << name;
  }
}

TEST(FileCaptureDevice, OnlyPlainLocalFilesAreOpened) {
  media::VideoFileReader reader;
  std::string error;
  // These strings name network sources, a pipe or a joined list instead of a plain path; open has
  // to refuse each with an error text.
  for (const char* url : {"http://127.0.0.1:9/clip.mkv", "tcp://127.0.0.1:9", "pipe:0",
                          "concat:/dev/null|/dev/null"}) {
    EXPECT_FALSE(reader.open(url, &error)) << url;
    EXPECT_FALSE(error.empty()) << url;
  }
}

}  // namespace
}  // namespace orvexAR
