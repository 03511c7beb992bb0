#include "markers/code/CodeTracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "CodeImages.h"
#include "CodeScenes.h"
#include <ZXing/ReadBarcode.h>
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
  // A QR code reads either way, turned or not, and is published at once.
  ASSERT_TRUE(r.code()->isEnabled());
  EXPECT_EQ(r.code()->getType(), "code");
  EXPECT_EQ(std::string(r.code()->getId()), QR_ABC);

  // A frame of another size or format: no outcome, the code stays published.
  r.show(std::vector<unsigned char>(320 * 240, 255), 320, 240);
  EXPECT_TRUE(r.code()->isEnabled());

  // A frame without a code: one miss keeps the code, the scan of the other
  // orientation missing it too withdraws it.
  r.show(std::vector<unsigned char>(640 * 480, 255), 640, 480);
  EXPECT_TRUE(r.code()->isEnabled());
  r.step();
  EXPECT_FALSE(r.code()->isEnabled());

  // deinit disables it too.
  r.show(qr, 640, 480);
  ASSERT_TRUE(r.code()->isEnabled());
  r.tracker.deinit();
  EXPECT_FALSE(r.code()->isEnabled());
}

TEST(CodeTracker, EverySecondScanReadsTheTurnedCrop) {
  // Vertical bars read only from the unturned crop (the reader does not
  // turn images itself). A restart forgets the published code, so the
  // first scan after each one shows which orientation it decoded: the
  // orientation alternates over the process, and a scan that found no
  // frame does not change the order.
  Reader r;
  const auto bars = test::codeImage(BarcodeFormat::Code128, "ORVEX", 640, 480, 150, 60, 340, 200);
  r.start(bars, 640, 480, COLOR_FORMAT_GRAY8);
  // Reads of scans 1, 2, ...: a linear code is published on its second
  // read, so each pair of scans is run twice over the same orientation.
  auto unturnedFirst = [&r]() {
    const unsigned before = r.tracker.getScanCount();
    r.step();  // scan A
    r.step();  // scan B (other orientation)
    r.step();  // scan C (as A)
    r.step();  // C published
    const bool published = r.code()->isEnabled();
    EXPECT_EQ(r.tracker.getScanCount(), before + 4);
    r.tracker.setEnable(false);  // waits for scan D, forgets
    r.tracker.setEnable(true);
    return published;  // read on A and C: A was unturned
  };
  // After a restart four scans ran: A..D, so the next starts as A did.
  const bool first = unturnedFirst();
  EXPECT_EQ(unturnedFirst(), first);
  // One scan without a frame changes nothing, one with a frame flips.
  r.frames.clear();
  r.step();
  r.step();
  r.tracker.setEnable(false);
  r.tracker.setEnable(true);
  r.push(bars, 640, 480, COLOR_FORMAT_GRAY8);
  EXPECT_EQ(unturnedFirst(), first) << "a frameless scan does not change the order";
  r.step();  // one scan with a frame
  r.tracker.setEnable(false);
  r.tracker.setEnable(true);
  EXPECT_NE(unturnedFirst(), first) << "every scan with a frame flips the orientation";
}

TEST(CodeTracker, ALinearCodeStaysPublishedWhileTheTurnedCropMissesIt) {
  // Bars read only unturned: published after its second read, then kept
  // over ten scans although every second scan misses it; once the code
  // leaves, the result is empty within two scans.
  Reader r;
  const auto bars = test::codeImage(BarcodeFormat::Code128, "ORVEX", 640, 480, 150, 60, 340, 200);
  const std::string id = "{\n\t\"Format\":\t\"CODE_128\",\n\t\"Value\":\t\"ORVEX\"\n}";
  r.start(bars, 640, 480, COLOR_FORMAT_GRAY8);
  // Reads on scans 1 and 3, or 2 and 4: published by the fifth step.
  for (int i = 0; i < 5; ++i) r.step();
  ASSERT_TRUE(r.code()->isEnabled());
  for (int i = 0; i < 10; ++i) {
    r.step();
    ASSERT_TRUE(r.code()->isEnabled()) << "scan " << i;
    EXPECT_EQ(std::string(r.code()->getId()), id);
  }
  r.push(std::vector<unsigned char>(640 * 480, 255), 640, 480, COLOR_FORMAT_GRAY8);
  r.step();  // the last scan of the bars is applied, the first blank runs
  r.step();
  r.step();
  EXPECT_FALSE(r.code()->isEnabled());
}

TEST(CodeTracker, AStopForgetsTheCodeAndAnyScanRunningAcrossIt) {
  Reader r;
  const auto qr = test::codeImage(BarcodeFormat::QRCode, "abc", 640, 480, 170, 40, 300, 300);
  r.start(qr, 640, 480, COLOR_FORMAT_GRAY8);
  r.step();
  r.step();
  ASSERT_TRUE(r.code()->isEnabled());
  // Disabling waits for the running scan and forgets its outcome.
  r.tracker.setEnable(false);
  EXPECT_FALSE(r.code()->isEnabled());
  r.tracker.setEnable(true);
  r.push(std::vector<unsigned char>(640 * 480, 255), 640, 480, COLOR_FORMAT_GRAY8);
  r.step();
  EXPECT_FALSE(r.code()->isEnabled()) << "no outcome of before the stop";
  // deinit while a scan of the code runs: its outcome is dropped.
  r.push(qr, 640, 480, COLOR_FORMAT_GRAY8);
  r.step();
  r.step();
  ASSERT_TRUE(r.code()->isEnabled());
  ASSERT_TRUE(r.tracker.trackFrame(nullptr, nullptr, 0, 0, COLOR_FORMAT_GRAY8));
  r.tracker.deinit();
  ASSERT_TRUE(r.waitForScan());
  r.frames.clear();
  r.step();
  EXPECT_FALSE(r.code()->isEnabled()) << "the scan that ran across deinit is ignored";
}

TEST(CodeTracker, TiltedEanLabelsAreNeverPublishedAsAnotherNumber) {
  // Tilted EAN-13 labels in whose crop the library, reading with its usual
  // two agreeing scan lines, finds a UPC-E code in the left half: on every
  // other frame (the first), on most frames (the second). The camera shakes
  // a little between frames.
  struct Case {
    test::CodeScene scene;
    uint32_t firstFrame;
  };
  auto label = [](const char* text, float module, float angle, float tilt, float cx, float cy,
                  float blur, float noise, int quality, const char* photo) {
    test::CodeScene s;
    s.format = BarcodeFormat::EAN13;
    s.text = text;
    s.module = module;
    s.angle = angle;
    s.tilt = tilt;
    s.cx = cx;
    s.cy = cy;
    s.blur = blur;
    s.noise = noise;
    s.jpegQuality = quality;
    s.photo = photo;
    return s;
  };
  const std::vector<Case> cases = {
      {label("4577039843077", 2.04209661f, 19.1806183f, 0.0319809914f, 338.035095f, 230.884155f,
             0.288008332f, 4.0100441f, 64, "starry_night.jpg"),
       5630},
      {label("9142717378469", 2.28793263f, -33.5097923f, -0.0591973364f, 316.641144f,
             192.937485f, 0.107087947f, 3.21379709f, 61, "starry_night.jpg"),
       3730},
  };
  const std::string right = "{\n\t\"Format\":\t\"EAN_13\",\n\t\"Value\":\t\"";
  const std::vector<unsigned char> blank(640 * 480, 255);
  for (const Case& c : cases) {
    // The fixture shows the misread: plain decoding of the crop of some
    // frame gives another number.
    int misreads = 0;
    std::vector<std::vector<unsigned char>> frames;
    for (uint32_t f = 0; f < 6; ++f) {
      frames.push_back(test::renderCodeFrame(c.scene, 640, 480, c.firstFrame + f));
      std::vector<unsigned char> crop(384 * 384);
      CodeTracker::copyToCroppedImage(frames.back().data(), crop.data(), 128, 640, 384, 384,
                                      COLOR_TYPE_GRAY);
      ZXing::DecodeHints plain;
      plain.setTryHarder(false).setTryRotate(false).setMinLineCount(2);
      const ZXing::Result read =
          ZXing::ReadBarcode(ZXing::ImageView(crop.data(), 384, 384, ZXing::ImageFormat::Lum), plain);
      if (read.isValid() && read.text() != c.scene.text) ++misreads;
    }
    ASSERT_GT(misreads, 0) << c.scene.text << ": the fixture no longer shows the misread";

    // One scan per frame, as at camera rate, starting in either crop
    // orientation: nothing but the printed number is ever published.
    Reader r;
    r.start(blank, 640, 480, COLOR_FORMAT_GRAY8);
    for (int phase = 0; phase < 2; ++phase) {
      if (phase == 1) {
        r.step();  // one scan of the blank frame turns the order round
        r.tracker.setEnable(false);
        r.tracker.setEnable(true);
      }
      for (const auto& frame : frames) {
        r.push(frame, 640, 480, COLOR_FORMAT_GRAY8);
        r.step();
        if (r.code()->isEnabled()) {
          EXPECT_EQ(std::string(r.code()->getId()), right + c.scene.text + "\"\n}")
              << c.scene.text << ", phase " << phase;
        }
      }
      r.frames.clear();
      r.step();  // the last frame's outcome
      if (r.code()->isEnabled()) {
        EXPECT_EQ(std::string(r.code()->getId()), right + c.scene.text + "\"\n}") << c.scene.text;
      }
      r.tracker.setEnable(false);
      r.tracker.setEnable(true);
      r.push(blank, 640, 480, COLOR_FORMAT_GRAY8);
    }
  }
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
