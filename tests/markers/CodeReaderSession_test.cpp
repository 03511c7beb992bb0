// The code reader inside the tracker manager: the tracking state reports
// the code of the newest camera frames, and the empty text once they show
// none; a restart forgets the code; camera frames pushed through the camera
// device never make the barcode library read outside its buffers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CodeImages.h"
#include "markers/code/CodeTracker.h"
#include "runtime/ARManager.h"
#include "runtime/CameraDeviceImpl.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/TrackedFrameCache.h"
#include "runtime/TrackingState.h"

namespace orvexAR {
namespace {

using namespace std::chrono_literals;

/// Pushes `image` as new camera frames until the tracking state's code
/// result equals `expected` (about 10 s at most).
bool waitForCodeResult(ARManager& manager, CameraFrameCache& frames,
                       const std::vector<unsigned char>& image, const std::string& expected) {
  for (int i = 0; i < 1000; ++i) {
    frames.setNewFrame(image.data(), static_cast<int>(image.size()), 640, 480, COLOR_FORMAT_GRAY8);
    std::this_thread::sleep_for(10ms);
    if (manager.updateTrackingState()->getCodeScanResult() == expected) return true;
  }
  return false;
}

/// A tracker manager with only the code reader, over `frames`.
struct CodeSession {
  explicit CodeSession(CameraFrameCache& frames) : frames(frames) {
    ARManagerServices services;
    services.cameraFrames = &frames;
    services.trackedFrames = &tracked;
    services.setCalibrationMode = [](const std::string&) {};
    manager = std::make_unique<ARManager>(
        [this](int bit) -> std::unique_ptr<AbstractTracker> {
          if (bit != TRACKER_TYPE_CODE_SCANNER) return nullptr;
          auto made = std::make_unique<CodeTracker>(this->frames);
          reader = made.get();
          return made;
        },
        nullptr, services);
  }
  /// The code-scan result of the first frame tracked since the caches
  /// were emptied (about 5 s at most); "?" when none came.
  std::string firstTrackedResult() {
    for (int i = 0; i < 500; ++i) {
      std::shared_ptr<TrackedFrame> first = tracked.reserveLastFrame();
      if (first && first->getCameraFrameHandle()) {
        TrackingStateImpl state(frames);
        state.setTrackedFrame(first);
        return std::string(state.getCodeScanResult());
      }
      std::this_thread::sleep_for(1ms);
    }
    return "?";
  }

  CameraFrameCache& frames;
  TrackedFrameCache tracked;
  CodeTracker* reader = nullptr;
  std::unique_ptr<ARManager> manager;
};

const std::string QR_URL =
    "{\n\t\"Format\":\t\"QR_CODE\",\n\t\"Value\":\t\"https://example.org/a?b=1\"\n}";

TEST(CodeReaderSessionThreaded, TrackingStateReportsTheCodeRead) {
  CameraFrameCache frames;
  CodeSession session(frames);
  ARManager& manager = *session.manager;
  manager.startTracker(TRACKER_TYPE_CODE_SCANNER);

  const auto qr = test::codeImage(ZXing::BarcodeFormat::QRCode, "https://example.org/a?b=1", 640, 480,
                                  170, 40, 300, 300);
  EXPECT_TRUE(waitForCodeResult(manager, frames, qr, QR_URL));
  const std::vector<unsigned char> blank(640 * 480, 255);
  EXPECT_TRUE(waitForCodeResult(manager, frames, blank, ""));
  manager.stopTracker();
}

TEST(CodeReaderSessionThreaded, ARestartForgetsTheCodeReadBefore) {
  const auto qr = test::codeImage(ZXing::BarcodeFormat::QRCode, "https://example.org/a?b=1", 640, 480,
                                  170, 40, 300, 300);
  const std::vector<unsigned char> blank(640 * 480, 255);
  for (bool destroy : {false, true}) {
    CameraFrameCache frames;
    CodeSession session(frames);
    ARManager& manager = *session.manager;
    manager.startTracker(TRACKER_TYPE_CODE_SCANNER);
    ASSERT_TRUE(waitForCodeResult(manager, frames, qr, QR_URL)) << destroy;
    if (destroy) {
      manager.destroyTracker();
    } else {
      manager.stopTracker();
    }
    manager.startTracker(TRACKER_TYPE_CODE_SCANNER);
    frames.setNewFrame(blank.data(), static_cast<int>(blank.size()), 640, 480, COLOR_FORMAT_GRAY8);
    EXPECT_EQ(session.firstTrackedResult(), "") << (destroy ? "destroy" : "stop");
    manager.stopTracker();
  }
}

// A 4:2:0 camera frame whose bytes repeat a short pattern (from a camera
// that delivered it): the PDF417 decoder of some library releases indexes a
// table with a negative count on its crop.
std::vector<unsigned char> patternFrame(int width, int height) {
  static const char* const HEX =
      "ffffffffffffffffffffffffffffffffffffff000000fff800ff00ff0000000000ffff0000ff00ff00ffffffffff"
      "0000ffffffff000000003cff00ffff00ff00ff00ffffff00000000ff00ff00ff00000000ffffffff000000000000"
      "00ff00ffffff00ff00ffff00ffffffffffffffffcbffffffffffffffffffffffff0000000000000000ff00ff00ff"
      "00ffffff00000000ff00ff00ffff000000ffff000000ff000000ffffffffff00ffffff7a00df00ff000000007c00"
      "ff00ffff00ffffffffffff0000000000000000200000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000ff00ffffff00ff00ffff00ffffffffffffffffffffffffffffffff"
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff58ffffffffffffff"
      "ffffffffffff";
  std::vector<unsigned char> pattern;
  for (const char* p = HEX; p[0] != '\0' && p[1] != '\0'; p += 2) {
    pattern.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  EXPECT_EQ(pattern.size(), 374u);
  std::vector<unsigned char> frame(static_cast<size_t>(width) * height * 3 / 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = pattern[i % pattern.size()];
  return frame;
}

TEST(CodeReaderSessionThreaded, AFrameThatUpsetsThePdf417DecoderIsReadSafely) {
  const int w = 436, h = 484;
  const std::vector<unsigned char> frame = patternFrame(w, h);
  CodeSession session(CameraFrameCache::getInstance());
  CameraDeviceImpl camera;
  session.manager->startTracker(TRACKER_TYPE_CODE_SCANNER);
  // Both crop orientations, five times each; a read outside a buffer ends
  // the process under the address sanitizer.
  uint64_t timestamp = 1;
  for (int i = 0; i < 2000 && (session.reader == nullptr || session.reader->getScanCount() < 10); ++i) {
    ASSERT_TRUE(camera.setNewFrameAndTimestamp(frame.data(), static_cast<int>(frame.size()), w, h,
                                               COLOR_FORMAT_YUV420SP_NV12, timestamp++));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(session.reader, nullptr);
  EXPECT_GE(session.reader->getScanCount(), 10u);
  EXPECT_EQ(std::string(session.manager->updateTrackingState()->getCodeScanResult()), "");
  session.manager->destroyTracker();
}

}  // namespace
}  // namespace orvexAR
