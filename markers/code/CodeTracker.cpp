/*
 * Runs code scans beside the tracking thread and publishes what they find. trackFrame first
 * applies the outcome a finished scan left, then starts the next scan on a new thread; recognize
 * copies a crop of the newest camera frame, decodes it and hands its outcome back through
 * leaveOutcome. init must come first, since without a crop size a scan only reports a miss. A
 * generation number ties each outcome to the period it was started in, so one from before a stop
 * or deinit is dropped.
 */
#include "markers/code/CodeTracker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/frame/Frame.h"
#include "markers/code/CodeReader.h"

namespace orvexAR {
namespace {

// When true the next scan decodes the turned crop. It belongs to the scan
// procedure of the process, not to one tracker, and flips after every scan
// that found a frame.
std::atomic<bool> imageRotateToggle{false};

bool scannable(ColorType type) {
  return type == COLOR_TYPE_GRAY || type == COLOR_TYPE_YUV420 || type == COLOR_TYPE_RGB;
}

// YUV420 counts as one byte because only its luma plane is cropped and decoded.
int bytesPerCropPixel(ColorType type) { return type == COLOR_TYPE_RGB ? 3 : 1; }

template <int Depth>
bool rotateQuarter(const unsigned char* src, unsigned char* dst, int width, int height) {
  if (src == nullptr || dst == nullptr) {
    std::printf("input buffer is empty\n");
    std::fflush(stdout);
    return false;
  }
  const size_t w = static_cast<size_t>(width > 0 ? width : 0);
  const size_t h = static_cast<size_t>(height > 0 ? height : 0);
  for (size_t i = 0; i < h; ++i) {
    for (size_t j = 0; j < w; ++j) {
      const unsigned char* from = src + (i * w + j) * Depth;
      // The destination is h pixels wide. With a 3 x 2 source, pixel (row 1, column 2) goes to
      // offset 2 * 2 + (2 - 1 - 1) = 4, which is row 2, column 0.
      unsigned char* to = dst + (j * h + (h - 1 - i)) * Depth;
      for (int c = 0; c < Depth; ++c) to[c] = from[c];
    }
  }
  return true;
}

}  // namespace

CodeTracker::CodeTracker() : CodeTracker(CameraFrameCache::getInstance()) {}

CodeTracker::CodeTracker(CameraFrameCache& frames) : m_frames(frames) {
  m_maxTrackables = 1;
  createTrackables();
  // The scan writes its reading into this private result, so the published trackable is never
  // touched from the scan thread.
  m_scratchTrackable.setEnable(false);
  m_scratch.addTrackable(&m_scratchTrackable);
}

CodeTracker::~CodeTracker() {
  // The scan uses the buffers and members of this object, and destroying a std::thread that is
  // still joinable ends the process.
  waitForScan();
  m_cropImage.reset();
  m_rotatedImage.reset();
}

void CodeTracker::joinScanLocked() {
  if (m_scanThread.joinable()) m_scanThread.join();
}

void CodeTracker::waitForScan() {
  std::lock_guard<std::mutex> guard(m_scanLock);
  joinScanLocked();
}

bool CodeTracker::init(int width, int height, ColorFormat format) {
  // The scan reads the sizes and buffers set here.
  waitForScan();
  AbstractTracker::init(width, height, format);
  m_format = format;
  int side = std::min(width, height);
  // For example, 1280 x 720 gives a side of 576 and 640 x 480 gives 384, while 320 x 240 keeps the
  // full 240.
  if (width >= 640 || height >= 640) side = static_cast<int>(static_cast<float>(side) * 0.8f);
  if (side < 0) side = 0;
  m_cropWidth = side;
  m_cropHeight = side;
  // The old buffers may not fit the new size; recognize allocates them again when they are null.
  m_cropImage.reset();
  m_rotatedImage.reset();
  return true;
}

void CodeTracker::setEnable(bool on) {
  m_enabled = on;
  Frame::setStandardSize(400, 300);
  if (!on) {
    // Waiting comes before forgetting, so an outcome left by the scan's last steps is cleared as
    // well.
    waitForScan();
    forgetPublished();
  }
}

void CodeTracker::deinit() {
  forgetPublished();
  AbstractTracker::deinit();
}

void CodeTracker::forgetPublished() {
  {
    std::lock_guard<std::mutex> guard(m_outcomeLock);
    // Raising the generation and clearing the outcome under one lock leaves no gap: a running scan
    // stores its outcome either before this, and it is cleared, or after it, and leaveOutcome
    // drops it.
    ++m_generation;
    m_outcome = Outcome();
  }
  std::lock_guard<std::mutex> guard(m_dataLock);
  m_published.clear();
  m_result.getTrackableInternal(0)->setEnable(false);
}

void CodeTracker::getWorldPositionFromScreenCoordinate(float* screen, float* world) {
  (void)screen;
  world[0] = 0.0f;
  world[1] = 0.0f;
  world[2] = 0.0f;
}

bool CodeTracker::trackFrame(unsigned char* pixels, float* sample, int width, int height,
                             ColorFormat format) {
  (void)pixels;
  (void)sample;
  (void)width;
  (void)height;
  (void)format;
  if (!m_enabled) return true;

  Outcome outcome;
  {
    std::lock_guard<std::mutex> guard(m_outcomeLock);
    outcome = std::move(m_outcome);
    // Emptied once taken, so that each outcome is applied a single time.
    m_outcome = Outcome();
  }
  // NONE means that no scan has left anything since the last frame; the published code then stays
  // as it is.
  if (outcome.kind != Outcome::NONE) {
    std::lock_guard<std::mutex> guard(m_dataLock);
    if (outcome.kind == Outcome::FOUND) {
      m_published.found(outcome.id, outcome.linear);
    } else {
      m_published.missed();
    }
    Trackable* trackable = m_result.getTrackableInternal(0);
    // The decision lies with m_published and not with the outcome, as one miss need not withdraw a
    // code and one read need not publish it.
    if (m_published.isPublished()) {
      trackable->setType("code");
      trackable->setId(m_published.id());
      trackable->setEnable(true);
    } else {
      trackable->setEnable(false);
    }
  }

  if (!m_scanFinished) return true;
  std::lock_guard<std::mutex> guard(m_scanLock);
  // A thread that has ended stays joinable until joined, and assigning a new thread over a
  // joinable one ends the process.
  joinScanLocked();
  // Cleared before the thread starts. Done afterwards, it could overwrite the true of a very quick
  // scan, and no scan would ever start again.
  m_scanFinished = false;
  {
    std::lock_guard<std::mutex> outcomeGuard(m_outcomeLock);
    m_scanGeneration = m_generation;
  }
  m_scanThread = std::thread(threadWorker, this);
  return true;
}

void CodeTracker::threadWorker(CodeTracker* tracker) {
  tracker->recognize();
  ++tracker->m_scanCount;
  // Set last, because trackFrame may start the next scan as soon as it sees this flag.
  tracker->m_scanFinished = true;
}

void CodeTracker::recognize() {
  const unsigned generation = m_scanGeneration;
  if (!scannable(m_colorType) || m_cropWidth <= 0 || m_cropHeight <= 0) {
    // An unusable colour type or an empty crop counts as a miss, unlike the missing frame below,
    // which leaves no outcome at all.
    leaveOutcome(generation, false, std::string(), false);
    return;
  }
  const size_t cropBytes = static_cast<size_t>(m_cropWidth) * static_cast<size_t>(m_cropHeight) *
                           static_cast<size_t>(bytesPerCropPixel(m_colorType));
  if (!m_cropImage) m_cropImage.reset(new unsigned char[cropBytes]);
  if (!m_rotatedImage) m_rotatedImage.reset(new unsigned char[cropBytes]);

  {
    // The handle keeps the cache from refilling the frame while it is copied.
    std::shared_ptr<const CameraFrame> frame = m_frames.getLastFrame();
    // The copy below relies on the sizes given to init, so a frame of another size or format, or
    // one too short, is passed over. The turn flag then stays too, and the next scan tries the
    // same orientation.
    if (!frame || frame->getData() == nullptr || frame->getWidth() != m_width ||
        frame->getHeight() != m_height || frame->getFormat() != m_format ||
        static_cast<uint64_t>(frame->getLength()) < colorTypeByteSize(m_colorType, m_width, m_height)) {
      return;
    }
    // Centres the crop horizontally: 1280 wide with a crop of 576 starts at column 352. Rows start
    // at 0.
    const int x0 = (m_width - m_cropWidth) / 2;
    copyToCroppedImage(frame->getData(), m_cropImage.get(), x0, m_width, m_cropWidth, m_cropHeight,
                       m_colorType);
  }

  bool found = false;
  ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None;
  if (imageRotateToggle) {
    if (m_colorType == COLOR_TYPE_RGB) {
      rotateImageRGB(m_cropImage.get(), m_rotatedImage.get(), m_cropWidth, m_cropHeight);
    } else {
      rotateImageGRAY(m_cropImage.get(), m_rotatedImage.get(), m_cropWidth, m_cropHeight);
    }
    // Width and height change places because the turned image is as wide as the crop is high.
    found = getCodeResult(m_rotatedImage.get(), m_cropHeight, m_cropWidth, m_colorType, m_scratch,
                          &format);
  } else {
    found = getCodeResult(m_cropImage.get(), m_cropWidth, m_cropHeight, m_colorType, m_scratch,
                          &format);
  }
  // The id is read only on success, since after a miss the scratch trackable still holds the text
  // of an earlier code.
  leaveOutcome(generation, found, found ? m_scratchTrackable.getId() : std::string(),
               isLinearCode(format));
  imageRotateToggle = !imageRotateToggle;
}

void CodeTracker::leaveOutcome(unsigned generation, bool found, std::string id, bool linear) {
  std::lock_guard<std::mutex> guard(m_outcomeLock);
  if (generation != m_generation) return;  // a stop or deinit came in between
  m_outcome.kind = found ? Outcome::FOUND : Outcome::NOT_FOUND;
  m_outcome.id = std::move(id);
  m_outcome.linear = linear;
}

void CodeTracker::copyToCroppedImage(const unsigned char* src, unsigned char* dst, int x0,
                                     int stride, int width, int rows, ColorType type) {
  if (src == nullptr || dst == nullptr || width <= 0 || rows <= 0) return;
  if (!scannable(type)) return;
  const size_t depth = static_cast<size_t>(bytesPerCropPixel(type));
  const size_t rowBytes = static_cast<size_t>(width) * depth;
  for (int y = 0; y < rows; ++y) {
    // Offsets are counted in pixels, then scaled to bytes: row 2 with stride 1280 and x0 352
    // starts at pixel 2912, byte 8736 in RGB.
    const size_t from = (static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x0)) * depth;
    std::memcpy(dst + static_cast<size_t>(y) * rowBytes, src + from, rowBytes);
  }
}

bool CodeTracker::rotateImageRGB(const unsigned char* src, unsigned char* dst, int width, int height) {
  return rotateQuarter<3>(src, dst, width, height);
}

bool CodeTracker::rotateImageGRAY(const unsigned char* src, unsigned char* dst, int width,
                                  int height) {
  return rotateQuarter<1>(src, dst, width, height);
}

}  // namespace orvexAR
