#include "markers/code/CodeTracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "CodeImages.h"
#include "foundation/frame/Frame.h"

namespace orvexAR {
namespace {

using ZXing::BarcodeFormat;
using namespace std::chrono_literals;

const std::string QR_ABC = "{\n\t\"Format\":\t\"QR_CODE\",\n\t\"Value\":\t\"abc\"\n}";

/// A code reader over its own camera-frame cache.
struct Reader {
  CameraFrameCache frames;
  CodeTracker tracker{frames};

  void push(const std::vector<unsigned char>& pixels, int w, int h, ColorFormat format) {
    ASSERT_TRUE(frames.setNewFrame(pixels.data(), static_cast<int>(pixels.size()), w, h, format));
  }
  bool waitForScan() {
    for (int i = 0; i < 2000 && !tracker.isScanFinished(); ++i) std::this_thread::sleep_for(5ms);
    return tracker.isScanFinished();
  }
  /// Applies the outcome of the scan started before, starts the next one
  /// and waits for it.
  void step() {
    ASSERT_TRUE(tracker.trackFrame(nullptr, nullptr, 0, 0, COLOR_FORMAT_GRAY8));
    ASSERT_TRUE(waitForScan());
  }
  /// Stores the first frame, initialises for its size and enables.
  void start(const std::vector<unsigned char>& pixels, int w, int h, ColorFormat format) {
    push(pixels, w, h, format);
    ASSERT_TRUE(tracker.init(w, h, format));
    tracker.setEnable(true);
  }
  /// Stores a frame and lets a scan of it run and be published.
  void show(const std::vector<unsigned char>& pixels, int w, int h) {
    push(pixels, w, h, COLOR_FORMAT_GRAY8);
    step();
    step();
  }
  Trackable* code() { return tracker.getTrackingResult()->getTrackableInternal(0); }
};

TEST(CodeTracker, CropSizes) {
  struct Case {
    int width, height, side;
  };
  const std::vector<Case> cases = {{640, 480, 384}, {352, 288, 288}, {1280, 720, 576},
                                   {480, 640, 384}, {1920, 1080, 864}, {639, 480, 480}};
  for (const Case& c : cases) {
    CodeTracker tracker;
    EXPECT_EQ(tracker.getCropWidth(), 0);
    ASSERT_TRUE(tracker.init(c.width, c.height, COLOR_FORMAT_GRAY8));
    EXPECT_EQ(tracker.getCropWidth(), c.side) << c.width << "x" << c.height;
    EXPECT_EQ(tracker.getCropHeight(), c.side);
  }
}

TEST(CodeTracker, CropCopyTakesTheTopRowsCentred) {
  // A 10 x 4 source numbered by byte; crop 4 wide, 3 rows, from column 3.
  std::vector<unsigned char> src(10 * 4 * 3);
  std::iota(src.begin(), src.end(), 0);
  std::vector<unsigned char> gray(4 * 3, 0xEE);
  CodeTracker::copyToCroppedImage(src.data(), gray.data(), 3, 10, 4, 3, COLOR_TYPE_GRAY);
  EXPECT_EQ(gray, (std::vector<unsigned char>{3, 4, 5, 6, 13, 14, 15, 16, 23, 24, 25, 26}));
  std::vector<unsigned char> luma(4 * 3, 0xEE);
  CodeTracker::copyToCroppedImage(src.data(), luma.data(), 3, 10, 4, 3, COLOR_TYPE_YUV420);
  EXPECT_EQ(luma, gray);
  std::vector<unsigned char> rgb(4 * 3 * 3, 0xEE);
  CodeTracker::copyToCroppedImage(src.data(), rgb.data(), 3, 10, 4, 3, COLOR_TYPE_RGB);
  for (int y = 0; y < 3; ++y) {
    for (int b = 0; b < 12; ++b) EXPECT_EQ(rgb[y * 12 + b], (y * 10 + 3) * 3 + b);
  }
  std::vector<unsigned char> untouched(4 * 3 * 4, 0xEE);
  CodeTracker::copyToCroppedImage(src.data(), untouched.data(), 3, 10, 4, 3, COLOR_TYPE_RGBA);
  EXPECT_EQ(untouched, std::vector<unsigned char>(4 * 3 * 4, 0xEE));
}

TEST(CodeTracker, QuarterTurnClockwise) {
  // 3 wide, 2 high:  a b c      turned (2 wide, 3 high):  d a
  //                  d e f                                e b
  //                                                       f c
  const unsigned char gray[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  unsigned char turned[6] = {};
  ASSERT_TRUE(CodeTracker::rotateImageGRAY(gray, turned, 3, 2));
  EXPECT_EQ(std::string(turned, turned + 6), "daebfc");
  unsigned char rgb[18];
  for (int i = 0; i < 6; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = gray[i];
  unsigned char rgbTurned[18] = {};
  ASSERT_TRUE(CodeTracker::rotateImageRGB(rgb, rgbTurned, 3, 2));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rgbTurned[3 * i], turned[i]);
    EXPECT_EQ(rgbTurned[3 * i + 2], turned[i]);
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CodeTracker::rotateImageGRAY(nullptr, turned, 3, 2));
  EXPECT_FALSE(CodeTracker::rotateImageRGB(rgb, nullptr, 3, 2));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "input buffer is empty\ninput buffer is empty\n");
}

TEST(CodeTracker, AnswersOfATrackerWithoutMode) {
  CodeTracker tracker;
  EXPECT_EQ(tracker.getTrackingResult()->getCount(), 1);
  EXPECT_FALSE(tracker.getTrackingResult()->getTrackableInternal(0)->isEnabled());
  float screen[2] = {10, 10};
  float world[3] = {1, 2, 3};
  tracker.getWorldPositionFromScreenCoordinate(screen, world);
  EXPECT_EQ(world[0] + world[1] + world[2], 0.0f);
  EXPECT_EQ(tracker.getTrackingFps(), 0.0f);
  EXPECT_EQ(tracker.getTrackingTime(), 0.0f);
  EXPECT_EQ(tracker.getGuideInfo(), nullptr);
  EXPECT_EQ(tracker.getSurfaceMesh(), nullptr);
  EXPECT_TRUE(tracker.isTrackerDataLoadCompleted());

  Frame::setStandardSize(640, 480);
  tracker.setEnable(true);
  EXPECT_EQ(Frame::STD_WIDTH.load(), 400);
  EXPECT_EQ(Frame::STD_HEIGHT.load(), 300);
  tracker.setEnable(false);
  // Disabled: true at once and no scan starts.
  EXPECT_TRUE(tracker.trackFrame(nullptr, nullptr, 0, 0, COLOR_FORMAT_GRAY8));
  EXPECT_TRUE(tracker.isScanFinished());
}

TEST(CodeTracker, PublishesTheCodeOfTheNewestFrameThenLetsItGo) {
  Reader r;
  const auto qr = test::codeImage(BarcodeFormat::QRCode, "abc", 640, 480, 170, 40, 300, 300);
  r.start(qr, 640, 480, COLOR_FORMAT_GRAY8);
  r.step();  // the first scan runs
  r.step();  // its outcome is published
  // A QR code reads either way, turned or not.
  ASSERT_TRUE(r.code()->isEnabled());
  EXPECT_EQ(r.code()->getType(), "code");
  EXPECT_EQ(std::string(r.code()->getId()), QR_ABC);

  // A frame of another size or format: no outcome, the code stays published.
  r.show(std::vector<unsigned char>(320 * 240, 255), 320, 240);
  EXPECT_TRUE(r.code()->isEnabled());

  // A frame without a code: not found disables the trackable.
  r.show(std::vector<unsigned char>(640 * 480, 255), 640, 480);
  EXPECT_FALSE(r.code()->isEnabled());

  // deinit disables it too.
  r.show(qr, 640, 480);
  ASSERT_TRUE(r.code()->isEnabled());
  r.tracker.deinit();
  EXPECT_FALSE(r.code()->isEnabled());
}

TEST(CodeTracker, EverySecondScanReadsTheTurnedCrop) {
  // Vertical bars read only from the unturned crop (the reader does not
  // turn images itself), so the outcomes of consecutive scans alternate. A
  // step publishes the outcome of the scan before it and runs the next.
  Reader r;
  const auto bars = test::codeImage(BarcodeFormat::Code128, "ORVEX", 640, 480, 150, 60, 340, 200);
  r.start(bars, 640, 480, COLOR_FORMAT_GRAY8);
  r.step();  // scan 1
  r.step();  // scan 1 published, scan 2 runs
  const bool first = r.code()->isEnabled();
  r.frames.clear();
  r.step();  // scan 2 published, scan 3 finds no frame
  const bool second = r.code()->isEnabled();
  EXPECT_NE(first, second) << "the second scan decodes the turned crop";
  if (second) {
    EXPECT_EQ(r.code()->getId(),
              std::string("{\n\t\"Format\":\t\"CODE_128\",\n\t\"Value\":\t\"ORVEX\"\n}"));
  }
  r.push(bars, 640, 480, COLOR_FORMAT_GRAY8);
  r.step();  // scan 3 left no outcome, scan 4 runs
  EXPECT_EQ(r.code()->isEnabled(), second) << "a frameless scan publishes nothing";
  r.step();  // scan 4 published
  EXPECT_EQ(r.code()->isEnabled(), first) << "a frameless scan does not change the order";
  r.step();  // scan 5 published
  EXPECT_EQ(r.code()->isEnabled(), second);
}

TEST(CodeTracker, LayoutsWithoutScansNeverPublish) {
  Reader r;
  const auto qr = test::codeImage(BarcodeFormat::QRCode, "abc", 640, 480, 170, 40, 300, 300);
  r.start(test::expand(qr, 4), 640, 480, COLOR_FORMAT_BGRA8888);
  for (int i = 0; i < 3; ++i) r.step();
  EXPECT_FALSE(r.code()->isEnabled());
}

TEST(CodeTracker, ReadsColourAndFourTwoZeroFrames) {
  const auto qr = test::codeImage(BarcodeFormat::QRCode, "abc", 352, 288, 40, 0, 280, 280);
  std::vector<unsigned char> nv12 = qr;
  nv12.resize(qr.size() * 3 / 2, 128);
  struct Case {
    ColorFormat format;
    std::vector<unsigned char> pixels;
  };
  const std::vector<Case> cases = {{COLOR_FORMAT_BGR888, test::expand(qr, 3)},
                                   {COLOR_FORMAT_YUV420SP_NV12, nv12}};
  for (const Case& c : cases) {
    Reader r;
    r.start(c.pixels, 352, 288, c.format);
    r.step();
    r.step();
    ASSERT_TRUE(r.code()->isEnabled()) << c.format;
    EXPECT_EQ(std::string(r.code()->getId()), QR_ABC);
  }
}

// The tracking thread pumps the reader, re-initialises and toggles it while
// the camera thread stores frames; the reader is destroyed with a scan
// possibly running.
TEST(CodeTrackerThreaded, ScansBesideTheTrackingAndCameraThreads) {
  auto r = std::make_unique<Reader>();
  const auto qr = test::codeImage(BarcodeFormat::QRCode, "abc", 400, 300, 60, 10, 260, 260);
  const std::vector<unsigned char> blank(400 * 300, 255);
  std::atomic<bool> stop{false};
  std::thread camera([&] {
    for (int i = 0; !stop; ++i) {
      const auto& image = (i / 20) % 2 == 0 ? qr : blank;
      r->frames.setNewFrame(image.data(), static_cast<int>(image.size()), 400, 300, COLOR_FORMAT_GRAY8);
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(r->tracker.init(400, 300, COLOR_FORMAT_GRAY8));
  r->tracker.setEnable(true);
  int seen = 0;
  for (int i = 0; i < 400; ++i) {
    r->tracker.trackFrame(nullptr, nullptr, 0, 0, COLOR_FORMAT_GRAY8);
    if (r->code()->isEnabled()) {
      ++seen;
      EXPECT_EQ(std::string(r->code()->getId()), QR_ABC);
    }
    if (i % 97 == 0) r->tracker.init(400, 300, COLOR_FORMAT_GRAY8);
    if (i % 131 == 0) {
      r->tracker.setEnable(false);
      r->tracker.setEnable(true);
    }
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  camera.join();
  r.reset();
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace orvexAR
