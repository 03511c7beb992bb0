/*
 * Starts an iOSCameraController on a fake capture system and checks its return codes, its exact
 * console text and what the fake device recorded. Most tests build a Graph, adjust the fake device
 * or system, then start through startQuietly, so the settings must be in place before the start. A
 * start that works returns 0, and the failures shown here return 1000 for device or size trouble
 * and 101 or 102 for camera access. Captured frames travel from the device's makeFrame callback
 * through the controller to the recording camera, where the tests wait for them by count.
 */
#include "platform/ios/iOSCameraController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/FakeCapture.h"

namespace orvexAR {
namespace {

using capture::CaptureFormat;
using capture::FocusMode;
using capture::PIXEL_FORMAT_420V;
using capture::PIXEL_FORMAT_YUVS;
using test::AccessAnswer;
using test::FakeCaptureDevice;
using test::FakeCaptureSystem;
using test::RecordingCamera;

// Each rate becomes its own range from 1.0 up to that rate, in the order given. The order matters
// to the caller: {60, 30} and {30, 60} hold the same ranges but start with a different one.
CaptureFormat format(uint32_t subtype, int w, int h, std::vector<double> maxRates) {
  CaptureFormat f;
  f.mediaSubtype = subtype;
  f.width = w;
  f.height = h;
  for (double r : maxRates) f.frameRateRanges.push_back({1.0, r});
  f.videoMaxZoomFactor = 4.0f;
  return f;
}

// One controller with the fakes it works on and a single device at index 0. The controller is
// given the system by reference and the camera by address, so both must outlive it.
struct Graph {
  FakeCaptureSystem system;
  std::shared_ptr<FakeCaptureDevice> device = std::make_shared<FakeCaptureDevice>();
  RecordingCamera camera;
  std::unique_ptr<iOSCameraController> controller;
  Graph() {
    system.deviceList.push_back(device);
    controller = std::make_unique<iOSCameraController>(system, &camera);
  }
  // The controller goes first, while the system, the device and the camera still exist.
  ~Graph() { controller.reset(); }
};

/// start() with standard output captured.
int startQuietly(iOSCameraController& controller, int index, int w, int h, std::string* out) {
  // The capture covers the start call alone, so text printed later is not in the result.
  // GoogleTest allows one capture of standard output at a time, so callers must not have their own
  // open around this.
  testing::internal::CaptureStdout();
  const int rc = controller.start(index, w, h);
  *out = testing::internal::GetCapturedStdout();
  return rc;
}

TEST(iOSCameraController, NearestPresetOfTheTable) {
  struct Case {
    int w, h, row;
  };
  // Width, height and the expected table row. 1600 x 900 is a tie as well: 320^2 + 180^2 = 134800
  // to both 1280 x 720 and 1920 x 1080, and row 2, the smaller, wins.
  const Case cases[] = {
      {352, 288, 0}, {100, 100, 0}, {0, 0, 0},       {640, 480, 1},   {960, 540, 1},
      {1280, 720, 2}, {1600, 900, 2}, {1920, 1080, 3}, {4000, 3000, 4}, {3840, 2160, 4},
      // Equal distance from 640 x 480 and 1280 x 720 ((960,600): 320^2+120^2 both): the smaller.
      {960, 600, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iOSCameraController::sessionPresetToInt(iOSCameraController::FindSimilarSize(c.w, c.h)),
              c.row)
        << c.w << " x " << c.h;
  }
  // The difference stays squared, with no root taken: 102400 + 3600 = 106000. To 1280 x 720 the
  // same size gives 102400 + 32400 = 134800, which is why 960 x 540 lands on row 1.
  EXPECT_EQ(iOSCameraController::CalcSquareDiff(960, 540, 640, 480), 320 * 320 + 60 * 60);
  // Row to preset and back must give the same row for all five rows, 0 to 4.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(iOSCameraController::sessionPresetToInt(iOSCameraController::sessionPresetToString(i)), i);
  }
  // Row numbers just outside the table give null instead of a clamped preset, and null in turn
  // maps to -1.
  EXPECT_EQ(iOSCameraController::sessionPresetToString(5), nullptr);
  EXPECT_EQ(iOSCameraController::sessionPresetToString(-1), nullptr);
  EXPECT_EQ(iOSCameraController::sessionPresetToInt(nullptr), -1);
  const capture::SessionPresetInfo lookalike{640, 480, "640x480"};
  EXPECT_EQ(iOSCameraController::sessionPresetToInt(&lookalike), -1);  // compared by identity
}

TEST(iOSCameraController, PresetStepsDownToOneTheCameraCanCapture) {
  struct Case {
    std::set<int> usable;
    capture::SessionPreset chosen;
  };
  // Usable sizes are stored as integer keys, so a case can name any combination of them in a set.
  const int fullHd = FakeCaptureDevice::key(1920, 1080);
  const int hd = FakeCaptureDevice::key(1280, 720);
  const int vga = FakeCaptureDevice::key(640, 480);
  const int cif = FakeCaptureDevice::key(352, 288);
  const Case cases[] = {
      {{fullHd, hd, vga, cif}, capture::SESSION_PRESET_1920x1080},
      {{hd, vga, cif}, capture::SESSION_PRESET_1280x720},
      {{vga, cif}, capture::SESSION_PRESET_640x480},
      {{cif}, capture::SESSION_PRESET_352x288},
      {{hd, cif}, capture::SESSION_PRESET_1280x720},
      {{FakeCaptureDevice::key(3840, 2160), cif}, capture::SESSION_PRESET_352x288},  // never up
  };
  // Each case asks for 1920 x 1080, so the expected preset is the first usable one on the way
  // down. With {hd, cif} the search passes 1920 x 1080 and ends at 1280 x 720, without going on to
  // the smaller size that is also usable.
  for (const Case& c : cases) {
    Graph g;
    g.device->usableSizes = c.usable;
    std::string out;
    ASSERT_EQ(startQuietly(*g.controller, 0, 1920, 1080, &out), 0);
    EXPECT_EQ(g.device->streamedPreset, c.chosen) << c.chosen->name;
    g.controller->stop();
  }

  capture::CaptureSession session;  // without an input every preset is usable
  EXPECT_EQ(iOSCameraController::checkSessionPreset(session, capture::SESSION_PRESET_1920x1080),
            capture::SESSION_PRESET_1920x1080);
}

TEST(iOSCameraController, NoUsablePresetFailsAndLeavesNothingRunning) {
  Graph g;
  // The only usable size is larger than the request. The search tries 1280 x 720 and the sizes
  // below it, finds none and must not go up to the one that would work.
  g.device->usableSizes = {FakeCaptureDevice::key(1920, 1080)};
  std::string out;
  EXPECT_EQ(startQuietly(*g.controller, 0, 1280, 720, &out), 1000);
  EXPECT_NE(out.find("OrvexAR-Native: No capture size from 1280x720 down to 352x288"),
            std::string::npos)
      << out;
  EXPECT_EQ(g.device->streamStarts.load(), 0);
  // A later start tries again from the beginning.
  EXPECT_EQ(startQuietly(*g.controller, 0, 1920, 1080, &out), 0);
  // The count tells a real start from one that returns 0 because a capture is taken to be running,
  // as SecondStartKeepsTheRunningCapture shows. A failed start must therefore not leave the
  // controller marked as started.
  EXPECT_EQ(g.device->streamStarts.load(), 1);
}

TEST(iOSCameraController, MissingDeviceOrLockFailsWithTheInputError) {
  Graph g;
  std::string out;
  EXPECT_EQ(startQuietly(*g.controller, 1, 640, 480, &out), 1000);  // one device only
  EXPECT_EQ(out, "OrvexAR-Native: AVCaptureDeviceInput Error\n");
  // Index 0 exists this time, but the device refuses its lock. The code and the text are the same
  // as for a missing device, so a caller cannot tell the two apart.
  g.device->lockable = false;
  EXPECT_EQ(startQuietly(*g.controller, 0, 640, 480, &out), 1000);
  EXPECT_EQ(out, "OrvexAR-Native: AVCaptureDeviceInput Error\n");
  EXPECT_EQ(g.device->streamStarts.load(), 0);
}

TEST(iOSCameraController, LastSixtyFpsBiPlanarFormatBecomesActive) {
  struct Case {
    const char* name;
    std::vector<CaptureFormat> formats;
    // Indexes into formats in the order the device was told to activate them, not just the final
    // choice.
    std::vector<int> activated;
  };
  // In the first case index 0 offers 30 and index 2 has the other subtype, so 1 and 3 match, and
  // both are activated in turn. Only the first range of a format counts: {60, 30} matches and {30,
  // 60} does not. A rate of 59.94 is not taken as 60.
  const std::vector<Case> cases = {
      {"two matches: the last stays",
       {format(PIXEL_FORMAT_420V, 640, 480, {30}), format(PIXEL_FORMAT_420V, 640, 480, {60}),
        format(PIXEL_FORMAT_YUVS, 1280, 720, {60}), format(PIXEL_FORMAT_420V, 1280, 720, {60, 30})},
       {1, 3}},
      {"60 only in a later range, or another subtype: none",
       {format(PIXEL_FORMAT_420V, 640, 480, {30, 60}), format(PIXEL_FORMAT_YUVS, 640, 480, {60}),
        format(PIXEL_FORMAT_420V, 640, 480, {59.94})},
       {}},
      {"no formats", {}, {}},
  };
  for (const Case& c : cases) {
    Graph g;
    g.device->formatList = c.formats;
    // A marker that differs from the index an untouched device might start with, so a missing
    // match can be seen to leave the active format alone. With no formats it points at nothing and
    // is only compared.
    g.device->active.store(2);
    std::string out;
    ASSERT_EQ(startQuietly(*g.controller, 0, 640, 480, &out), 0) << c.name;
    EXPECT_EQ(g.device->activated, c.activated) << c.name;
    if (c.activated.empty()) {
      EXPECT_EQ(g.device->active.load(), 2) << c.name;  // left alone
      EXPECT_EQ(g.device->minDuration.timescale, 0) << c.name;
    } else {
      EXPECT_EQ(g.device->active.load(), c.activated.back()) << c.name;
      // Shortest and longest frame duration are both 1/60 second, which holds the rate at 60
      // instead of only limiting it.
      EXPECT_EQ(g.device->minDuration.value, 1);
      EXPECT_EQ(g.device->minDuration.timescale, 60);
      EXPECT_EQ(g.device->maxDuration.value, 1);
      EXPECT_EQ(g.device->maxDuration.timescale, 60);
    }
    // One lock spans the whole configuration, whether two formats were activated or none, and it
    // is given back once.
    EXPECT_EQ(g.device->locks.load(), 1) << c.name;
    EXPECT_EQ(g.device->unlocks.load(), 1) << c.name;
  }
}

TEST(iOSCameraController, FocusModeAndItsMessage) {
  struct Case {
    bool continuous, oneShot;
    const char* message;
    std::vector<FocusMode> set;
  };
  const Case cases[] = {
      {true, true, "AVCaptureFocusModeContinuousAutoFocus support", {FocusMode::ContinuousAutoFocus}},
      {false, true, "AVCaptureFocusModeAutoFocus support", {FocusMode::AutoFocus}},
      {false, false, "AVCaptureFocusModeContinuousAutoFocus And AVCaptureFocusModeAutoFocus not support", {}},
  };
  // Continuous focus wins when both modes are supported, and the single-shot mode is the fallback.
  // The text is compared in full, so a successful start prints this message and nothing else.
  for (const Case& c : cases) {
    Graph g;
    g.device->continuousFocus = c.continuous;
    g.device->oneShotFocus = c.oneShot;
    std::string out;
    ASSERT_EQ(startQuietly(*g.controller, 0, 640, 480, &out), 0);  // start goes on
    EXPECT_EQ(out, std::string("OrvexAR-Native: ") + c.message + "\n");
    EXPECT_EQ(g.device->focusSet, c.set);
  }
}

TEST(iOSCameraController, AccessStatusDecidesBeforeAnythingIsBuilt) {
  struct Case {
    capture::AuthorizationStatus status;
    AccessAnswer answer;
    capture::AuthorizationStatus after;
    int result;
  };
  using S = capture::AuthorizationStatus;
  // Status before the start, how the request is answered, the status after the answer and the
  // expected result. A user who refuses when asked gives 102, the same as access denied earlier.
  const Case cases[] = {
      {S::Denied, AccessAnswer::AT_ONCE, S::Denied, 102},
      {S::Restricted, AccessAnswer::AT_ONCE, S::Restricted, 101},
      {S::NotDetermined, AccessAnswer::AT_ONCE, S::Authorized, 0},
      {S::NotDetermined, AccessAnswer::AT_ONCE, S::Denied, 102},  // the user refused
      {S::NotDetermined, AccessAnswer::LATE, S::Authorized, 0},
  };
  for (const Case& c : cases) {
    Graph g;
    g.system.status.store(c.status);
    g.system.answer = c.answer;
    g.system.afterAnswer = c.after;
    // Far longer than a late answer should need, so the bound does not decide any of these cases.
    g.controller->setPermissionTimeout(std::chrono::seconds(10));
    std::string out;
    EXPECT_EQ(startQuietly(*g.controller, 0, 640, 480, &out), c.result);
    // The lock count shows whether the device was touched: refused access must end the start
    // before any configuration.
    EXPECT_EQ(g.device->locks.load(), c.result == 0 ? 1 : 0);
    // The user is asked only while the status is undetermined; a settled status is used as it
    // stands.
    EXPECT_EQ(g.system.requests.load(), c.status == S::NotDetermined ? 1 : 0);
  }
}

TEST(iOSCameraController, AnAccessRequestNeverAnsweredEndsAtTheBound) {
  Graph g;
  g.system.status.store(capture::AuthorizationStatus::NotDetermined);
  g.system.answer = AccessAnswer::NEVER;
  g.controller->setPermissionTimeout(std::chrono::milliseconds(100));
  std::string out;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(startQuietly(*g.controller, 0, 640, 480, &out), 102);
  // Only the lower limit is checked, since a busy machine may wake the waiting thread much later.
  // The steady clock keeps changes to the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
  EXPECT_EQ(out, "OrvexAR-Native: Camera access request not answered within 100 ms\n");
  EXPECT_EQ(g.device->locks.load(), 0);
}

TEST(iOSCameraController, DeliversFramesWithoutRowPaddingAndResizesTheBuffer) {
  Graph g;
  // Only frame 0 carries pixels, and later calls give an empty sample. Its rows are 1344 bytes for
  // luma and 1312 for chroma, though the picture is 1280 wide, so the padding has to be skipped
  // row by row.
  g.device->makeFrame = [](int i) -> capture::SampleBuffer {
    if (i == 0) return test::flatSample(1280, 720, 1280 + 64, 1280 + 32, 50, 60, 70, 1000);
    return {};
  };
  std::string out;
  ASSERT_EQ(startQuietly(*g.controller, 0, 1280, 720, &out), 0);
  ASSERT_TRUE(g.camera.waitForFrames(1));
  // (The second frame may be dropped while the first is handled.)
  const std::vector<test::ReceivedFrame> frames = g.camera.frames();
  const test::ReceivedFrame& big = frames[0];
  EXPECT_EQ(big.width, 1280);
  EXPECT_EQ(big.height, 720);
  // 921600 luma bytes and 460800 chroma bytes make 1382400. With the padding included it would be
  // 1344 * 720 + 1312 * 360 = 1440000.
  EXPECT_EQ(big.length, 1280 * 720 * 3 / 2);
  EXPECT_EQ(big.format, COLOR_FORMAT_YUV420SP_NV12);
  EXPECT_EQ(big.timestamp, 1000u);  // the pts value; its timescale is not passed on
  ASSERT_EQ(big.bytes.size(), static_cast<size_t>(big.length));
  for (size_t i = 0; i < 1280u * 720u; ++i) ASSERT_EQ(big.bytes[i], 50) << i;
  // Chroma follows the luma plane directly as interleaved pairs, so the two values must alternate.
  // An offset wrong by one byte would swap them.
  for (size_t i = 1280u * 720u; i < big.bytes.size(); i += 2) {
    ASSERT_EQ(big.bytes[i], 60) << i;
    ASSERT_EQ(big.bytes[i + 1], 70) << i;
  }
  EXPECT_EQ(g.controller->getCameraWidth(), 1280);
  EXPECT_EQ(g.controller->getCameraHeight(), 720);
  g.controller->stop();
  EXPECT_EQ(g.controller->getCameraWidth(), 1280);  // kept until the next start

  // Replaced only after stop, while no stream is using the callback. The frame number begins at 0
  // again with the next start, so the new frame is sent once.
  g.device->makeFrame = [](int i) -> capture::SampleBuffer {
    return i == 0 ? test::flatSample(640, 480, 700, 640, 80, 90, 100, 1020) : capture::SampleBuffer{};
  };
  // The recording camera keeps its frames across starts, so the wait has to count from the number
  // already there.
  const size_t before = g.camera.frames().size();
  ASSERT_EQ(startQuietly(*g.controller, 0, 640, 480, &out), 0);
  ASSERT_TRUE(g.camera.waitForFrames(before + 1));
  const test::ReceivedFrame small = g.camera.frames().back();
  // The second size is smaller, so a length or chroma offset kept from 1280 x 720 would show here.
  // The new length is 460800, with chroma starting at byte 307200.
  EXPECT_EQ(small.length, 640 * 480 * 3 / 2);
  EXPECT_EQ(small.bytes[0], 80);
  EXPECT_EQ(small.bytes[640 * 480 - 1], 80);
  EXPECT_EQ(small.bytes[640 * 480], 90);
  EXPECT_EQ(small.bytes.back(), 100);
  // The controller answers 0 to both even after it has delivered NV12 frames.
  EXPECT_EQ(g.controller->getBitsPerPixel(), 0);
  EXPECT_EQ(g.controller->getPixelFormat(), 0);
}

TEST(iOSCameraController, SecondStartKeepsTheRunningCapture) {
  Graph g;
  std::atomic<bool> release{false};
  // Holds the stream inside its first frame, so the capture is certain to be running when the
  // second start arrives.
  g.device->makeFrame = [&](int) -> capture::SampleBuffer {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  };
  std::string out;
  ASSERT_EQ(startQuietly(*g.controller, 0, 1280, 720, &out), 0);
  // A different size is requested on purpose: the call reports success, yet the first size stays
  // in use.
  EXPECT_EQ(startQuietly(*g.controller, 0, 352, 288, &out), 0);
  EXPECT_EQ(out, "");  // nothing configured again
  EXPECT_EQ(g.device->streamStarts.load(), 1);
  EXPECT_EQ(g.device->streamedPreset, capture::SESSION_PRESET_1280x720);
  // The callback has to be let go before stop, or a stop that waits for it would hang. The flag is
  // declared after g and destroyed before it, so streaming must be over before the test ends.
  release.store(true);
  g.controller->stop();
}

}  // namespace
}  // namespace orvexAR
