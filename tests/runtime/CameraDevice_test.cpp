/*
 * Drives CameraDeviceImpl the way an application and the tracker manager do, and checks the
 * effects in three places. Calls toward the projection matrix are recorded by a RecordingSink and
 * compared as ordered text such as "calibration 64x48". Accepted images are read back from the
 * process-wide CameraFrameCache, and refusals from captured standard output. Two tests build the
 * device without a sink; they act on the shared ProjectionMatrix singleton and have to call stop()
 * so that nothing carries over. Taking the recorded calls also empties the recording, so a later
 * comparison sees just the calls made since.
 */
#include "runtime/CameraDeviceImpl.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/image/ColorImage.h"
#include "foundation/image/GrayImage.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/ColorFormat.h"
#include "runtime/ProjectionMatrix.h"
#include "tests/runtime/CameraDeviceTestSink.h"

namespace orvexAR {
namespace {

using test::RecordingSink;
using test::SinkCall;

using Calls = std::vector<std::string>;

/// A gray frame of width x height with a recognisable pattern.
std::vector<unsigned char> grayFrame(int width, int height) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height);
  // The value wraps at 256: pixels 0, 1 and 2 are 3, 10 and 17, pixel 36 is 255 and pixel 37 is 6.
  // Since 7 is odd, the pattern repeats only after 256 pixels.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + 3);
  return pixels;
}

/// Pushes a gray frame of that size through the application's entry.
bool pushGray(CameraDevice& device, int width, int height) {
  // The buffer holds width * height bytes, exactly what GRAY8 needs. It may die when this function
  // returns, because the cache keeps its own copy of the pixels.
  const auto pixels = grayFrame(width, height);
  return device.setNewFrame(pixels.data(), static_cast<int>(pixels.size()), width, height,
                            COLOR_FORMAT_GRAY8);
}

/// The last calibration call among `calls`; fails the test when there is none.
SinkCall lastCalibration(const std::vector<SinkCall>& calls) {
  // Searching from the back finds the calibration in force after the latest frame, even if others
  // were set before it.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
    if (it->kind == SinkCall::CALIBRATION) return *it;
  }
  // ADD_FAILURE marks the test as failed but does not leave it, so a value-initialised call is
  // returned for the caller's comparisons to run on.
  ADD_FAILURE() << "no calibration was set";
  return SinkCall{};
}

// The frame cache is one instance for the whole process, so it is emptied on both sides of a test:
// before, against frames left by other code, and after, so that none are passed on. The
// ProjectionMatrix singleton is not reset here; a test that changes it must undo that itself.
class CameraDeviceTest : public testing::Test {
 protected:
  void SetUp() override { CameraFrameCache::getInstance().clear(); }
  void TearDown() override { CameraFrameCache::getInstance().clear(); }
};

// ---- Calibration choice -------------------------------------------------

struct CalibrationCase {
  const char* what;
  const char* deviceName;
  const char* deviceModel;
  const char* fileText;  ///< null: no calibration file
  // Size of the pushed frame. With a calibration file it may differ from the size the calibration
  // is for.
  int width, height;
  // Expected focal lengths and principal point, compared exactly and not within a tolerance.
  float fx, fy, px, py;
  float k1;
};

// Precedence is file, then the device's row for exactly this frame size, then a default computed
// from the size. A row for another size is not scaled: iPhone X has three rows, yet 1024x768 gets
// the default.
TEST_F(CameraDeviceTest, CalibrationIsChosenFromFileThenDeviceRowThenDefault) {
  // The default focal length is 0.8125 times the width on both axes, and the principal point is
  // half the size without integer rounding. So 1280x720 gives 1040 and (640, 360), and 641x481
  // gives 520.8125 and (320.5, 240.5). File text runs width, height, fx, fy, px, py, then optional
  // distortion; the last case leaves the distortion out and expects zero.
  const CalibrationCase cases[] = {
      {"device row 640x480", "iPhone X", "iPhone10,3", nullptr, 640, 480, 518.70386f, 524.12683f,
       309.93893f, 237.58904f, 0.0f},
      {"device row 1280x720", "iPhone X", "iPhone10,3", nullptr, 1280, 720, 943.9531f,
       934.91815f, 703.12134f, 350.73425f, 0.0f},
      {"device row 1920x1080", "iPhone X", "iPhone10,3", nullptr, 1920, 1080, 1399.4458f,
       1392.7981f, 1058.1327f, 535.76794f, 0.0f},
      {"size without a row", "iPhone X", "iPhone10,3", nullptr, 1024, 768, 832.0f, 832.0f, 512.0f,
       384.0f, 0.0f},
      {"device not in the table", "Simulator", "x86_64", nullptr, 1280, 720, 1040.0f, 1040.0f,
       640.0f, 360.0f, 0.0f},
      {"device in the table without rows", "Galaxy S8", "SM-G950N", nullptr, 640, 480, 520.0f,
       520.0f, 320.0f, 240.0f, 0.0f},
      {"odd size, default", "Simulator", "x86_64", nullptr, 641, 481, 520.8125f, 520.8125f,
       320.5f, 240.5f, 0.0f},
      {"file over device row", "iPhone X", "iPhone10,3", "1280 720 1000 1001 650 370 0.5 0 0 0",
       1280, 720, 1000.0f, 1001.0f, 650.0f, 370.0f, 0.5f},
      {"file for another size", "iPhone X", "iPhone10,3", "1280 720 1000 1001 650 370", 640, 480,
       1000.0f, 1001.0f, 650.0f, 370.0f, 0.0f},
  };
  for (const CalibrationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the device so that it is destroyed after it; the device holds on to the sink
    // it was given.
    RecordingSink sink(false);
    CameraDeviceImpl device(sink);
    device.setDeviceName(c.deviceName, c.deviceModel);
    std::string path;
    if (c.fileText != nullptr) {
      path = test::writeTempTextFile(c.fileText);
      ASSERT_TRUE(device.setCalibrationData(path.c_str()));
    }
    // What the tracker manager does when the object tracker starts.
    EXPECT_EQ(device.setInternalCalibrationData(CameraDeviceImpl::INTERNAL_CALIBRATION_MODE),
              c.fileText == nullptr);
    // Without a file, nothing is calibrated until a frame brings its size, so this push has to
    // come before the recorded calls are read.
    ASSERT_TRUE(pushGray(device, c.width, c.height));

    const SinkCall calibration = lastCalibration(sink.calls());
    // A file keeps the size written in it: in the last case 1280x720 stays in force although the
    // frame is 640x480. The frame size is therefore expected only when there is no file.
    if (c.fileText == nullptr) {
      EXPECT_EQ(calibration.width, c.width);
      EXPECT_EQ(calibration.height, c.height);
    }
    EXPECT_EQ(calibration.fx, c.fx);
    EXPECT_EQ(calibration.fy, c.fy);
    EXPECT_EQ(calibration.px, c.px);
    EXPECT_EQ(calibration.py, c.py);
    EXPECT_EQ(calibration.distortion[0], c.k1);
    EXPECT_EQ(calibration.distortion[4], 0.0f);
    if (!path.empty()) std::remove(path.c_str());
  }
}

TEST_F(CameraDeviceTest, TheDefaultDeviceWritesIntoTheProjectionMatrix) {
  // With no sink passed, the device's calls go to the ProjectionMatrix singleton.
  CameraDeviceImpl device;
  device.setDeviceName("iPhone X", "iPhone10,3");
  ASSERT_TRUE(device.setInternalCalibrationData(CameraDeviceImpl::INTERNAL_CALIBRATION_MODE));
  ASSERT_TRUE(pushGray(device, 1280, 720));

  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  EXPECT_TRUE(projection.isCalibrationParameterSet());
  int width = 0, height = 0;
  float fx = 0, fy = 0, px = 0, py = 0, distortion[5];
  projection.getCalibrationParameter(width, height, fx, fy, px, py, distortion);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(fx, 943.9531f);
  EXPECT_EQ(fy, 934.91815f);
  EXPECT_EQ(px, 703.12134f);
  EXPECT_EQ(py, 350.73425f);
  EXPECT_EQ(projection.getCameraWidth(), 1280);
  EXPECT_EQ(projection.getCameraHeight(), 720);

  // Besides checking the reset, this stop() keeps the calibration and camera size from leaking
  // into later tests through the singleton.
  EXPECT_EQ(device.stop(), 0);
  EXPECT_FALSE(projection.isCalibrationParameterSet());
  EXPECT_EQ(projection.getCameraWidth(), 0);
  EXPECT_EQ(projection.getCameraHeight(), 0);
}

TEST_F(CameraDeviceTest, RenderingMatricesComeFromTheProjectionMatrix) {
  CameraDeviceImpl device;
  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  projection.setScreenSize(1920, 1080);
  ASSERT_TRUE(pushGray(device, 640, 480));

  const float* matrix = device.getProjectionMatrix();
  EXPECT_EQ(matrix[0], 2.0f);
  // A 640 wide image on a 1920x1080 screen shows 640 * 1080 / 1920 = 360 of its 480 rows. The
  // vertical scale is thus 2 * 640 / 360, about 3.556, negated. That ratio is not exact in binary,
  // hence the float tolerance here and the exact comparison for 2.0.
  EXPECT_FLOAT_EQ(matrix[5], -2.0f * (640.0f / 360.0f));
  const gl_helper::Mat4 expected = projection.getProjectionMatrix();
  const gl_helper::Mat4 background = projection.getBackgroundPlaneProjectionMatrix();
  const float* backgroundMatrix = device.getBackgroundPlaneProjectionMatrix();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(matrix[i], expected[i]) << i;
    EXPECT_EQ(backgroundMatrix[i], background[i]) << i;
  }
  const std::array<float, 5> info = projection.getBackgroundPlaneInfo();
  const float* deviceInfo = device.getBackgroundPlaneInfo();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(deviceInfo[i], info[i]) << i;
  device.stop();
  // The screen size lives in the singleton too, so it is set to 0x0 for the tests that run after
  // this one.
  projection.setScreenSize(0, 0);
}

// ---- Order of the calls into the projection matrix -----------------------

TEST_F(CameraDeviceTest, InternalModeCalibratesOncePerSizeBeforeReportingTheSize) {
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  device.setDeviceName("iPhone X", "iPhone10,3");

  ASSERT_TRUE(device.setInternalCalibrationData("internal"));
  EXPECT_TRUE(device.isInternalCalibrationMode());
  // Switching the mode on calibrates nothing by itself, because the frame size is not known yet.
  EXPECT_EQ(sink.takeDescribed(), Calls{});
  ASSERT_TRUE(pushGray(device, 1280, 720));
  ASSERT_TRUE(pushGray(device, 1280, 720));
  ASSERT_TRUE(pushGray(device, 64, 48));
  // The second 1280x720 frame reports its size but does not calibrate again; the change to 64x48
  // does. Calibration comes ahead of the size each time. The extra parentheses stop the macro from
  // splitting its arguments at the commas inside the braces.
  EXPECT_EQ(sink.takeDescribed(), (Calls{"calibration 1280x720", "size 1280x720", "size 1280x720",
                                         "calibration 64x48", "size 64x48"}));

  // A new start of the tracker forgets the last calibrated size.
  ASSERT_TRUE(device.setInternalCalibrationData("internal"));
  ASSERT_TRUE(pushGray(device, 64, 48));
  EXPECT_EQ(sink.takeDescribed(), (Calls{"calibration 64x48", "size 64x48"}));

  // The calibration for a size can also be asked for directly.
  device.setInternalCalibrationData(640, 480);
  // Of these four direct requests only the first reaches the sink: this one repeats the size just
  // calibrated, and the next two have a width that is not positive.
  device.setInternalCalibrationData(640, 480);
  device.setInternalCalibrationData(0, 480);
  device.setInternalCalibrationData(-640, 480);
  EXPECT_EQ(sink.takeDescribed(), Calls{"calibration 640x480"});
}

TEST_F(CameraDeviceTest, ModeOffClearsTheCalibrationAndFramesSetNone) {
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  device.setDeviceName("iPhone X", "iPhone10,3");
  ASSERT_TRUE(device.setInternalCalibrationData("internal"));
  ASSERT_TRUE(pushGray(device, 64, 48));
  // Drops the calls made so far, so that the next comparison starts at the mode change.
  sink.take();

  // What the tracker manager does for the image tracker.
  ASSERT_TRUE(device.setInternalCalibrationData(""));
  EXPECT_FALSE(device.isInternalCalibrationMode());
  ASSERT_TRUE(pushGray(device, 1280, 720));
  // The clearing comes from the mode change, not from the frame. The frame adds only its size,
  // even though this device has a table row for 1280x720.
  EXPECT_EQ(sink.takeDescribed(), (Calls{"calibration cleared", "size 1280x720"}));

  // Any other text changes nothing more.
  ASSERT_TRUE(device.setInternalCalibrationData("something else"));
  EXPECT_FALSE(device.isInternalCalibrationMode());
  EXPECT_EQ(sink.takeDescribed(), Calls{});
}

TEST_F(CameraDeviceTest, StopUnflipsThenClearsCalibrationThenCameraSize) {
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  ASSERT_TRUE(device.setInternalCalibrationData("internal"));
  device.flipVideo(CameraDevice::FLIP_HORIZONTAL, true);
  device.flipVideo(CameraDevice::FLIP_VERTICAL, true);
  // The cast makes a direction outside the two known ones. It must leave no entry in the recording
  // compared below.
  device.flipVideo(static_cast<CameraDevice::FlipDirection>(2), true);  // ignored
  ASSERT_TRUE(pushGray(device, 64, 48));
  EXPECT_EQ(sink.takeDescribed(),
            (Calls{"flipH on", "flipV on", "calibration 64x48", "size 64x48"}));

  EXPECT_EQ(device.stop(), 0);
  // The order is part of the contract: both flips are undone first, then the calibration is
  // cleared, and the camera size goes to 0x0 last.
  EXPECT_EQ(sink.takeDescribed(),
            (Calls{"flipH off", "flipV off", "calibration cleared", "size 0x0"}));
  EXPECT_FALSE(device.isInternalCalibrationMode());
  EXPECT_FALSE(device.isCalibrationFileLoaded());
  // The internal mode ended with stop(), so a new frame reports its size without bringing a
  // calibration back.
  ASSERT_TRUE(pushGray(device, 64, 48));
  EXPECT_EQ(sink.takeDescribed(), Calls{"size 64x48"});
}

TEST_F(CameraDeviceTest, CalibrationFileStaysInForceUntilStop) {
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  device.setDeviceName("iPhone X", "iPhone10,3");
  const std::string path = test::writeTempTextFile("1280 720 1000 1001 650 370 0.1 0.2 0.3 0.4");

  ASSERT_TRUE(device.setCalibrationData(path.c_str()));
  EXPECT_TRUE(device.isCalibrationFileLoaded());
  auto calls = sink.take();
  // Loading a file first clears the old calibration and then sets the new one at once, without
  // waiting for a frame.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].isClearedCalibration());
  EXPECT_EQ(test::describe(calls[1]), "calibration 1280x720");
  EXPECT_EQ(calls[1].fx, 1000.0f);
  // The file gives four distortion coefficients; the fifth is filled with zero.
  const float k[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[1].distortion[i], k[i]);

  // Neither mode text nor frames of any size touch it.
  EXPECT_FALSE(device.setInternalCalibrationData("internal"));
  EXPECT_FALSE(device.setInternalCalibrationData(""));
  EXPECT_FALSE(device.isInternalCalibrationMode());
  // This size has a table row for the device, so a "calibration 640x480" entry would show that the
  // row had overridden the file.
  ASSERT_TRUE(pushGray(device, 640, 480));
  EXPECT_EQ(sink.takeDescribed(), Calls{"size 640x480"});

  // After stop the table is used again.
  device.stop();
  sink.take();
  ASSERT_TRUE(device.setInternalCalibrationData("internal"));
  ASSERT_TRUE(pushGray(device, 640, 480));
  // 518.70386 is the table's fx for 640x480. A file that survived stop() would still give 1000.
  EXPECT_EQ(lastCalibration(sink.take()).fx, 518.70386f);
  std::remove(path.c_str());
}

TEST_F(CameraDeviceTest, RefusedCalibrationFileClearsCalibrationAndFileMode) {
  struct Case {
    const char* what;
    const char* text;  ///< null: no file at all
  };
  const Case cases[] = {
      {"missing file", nullptr},
      {"size only", "640 480"},
      {"zero focal lengths", "640 480 0 0 320 240"},
      {"text in place of numbers", "640 480 fx fy 320 240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSink sink(false);
    CameraDeviceImpl device(sink);
    device.setDeviceName("iPhone X", "iPhone10,3");
    // A good file first: a refused one must also end its mode.
    const std::string good = test::writeTempTextFile("640 480 500 500 320 240");
    ASSERT_TRUE(device.setCalibrationData(good.c_str()));
    sink.take();

    // The missing-file case names a path that is never created, which is why the cleanup below
    // removes it only when there was text to write.
    const std::string path = c.text ? test::writeTempTextFile(c.text)
                                    : testing::TempDir() + "no_such_calibration_file.txt";
    // The diagnostic goes to standard output. Capturing starts right before the call and ends
    // right after it, so the log holds this call's output alone.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(device.setCalibrationData(path.c_str()));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("OrvexAR-Native: Fail to read calibration file : " + path), std::string::npos)
        << log;
    // One clear and no new calibration: the good file's values are dropped, not kept as a
    // fallback.
    EXPECT_EQ(sink.takeDescribed(), Calls{"calibration cleared"});
    EXPECT_FALSE(device.isCalibrationFileLoaded());

    // With the file mode gone, the internal mode works again.
    ASSERT_TRUE(device.setInternalCalibrationData("internal"));
    ASSERT_TRUE(pushGray(device, 1280, 720));
    // 943.9531 is the table's fx for 1280x720, so neither the good file's 500 nor the default 1040
    // is in use.
    EXPECT_EQ(lastCalibration(sink.take()).fx, 943.9531f);
    std::remove(good.c_str());
    if (c.text) std::remove(path.c_str());
  }
}

TEST_F(CameraDeviceTest, FlipsAreReadBackFromTheProjectionMatrix) {
  RecordingSink sink(true);
  CameraDeviceImpl device(sink);
  device.flipVideo(CameraDevice::FLIP_HORIZONTAL, true);
  EXPECT_TRUE(device.isVideoFlipped(CameraDevice::FLIP_HORIZONTAL));
  // The two directions are independent; flipping one must not show up in the other.
  EXPECT_FALSE(device.isVideoFlipped(CameraDevice::FLIP_VERTICAL));
  device.flipVideo(CameraDevice::FLIP_VERTICAL, true);
  EXPECT_TRUE(device.isVideoFlipped(CameraDevice::FLIP_VERTICAL));
  EXPECT_FALSE(device.isVideoFlipped(static_cast<CameraDevice::FlipDirection>(2)));
  device.stop();
  EXPECT_FALSE(device.isVideoFlipped(CameraDevice::FLIP_HORIZONTAL));
  EXPECT_FALSE(device.isVideoFlipped(CameraDevice::FLIP_VERTICAL));
}

// ---- Frames --------------------------------------------------------------

// Three- and four-byte frames run blue first: the gray the engine makes of a
// pushed frame is the luma of its colours (BT.601 weights, rounded) within
// one level.
TEST_F(CameraDeviceTest, ThreeAndFourByteFramesAreBlueGreenRed) {
  constexpr int W = 16;  // two groups of 8 for the vector path
  constexpr int H = 3;
  // The fixed seed gives the same colours on every run with the same standard library, so a
  // failure can be repeated.
  std::mt19937 random(28);
  std::uniform_int_distribution<int> byte(0, 255);
  // The pure primaries come first because a swapped channel shows most clearly in them; random
  // colours then fill up the 48 pixels.
  std::vector<std::array<int, 3>> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  while (colours.size() < static_cast<size_t>(W * H)) {
    colours.push_back({byte(random), byte(random), byte(random)});  // blue, green, red
  }
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  for (const ColorFormat format : {COLOR_FORMAT_BGR888, COLOR_FORMAT_BGRA8888}) {
    SCOPED_TRACE(static_cast<int>(format));
    const int depth = format == COLOR_FORMAT_BGR888 ? 3 : 4;
    std::vector<unsigned char> pixels;
    for (const auto& c : colours) {
      // The fourth byte, present only in the four-byte format, is a constant 255 and has no part
      // in the expected gray.
      for (int k = 0; k < depth; ++k) pixels.push_back(static_cast<unsigned char>(k < 3 ? c[k] : 255));
    }
    ASSERT_TRUE(device.setNewFrameAndTimestamp(pixels.data(), static_cast<int>(pixels.size()), W,
                                               H, format, 7));
    const auto frame = CameraFrameCache::getInstance().getLastFrame();
    ASSERT_TRUE(frame);
    // The cached frame is handed out as const, so the image is built over a writable copy.
    std::vector<unsigned char> stored(frame->getData(), frame->getData() + frame->getLength());
    const ColorImage image(W, H, colorTypeOf(frame->getFormat()), stored.data(), false);
    const std::unique_ptr<GrayImage> gray = image.makeGrayImageN();
    ASSERT_TRUE(gray);
    for (size_t i = 0; i < colours.size(); ++i) {
      const auto& c = colours[i];
      // Pure blue (255, 0, 0) gives 0.114 * 255 = 29.07, so 29. Read red first, it would give 76,
      // far outside the one level allowed for rounding.
      const long luma = std::lround(0.114 * c[0] + 0.587 * c[1] + 0.299 * c[2]);
      EXPECT_LE(std::abs(gray->getData()[i] - luma), 1)
          << "pixel " << i << " blue " << c[0] << " green " << c[1] << " red " << c[2];
    }
  }
}


TEST_F(CameraDeviceTest, FramesOfEveryColourFormatReachTheCache) {
  struct Case {
    ColorFormat format;
    int length;  ///< for 10 x 6 pixels
  };
  // For 60 pixels: three bytes each make 180, the 4:2:0 formats 60 * 3 / 2 = 90, gray 60 and four
  // bytes each 240.
  const Case cases[] = {
      {COLOR_FORMAT_BGR888, 180},        {COLOR_FORMAT_YUV420SP_NV12, 90},
      {COLOR_FORMAT_YUV420SP_NV21, 90},  {COLOR_FORMAT_YUV420P, 90},
      {COLOR_FORMAT_GRAY8, 60},          {COLOR_FORMAT_BGRA8888, 240},
  };
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  CameraFrameCache& cache = CameraFrameCache::getInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    std::vector<unsigned char> pixels(c.length);
    // Adding the format shifts the pattern. Three formats share the length 90, so only differing
    // bytes and timestamps reveal a frame left over from the case before.
    for (int i = 0; i < c.length; ++i) pixels[i] = static_cast<unsigned char>(i + c.format);
    const unsigned long long timestamp = 1000u + static_cast<unsigned>(c.format);
    ASSERT_TRUE(device.setNewFrameAndTimestamp(pixels.data(), c.length, 10, 6, c.format, timestamp));
    const auto frame = cache.getLastFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getLength(), c.length);
    EXPECT_EQ(frame->getWidth(), 10);
    EXPECT_EQ(frame->getHeight(), 6);
    EXPECT_EQ(frame->getFormat(), c.format);
    EXPECT_EQ(frame->getTimestamp(), timestamp);
    EXPECT_EQ(std::vector<unsigned char>(frame->getData(), frame->getData() + c.length), pixels);
    // The device's own size follows the last accepted frame; it is 0 until one arrives.
    EXPECT_EQ(device.getWidth(), 10);
    EXPECT_EQ(device.getHeight(), 6);

    // The untimed entry stores timestamp 0; a longer buffer is taken whole.
    pixels.push_back(0xAB);
    ASSERT_TRUE(device.setNewFrame(pixels.data(), c.length + 1, 10, 6, c.format));
    EXPECT_EQ(cache.getLastFrame()->getLength(), c.length + 1);
    EXPECT_EQ(cache.getLastFrame()->getTimestamp(), 0u);
  }
}

TEST_F(CameraDeviceTest, RefusedFramesAreNotStoredAndSaySo) {
  struct Case {
    const char* what;
    // The format is a plain int so that values outside the enum can be listed and cast at the
    // call.
    int length, width, height, format;
  };
  // The huge size has 2^40 pixels. In 32-bit arithmetic that product wraps to 0 and 240 bytes
  // would look like enough, so the required size has to be computed in 64 bits.
  const Case cases[] = {
      {"RGB one byte short", 179, 10, 6, 1},   {"NV12 one byte short", 89, 10, 6, 2},
      {"NV21 one byte short", 89, 10, 6, 3},   {"I420 one byte short", 89, 10, 6, 4},
      {"gray one byte short", 59, 10, 6, 5},   {"RGBA one byte short", 239, 10, 6, 6},
      {"negative length", -1, 10, 6, 5},       {"zero width", 60, 0, 6, 5},
      {"negative height", 60, 10, -6, 5},      {"format 0", 240, 10, 6, 0},
      {"format 7", 240, 10, 6, 7},             {"huge size", 240, 1 << 20, 1 << 20, 5},
  };
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  ASSERT_TRUE(device.setInternalCalibrationData("internal"));
  CameraFrameCache& cache = CameraFrameCache::getInstance();
  ASSERT_TRUE(pushGray(device, 10, 6));
  // Holding this handle keeps the frame from being refilled or freed, so the pointer comparison in
  // the loop proves that no other frame became the newest.
  const auto before = cache.getLastFrame();
  sink.take();
  std::vector<unsigned char> pixels(240, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(device.setNewFrame(pixels.data(), c.length, c.width, c.height,
                                    static_cast<ColorFormat>(c.format)));
    // Capture enters below the application's entry and refuses the same.
    device.setNewCameraFrameAndTimestamp(pixels.data(), c.length, c.width, c.height,
                                         static_cast<ColorFormat>(c.format), 5);
    const std::string log = testing::internal::GetCapturedStdout();
    // A result of 0 means that the output begins with the message, not merely that it contains it.
    EXPECT_EQ(log.find("OrvexAR-Native: Camera frame refused: "), 0u) << log;
    EXPECT_EQ(cache.getLastFrame(), before);
    EXPECT_EQ(sink.takeDescribed(), Calls{});  // no calibration, no camera size
  }
}

TEST_F(CameraDeviceTest, FramesWithoutPixelsOnlyReportTheirSize) {
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  ASSERT_TRUE(device.setInternalCalibrationData("internal"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(device.setNewFrame(nullptr, 0, 320, 240, COLOR_FORMAT_GRAY8));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Camera frame refused: no pixels"), std::string::npos) << log;
  device.setNewCameraFrame(nullptr, 0, 640, 480, COLOR_FORMAT_GRAY8);
  // Null pixels differ from the refusals above: the size is still passed on by both entries. Yet
  // no calibration is made, although the internal mode is on, and nothing is stored.
  EXPECT_EQ(sink.takeDescribed(), (Calls{"size 320x240", "size 640x480"}));
  EXPECT_FALSE(CameraFrameCache::getInstance().getLastFrame());
}

TEST_F(CameraDeviceTest, BaseDeviceAnswersWithoutHardware) {
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  // Starting succeeds with 0, but the requested 1280x720 is not adopted: width and height below
  // are still 0, since no frame has come in.
  EXPECT_EQ(device.start(0, 1280, 720), 0);
  EXPECT_FALSE(device.setFocusMode(CameraDevice::FOCUS_MODE_CONTINUOUS_AUTO));
  EXPECT_FALSE(device.setZoom(2.0f));
  EXPECT_EQ(device.getMaxZoomValue(), -1.0f);
  EXPECT_FALSE(device.setFlashLightMode(true));
  EXPECT_FALSE(device.setAutoWhiteBalanceLock(true));
  EXPECT_EQ(device.getParam("iso"), "");
  EXPECT_TRUE(device.getParamList().empty());
  EXPECT_FALSE(device.setParam("a", true));
  EXPECT_FALSE(device.setParam("a", 3));
  EXPECT_FALSE(device.setParam("a", 1, 5));
  EXPECT_FALSE(device.setParam("a", "b"));
  EXPECT_EQ(device.getFocalLength(), 0.0f);
  EXPECT_EQ(device.getBitsPerPixel(), 0);
  EXPECT_EQ(device.getPixelFormat(), 0);
  EXPECT_EQ(device.getWidth(), 0);
  EXPECT_EQ(device.getHeight(), 0);
}

TEST_F(CameraDeviceTest, DeviceNameSelectsTableRowsOnce) {
  RecordingSink sink(false);
  CameraDeviceImpl device(sink);
  EXPECT_EQ(device.getCalibrationRowCount(), 0);
  device.setDeviceName("iPhone X", "iPhone10,3");
  EXPECT_EQ(device.getCalibrationRowCount(), 3);
  EXPECT_EQ(device.getDeviceName(), "iPhone X");
  EXPECT_EQ(device.getDeviceModel(), "iPhone10,3");
  device.setDeviceName("iPhone 12", "iPhone13,2");
  // Naming another device replaces the selected rows and does not add to them; this model has
  // none.
  EXPECT_EQ(device.getCalibrationRowCount(), 0);
  // Null names are accepted and select no rows.
  device.setDeviceName(nullptr, nullptr);
  EXPECT_EQ(device.getDeviceName(), "");
  EXPECT_EQ(device.getCalibrationRowCount(), 0);
}

TEST_F(CameraDeviceTest, DestroyingTheDeviceEmptiesTheCache) {
  {
    RecordingSink sink(false);
    CameraDeviceImpl device(sink);
    ASSERT_TRUE(pushGray(device, 10, 6));
    ASSERT_TRUE(CameraFrameCache::getInstance().getLastFrame());
  }
  // The cache outlives the device, so the frame pushed in the inner scope is gone only because the
  // device's destructor empties the cache.
  EXPECT_FALSE(CameraFrameCache::getInstance().getLastFrame());
}

}  // namespace
}  // namespace orvexAR
