/*
 * Plays a video file through the camera interface. open() probes the file with one reader and
 * keeps only its size and frame rate; run() opens another on the device's own thread, so a restart
 * begins at the first frame. That thread waits for a frame's time, or for the sink, before
 * offering it. startStreaming() and stopStreaming() end it through m_stop and a join, while
 * m_streaming also falls when the file runs out.
 */
#include "platform/ios/capture/FileCaptureDevice.h"

#include <algorithm>
#include <utility>

#include "foundation/util/Log.h"
#include "media/VideoFileReader.h"

namespace orvexAR::capture {

namespace {
/// Longest single sleep while pacing, so that a stop is seen promptly.
constexpr int64_t PACING_SLICE_NS = 20'000'000;
}  // namespace

FileCaptureDevice::FileCaptureDevice(std::string path, bool paced, MonotonicClock& clock)
    : m_path(std::move(path)), m_paced(paced), m_clock(clock) {}

std::shared_ptr<FileCaptureDevice> FileCaptureDevice::open(const std::string& path, bool paced,
                                                           MonotonicClock* clock,
                                                           std::string* error) {
  media::VideoFileReader reader;
  if (!reader.open(path, error)) return nullptr;
  std::shared_ptr<FileCaptureDevice> device(
      new FileCaptureDevice(path, paced, clock != nullptr ? *clock : MonotonicClock::system()));
  device->m_width = reader.videoWidth();
  device->m_height = reader.videoHeight();
  device->m_frameRate = reader.frameRate();
  return device;
}

FileCaptureDevice::~FileCaptureDevice() { stopStreaming(); }

std::vector<CaptureFormat> FileCaptureDevice::formats() const {
  CaptureFormat format;
  format.mediaSubtype = PIXEL_FORMAT_420V;
  format.width = m_width;
  format.height = m_height;
  format.frameRateRanges.push_back({m_frameRate, m_frameRate});
  format.videoMaxZoomFactor = 1.0f;
  return {format};
}

// Both sides have to fit: a 1280x720 video accepts 640x480 but not 1920x1080.
bool FileCaptureDevice::supportsPreset(SessionPreset preset) const {
  return preset != nullptr && preset->width <= m_width && preset->height <= m_height;
}

bool FileCaptureDevice::startStreaming(SessionPreset preset, CaptureFrameSink& sink) {
  if (!supportsPreset(preset)) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  // A thread that has reached the end of the file is still joinable, and assigning over a joinable
  // std::thread terminates the process, so it is joined first.
  if (m_thread.joinable()) {
    m_stop.store(true);
    m_thread.join();
  }
  // Cleared only after the join, or the old thread could miss its stop.
  m_stop.store(false);
  m_delivered.store(0);
  m_late.store(0);
  // Set before the thread starts: run() clears it when the file fails to open, and a later store
  // here would hide that.
  m_streaming.store(true);
  const int width = preset->width;
  const int height = preset->height;
  // The thread holds the sink by reference, so the sink must outlive the thread.
  m_thread = std::thread([this, width, height, &sink] { run(width, height, sink); });
  return true;
}

void FileCaptureDevice::stopStreaming() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_stop.store(true);
  if (m_thread.joinable()) m_thread.join();
  m_streaming.store(false);
}

bool FileCaptureDevice::waitUntil(int64_t due) {
  for (;;) {
    // Read before each sleep: with 50 ms left the sleeps are about 20, 20 and 10 ms.
    if (m_stop.load()) return false;
    const int64_t left = due - m_clock.nowNanoseconds();
    if (left <= 0) return true;
    m_clock.sleepFor(std::min(left, PACING_SLICE_NS));
  }
}

void FileCaptureDevice::run(int width, int height, CaptureFrameSink& sink) {
  media::VideoFileReader reader;
  std::string error;
  if (!reader.open(m_path, &error) || !reader.setOutputSize(width, height)) {
    logLine("Video file %s cannot be read: %s", m_path.c_str(), error.c_str());
    m_streaming.store(false);
    return;
  }
  const double secondsPerTick =
      reader.timeBaseDen() > 0 ? static_cast<double>(reader.timeBaseNum()) / reader.timeBaseDen()
                               : 0.0;
  const int64_t nominalIntervalNs =
      m_frameRate > 0 ? static_cast<int64_t>(1e9 / m_frameRate) : 0;
  PixelBufferPool pool;
  std::shared_ptr<PixelBuffer> buffer;
  // A 640x480 frame needs 307200 luma and 153600 chroma bytes, 460800 in all; pool buffers are
  // tightly packed, so one write fills both planes.
  const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
  int64_t pts = 0;
  bool first = true;
  int64_t startNs = 0;
  int64_t firstPts = 0;
  int64_t previousPts = 0;
  while (!m_stop.load()) {
    // Decoded straight into a pool buffer (kept for the next frame when
    // this one is dropped as late).
    if (!buffer) buffer = pool.take(width, height);
    if (!reader.readFrameInto(buffer->baseAddressOfPlane(0), bytes, &pts, &error)) {
      if (!error.empty()) logLine("Video file %s: %s", m_path.c_str(), error.c_str());
      break;
    }
    if (m_paced) {
      if (first) {
        startNs = m_clock.nowNanoseconds();
        firstPts = pts;
      }
      const auto ticksToNs = [&](int64_t ticks) {
        return static_cast<int64_t>(static_cast<double>(ticks) * secondsPerTick * 1e9);
      };
      const int64_t due = startNs + ticksToNs(pts - firstPts);
      // The gap from the previous frame stands in for the gap to the next: at 25 frames per
      // second, a frame due at 40 ms is dropped from 80 ms on.
      const int64_t interval = first ? nominalIntervalNs : ticksToNs(pts - previousPts);
      previousPts = pts;
      const bool wasFirst = first;
      first = false;
      // Late: the next frame is due already.
      if (!wasFirst && m_clock.nowNanoseconds() >= due + interval) {
        m_late.fetch_add(1);
        continue;
      }
      if (!waitUntil(due)) break;
    } else {
      sink.waitUntilReady();
      if (m_stop.load()) break;
    }
    SampleBuffer sample;
    // The move empties `buffer`, so the next round takes another one instead of overwriting pixels
    // the sink may still hold.
    sample.imageBuffer = std::move(buffer);
    sample.presentationTimeStamp = {pts, reader.timeBaseDen()};
    if (sink.offerFrame(sample)) m_delivered.fetch_add(1);
  }
  m_streaming.store(false);
}

}  // namespace orvexAR::capture
