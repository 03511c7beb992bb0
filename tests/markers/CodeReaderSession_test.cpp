// The code reader inside the tracker manager: the tracking state reports
// the code of the newest camera frames, and the empty text once they show
// none.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CodeImages.h"
#include "markers/code/CodeTracker.h"
#include "runtime/ARManager.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/TrackedFrameCache.h"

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

TEST(CodeReaderSessionThreaded, TrackingStateReportsTheCodeRead) {
  CameraFrameCache frames;
  TrackedFrameCache tracked;
  ARManagerServices services;
  services.cameraFrames = &frames;
  services.trackedFrames = &tracked;
  services.setCalibrationMode = [](const std::string&) {};
  ARManager manager(
      [&frames](int bit) -> std::unique_ptr<AbstractTracker> {
        if (bit == TRACKER_TYPE_CODE_SCANNER) return std::make_unique<CodeTracker>(frames);
        return nullptr;
      },
      nullptr, services);
  manager.startTracker(TRACKER_TYPE_CODE_SCANNER);

  const auto qr = test::codeImage(ZXing::BarcodeFormat::QRCode, "https://example.org/a?b=1", 640, 480,
                                  170, 40, 300, 300);
  EXPECT_TRUE(waitForCodeResult(
      manager, frames, qr,
      "{\n\t\"Format\":\t\"QR_CODE\",\n\t\"Value\":\t\"https://example.org/a?b=1\"\n}"));
  const std::vector<unsigned char> blank(640 * 480, 255);
  EXPECT_TRUE(waitForCodeResult(manager, frames, blank, ""));
  manager.stopTracker();
}

}  // namespace
}  // namespace orvexAR
