/*
 * Drives one V4L2 camera node through three separate descriptors: a short-lived one in probe that
 * collects formats and controls, one held between lockForConfiguration and unlockForConfiguration
 * for focus and zoom, and one that lives as long as a stream. startStreaming negotiates the
 * format, maps and queues the buffers, then starts a thread; run dequeues filled buffers, writes
 * complete frames as NV12 into pooled pixel buffers and hands them to the sink. That thread reads
 * the stream members without m_lock, so stopStreaming joins it before releaseStreamLocked unmaps
 * and closes them.
 */
#include "platform/ios/capture/V4l2CaptureDevice.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "foundation/util/Log.h"
#include "platform/ios/capture/PixelConversion.h"

namespace orvexAR::capture {

namespace {

/// Wait for one frame before checking for a stop again.
constexpr int FRAME_WAIT_MS = 100;

// Zero marks a layout that run has no conversion for, and probe skips it. A new case here also
// needs a branch in run, a plane size in startStreaming and a place in the preference list of
// streamFormatFor.
uint32_t captureSubtypeOf(uint32_t v4l2Format) {
  switch (v4l2Format) {
    case V4L2_PIX_FMT_NV12:
      return PIXEL_FORMAT_420V;
    case V4L2_PIX_FMT_YUYV:
      return PIXEL_FORMAT_YUVS;
    case V4L2_PIX_FMT_YUV420:
      return PIXEL_FORMAT_Y420;
    default:
      return 0;
  }
}

/// Frame rates of one interval description.
std::vector<FrameRateRange> frameRates(V4l2Io& io, int fd, uint32_t format, int width, int height) {
  std::vector<FrameRateRange> ranges;
  for (uint32_t index = 0; index < 64; ++index) {
    v4l2_frmivalenum interval{};
    interval.index = index;
    interval.pixel_format = format;
    interval.width = static_cast<uint32_t>(width);
    interval.height = static_cast<uint32_t>(height);
    if (io.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
    if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      if (interval.discrete.numerator == 0) continue;
      const double fps = static_cast<double>(interval.discrete.denominator) / interval.discrete.numerator;
      ranges.push_back({fps, fps});
    } else {
      // A stepwise or continuous reply describes the whole span in one entry, so the loop ends
      // after it. The shortest interval is the highest rate, hence the swap: min 1/60 and max 1/5
      // become the range 5 to 60 fps.
      const v4l2_fract& fast = interval.stepwise.min;
      const v4l2_fract& slow = interval.stepwise.max;
      if (fast.numerator == 0 || slow.numerator == 0) break;
      ranges.push_back({static_cast<double>(slow.denominator) / slow.numerator,
                        static_cast<double>(fast.denominator) / fast.numerator});
      break;
    }
  }
  return ranges;
}

/// The sizes a format offers: the discrete list, or the preset sizes within
/// a stepwise range.
std::vector<std::pair<int, int>> frameSizes(V4l2Io& io, int fd, uint32_t format) {
  static const std::pair<int, int> PRESET_SIZES[] = {
      {352, 288}, {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  std::vector<std::pair<int, int>> sizes;
  for (uint32_t index = 0; index < 256; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = format;
    if (io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.emplace_back(static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height));
      continue;
    }
    const v4l2_frmsize_stepwise& s = size.stepwise;
    for (const auto& [w, h] : PRESET_SIZES) {
      const auto uw = static_cast<uint32_t>(w);
      const auto uh = static_cast<uint32_t>(h);
      // This check has to come first: the subtractions below are unsigned and would wrap for a
      // size under the minimum. With minimum height 32 and step 16, 720 lies on the step grid (688
      // % 16 = 0) while 1080 is dropped (1048 % 16 = 8).
      if (uw < s.min_width || uw > s.max_width || uh < s.min_height || uh > s.max_height) continue;
      if (s.step_width > 0 && (uw - s.min_width) % s.step_width != 0) continue;
      if (s.step_height > 0 && (uh - s.min_height) % s.step_height != 0) continue;
      sizes.emplace_back(w, h);
    }
    break;
  }
  return sizes;
}

bool controlExists(V4l2Io& io, int fd, uint32_t id, v4l2_queryctrl* out) {
  v4l2_queryctrl query{};
  query.id = id;
  if (io.ioctl(fd, VIDIOC_QUERYCTRL, &query) != 0) return false;
  if ((query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return false;
  if (out != nullptr) *out = query;
  return true;
}

}  // namespace

V4l2CaptureDevice::V4l2CaptureDevice(std::string path, V4l2Io& io)
    : m_path(std::move(path)), m_io(io) {}

V4l2CaptureDevice::~V4l2CaptureDevice() {
  stopStreaming();
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_configFd >= 0) m_io.closeDevice(m_configFd);
}

std::shared_ptr<V4l2CaptureDevice> V4l2CaptureDevice::probe(const std::string& path, V4l2Io& io,
                                                            int* openError) {
  if (openError != nullptr) *openError = 0;
  const int fd = io.openDevice(path);
  if (fd < 0) {
    if (openError != nullptr) *openError = fd;
    return nullptr;
  }
  v4l2_capability caps{};
  if (io.ioctl(fd, VIDIOC_QUERYCAP, &caps) != 0) {
    io.closeDevice(fd);
    return nullptr;
  }
  // capabilities covers the whole physical device, which may have several nodes; device_caps, when
  // the driver fills it in, describes just the node opened here.
  const uint32_t deviceCaps =
      (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
  if ((deviceCaps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (deviceCaps & V4L2_CAP_STREAMING) == 0) {
    io.closeDevice(fd);
    return nullptr;
  }
  std::shared_ptr<V4l2CaptureDevice> device(new V4l2CaptureDevice(path, io));
  for (uint32_t index = 0; index < 64; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0) break;
    const uint32_t subtype = captureSubtypeOf(description.pixelformat);
    if (subtype == 0) continue;
    for (const auto& [w, h] : frameSizes(io, fd, description.pixelformat)) {
      // NV12 stores one chroma pair for each 2x2 block of pixels, so a size with an odd side has
      // no exact chroma plane.
      if (w <= 0 || h <= 0 || (w & 1) != 0 || (h & 1) != 0) continue;
      CaptureFormat format;
      format.mediaSubtype = subtype;
      format.width = w;
      format.height = h;
      format.frameRateRanges = frameRates(io, fd, description.pixelformat, w, h);
      // m_formats and m_v4l2Formats are parallel: startStreaming uses an index found in the first
      // to read the second, so both must grow together.
      device->m_formats.push_back(format);
      device->m_v4l2Formats.push_back(description.pixelformat);
    }
  }
  device->queryControls(fd);
  io.closeDevice(fd);
  if (device->m_formats.empty()) return nullptr;
  return device;
}

void V4l2CaptureDevice::queryControls(int fd) {
  m_hasContinuousFocus = controlExists(m_io, fd, V4L2_CID_FOCUS_AUTO, nullptr);
  m_hasFocusStart = controlExists(m_io, fd, V4L2_CID_AUTO_FOCUS_START, nullptr);
  v4l2_queryctrl zoom{};
  // The minimum has to be positive since it is the divisor of the zoom factors: a range of 100 to
  // 400 gives a maximum of 4.0. Without a usable range the factor stays 1.0.
  if (controlExists(m_io, fd, V4L2_CID_ZOOM_ABSOLUTE, &zoom) && zoom.maximum > zoom.minimum &&
      zoom.minimum > 0) {
    m_hasZoom = true;
    m_zoomMin = zoom.minimum;
    m_zoomMax = zoom.maximum;
    m_zoomValue = zoom.default_value;
  }
  const float maxZoom = m_hasZoom ? static_cast<float>(m_zoomMax) / static_cast<float>(m_zoomMin) : 1.0f;
  for (auto& format : m_formats) format.videoMaxZoomFactor = maxZoom;
}

int V4l2CaptureDevice::activeFormatIndex() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_activeFormat;
}

// Drops the stored frame duration, as it belonged to the previous choice; callers therefore set
// durations after the format. A running stream is not touched: the choice is read at the next
// startStreaming.
bool V4l2CaptureDevice::setActiveFormat(int index) {
  if (index < 0 || index >= static_cast<int>(m_formats.size())) return false;
  std::lock_guard<std::mutex> hold(m_lock);
  m_activeFormat = index;
  m_frameDuration = {};
  return true;
}

void V4l2CaptureDevice::setActiveVideoMinFrameDuration(CaptureTime duration) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_frameDuration = duration;
}

void V4l2CaptureDevice::setActiveVideoMaxFrameDuration(CaptureTime duration) {
  // V4L2 has one frame interval: the shortest duration asked for wins.
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_frameDuration.timescale == 0) m_frameDuration = duration;
}

// The open descriptor itself is the configuration lock; m_lock is held just for this call. A
// second attempt before unlockForConfiguration returns false instead of waiting, also from the
// same thread.
bool V4l2CaptureDevice::lockForConfiguration() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_configFd >= 0) return false;
  const int fd = m_io.openDevice(m_path);
  if (fd < 0) return false;
  m_configFd = fd;
  return true;
}

void V4l2CaptureDevice::unlockForConfiguration() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_configFd >= 0) m_io.closeDevice(m_configFd);
  m_configFd = -1;
}

bool V4l2CaptureDevice::isFocusModeSupported(FocusMode mode) const {
  switch (mode) {
    case FocusMode::ContinuousAutoFocus:
      return m_hasContinuousFocus;
    case FocusMode::AutoFocus:
      return m_hasFocusStart;
    case FocusMode::Locked:
      return true;
  }
  return false;
}

void V4l2CaptureDevice::setControlLocked(uint32_t id, int32_t value) {
  if (m_configFd < 0) return;
  v4l2_control control{};
  control.id = id;
  control.value = value;
  m_io.ioctl(m_configFd, VIDIOC_S_CTRL, &control);
}

void V4l2CaptureDevice::setFocusMode(FocusMode mode) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (mode == FocusMode::ContinuousAutoFocus && m_hasContinuousFocus) {
    setControlLocked(V4L2_CID_FOCUS_AUTO, 1);
  } else if (mode == FocusMode::AutoFocus && m_hasFocusStart) {
    // Continuous focus goes off first, because V4L2 leaves the effect of the start control
    // undefined while automatic focus is on.
    if (m_hasContinuousFocus) setControlLocked(V4L2_CID_FOCUS_AUTO, 0);
    setControlLocked(V4L2_CID_AUTO_FOCUS_START, 1);
  } else if (mode == FocusMode::Locked && m_hasContinuousFocus) {
    setControlLocked(V4L2_CID_FOCUS_AUTO, 0);
  }
}

float V4l2CaptureDevice::videoZoomFactor() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_hasZoom ? static_cast<float>(m_zoomValue) / static_cast<float>(m_zoomMin) : 1.0f;
}

void V4l2CaptureDevice::setVideoZoomFactor(float factor) {
  // Written as a negated comparison so that NaN is rejected along with factors below 1.
  if (!m_hasZoom || !(factor >= 1.0f)) return;
  // The factor is scaled by the control's minimum and capped at its maximum: with a range of 100
  // to 400, 2.5 becomes 250 and 9 becomes 400. Capping before the rounding keeps the result within
  // int32_t.
  const double wanted = std::min(static_cast<double>(factor) * m_zoomMin, static_cast<double>(m_zoomMax));
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_configFd < 0) return;
  m_zoomValue = static_cast<int32_t>(std::lround(wanted));
  setControlLocked(V4L2_CID_ZOOM_ABSOLUTE, m_zoomValue);
}

bool V4l2CaptureDevice::supportsPreset(SessionPreset preset) const {
  if (preset == nullptr) return false;
  return std::any_of(m_formats.begin(), m_formats.end(), [&](const CaptureFormat& f) {
    return f.width == preset->width && f.height == preset->height;
  });
}

int V4l2CaptureDevice::streamFormatFor(int width, int height) const {
  const auto sized = [&](size_t i) { return m_formats[i].width == width && m_formats[i].height == height; };
  if (m_activeFormat >= 0 && m_activeFormat < static_cast<int>(m_formats.size()) &&
      sized(static_cast<size_t>(m_activeFormat))) {
    return m_activeFormat;
  }
  // The layout is the outer loop, so the preference beats the device's listing order: a YUYV entry
  // listed before an NV12 one of the same size still loses. The caller holds m_lock, which guards
  // m_activeFormat.
  for (uint32_t wanted : {PIXEL_FORMAT_420V, PIXEL_FORMAT_YUVS, PIXEL_FORMAT_Y420}) {
    for (size_t i = 0; i < m_formats.size(); ++i) {
      if (sized(i) && m_formats[i].mediaSubtype == wanted) return static_cast<int>(i);
    }
  }
  return -1;
}

bool V4l2CaptureDevice::startStreaming(SessionPreset preset, CaptureFrameSink& sink) {
  if (preset == nullptr) return false;
  // Called before m_lock is taken, since it locks too. It also joins a thread that ended by itself
  // after an error; assigning to a still joinable m_thread below would terminate the program.
  stopStreaming();
  std::lock_guard<std::mutex> hold(m_lock);
  const int index = streamFormatFor(preset->width, preset->height);
  if (index < 0) return false;
  const uint32_t pixelFormat = m_v4l2Formats[static_cast<size_t>(index)];
  const int fd = m_io.openDevice(m_path);
  if (fd < 0) {
    logLine("%s cannot be opened: %s", m_path.c_str(), std::strerror(-fd));
    return false;
  }
  m_streamFd = fd;

  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<uint32_t>(preset->width);
  format.fmt.pix.height = static_cast<uint32_t>(preset->height);
  format.fmt.pix.pixelformat = pixelFormat;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  const int bytesPerPixel = pixelFormat == V4L2_PIX_FMT_YUYV ? 2 : 1;
  // VIDIOC_S_FMT may succeed with a different size or layout than asked for and writes what it
  // chose back into the struct, so the reply is compared field by field.
  if (m_io.ioctl(fd, VIDIOC_S_FMT, &format) != 0 ||
      format.fmt.pix.width != static_cast<uint32_t>(preset->width) ||
      format.fmt.pix.height != static_cast<uint32_t>(preset->height) ||
      format.fmt.pix.pixelformat != pixelFormat) {
    logLine("%s refuses %s", m_path.c_str(), preset->name);
    releaseStreamLocked();
    return false;
  }
  m_streamFormat = pixelFormat;
  m_width = preset->width;
  m_height = preset->height;
  // A driver may pad its lines, so its stride is used, but not less than one packed line. At
  // 1280x720 unpadded, YUYV needs 2560 * 720 = 1843200 bytes, and the 4:2:0 layouts need 921600 *
  // 3 / 2 = 1382400.
  m_bytesPerLine = std::max(static_cast<int>(format.fmt.pix.bytesperline), m_width * bytesPerPixel);
  const size_t lumaBytes = static_cast<size_t>(m_bytesPerLine) * m_height;
  const size_t needed = pixelFormat == V4L2_PIX_FMT_YUYV ? lumaBytes : lumaBytes * 3 / 2;

  if (index == m_activeFormat && m_frameDuration.timescale > 0 && m_frameDuration.value > 0) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe.numerator = static_cast<uint32_t>(m_frameDuration.value);
    parameters.parm.capture.timeperframe.denominator = static_cast<uint32_t>(m_frameDuration.timescale);
    m_io.ioctl(fd, VIDIOC_S_PARM, &parameters);  // a driver may keep its own rate
  }

  v4l2_requestbuffers request{};
  request.count = STREAM_BUFFERS;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (m_io.ioctl(fd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
    logLine("%s has no streaming buffers", m_path.c_str());
    releaseStreamLocked();
    return false;
  }
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (m_io.ioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0 || buffer.length < needed) {
      logLine("%s: streaming buffer %u is unusable", m_path.c_str(), i);
      releaseStreamLocked();
      return false;
    }
    void* address = m_io.mapBuffer(fd, buffer.length, buffer.m.offset);
    if (address == nullptr) {
      logLine("%s: streaming buffer %u cannot be mapped", m_path.c_str(), i);
      releaseStreamLocked();
      return false;
    }
    m_buffers.push_back({address, buffer.length});
    if (m_io.ioctl(fd, VIDIOC_QBUF, &buffer) != 0) {
      releaseStreamLocked();
      return false;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (m_io.ioctl(fd, VIDIOC_STREAMON, &type) != 0) {
    logLine("%s does not start streaming", m_path.c_str());
    releaseStreamLocked();
    return false;
  }
  // stopStreaming above left m_stop set, so it is cleared before the thread can read it.
  // m_streaming is raised before the thread exists, or it could overwrite the false that run
  // stores on an early exit. The sink is captured by reference and must outlive the stream.
  m_stop.store(false);
  m_streaming.store(true);
  m_thread = std::thread([this, &sink] { run(sink); });
  return true;
}

void V4l2CaptureDevice::run(CaptureFrameSink& sink) {
  PixelBufferPool pool;
  const size_t lumaBytes = static_cast<size_t>(m_bytesPerLine) * m_height;
  while (!m_stop.load()) {
    const int ready = m_io.waitReadable(m_streamFd, FRAME_WAIT_MS);
    // Timeout or interrupted wait: the loop goes back to m_stop, so a stop request is noticed
    // within about one FRAME_WAIT_MS when no frames arrive.
    if (ready == 0) continue;
    if (ready < 0) {
      logLine("%s stopped delivering frames", m_path.c_str());
      break;
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    const int rc = m_io.ioctl(m_streamFd, VIDIOC_DQBUF, &buffer);
    if (rc == -EAGAIN) continue;
    if (rc != 0 || buffer.index >= m_buffers.size()) {
      logLine("%s stopped delivering frames", m_path.c_str());
      break;
    }
    const auto* src = static_cast<const uint8_t*>(m_buffers[buffer.index].address);
    // A buffer flagged as corrupt or filled short would give a damaged picture. It is requeued
    // without reaching the sink, as the driver would otherwise run out of buffers to fill.
    const bool complete = (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0 &&
                          buffer.bytesused >= (m_streamFormat == V4L2_PIX_FMT_YUYV ? lumaBytes : lumaBytes * 3 / 2);
    if (complete) {
      std::shared_ptr<PixelBuffer> out = pool.take(m_width, m_height);
      uint8_t* luma = out->baseAddressOfPlane(0);
      uint8_t* chroma = out->baseAddressOfPlane(1);
      if (m_streamFormat == V4L2_PIX_FMT_YUYV) {
        yuyvToNv12(src, m_bytesPerLine, m_width, m_height, luma, m_width, chroma, m_width);
      } else if (m_streamFormat == V4L2_PIX_FMT_YUV420) {
        // YU12 keeps U and V in separate planes after the luma, each with half the stride and half
        // the lines. At 640x480 unpadded, U starts at 307200 and V at 307200 + 76800 = 384000.
        const uint8_t* u = src + lumaBytes;
        const uint8_t* v = u + lumaBytes / 4;
        yu12ToNv12(src, m_bytesPerLine, u, v, m_bytesPerLine / 2, m_width, m_height, luma, m_width,
                   chroma, m_width);
      } else {
        copyNv12(src, m_bytesPerLine, src + lumaBytes, m_bytesPerLine, m_width, m_height, luma,
                 m_width, chroma, m_width);
      }
      SampleBuffer sample;
      sample.imageBuffer = std::move(out);
      sample.presentationTimeStamp = {
          static_cast<int64_t>(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec, 1000000};
      // The driver's buffer goes back before the hand-over: the frame is ours now.
      m_io.ioctl(m_streamFd, VIDIOC_QBUF, &buffer);
      sink.offerFrame(sample);
    } else {
      m_io.ioctl(m_streamFd, VIDIOC_QBUF, &buffer);
    }
  }
  m_streaming.store(false);
}

void V4l2CaptureDevice::stopStreaming() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stop.store(true);
    finished = std::move(m_thread);
  }
  // Joined without m_lock: a sink that calls a locking method of this device during offerFrame
  // would otherwise block the thread being waited for. The sink must not call stopStreaming, as
  // the thread would then join itself.
  if (finished.joinable()) finished.join();
  std::lock_guard<std::mutex> hold(m_lock);
  releaseStreamLocked();
  m_streaming.store(false);
}

// Expects m_lock held and no running capture thread. It also undoes a half-finished start, and a
// repeated call returns at once because m_streamFd is -1 by then. Buffers are unmapped before the
// request for zero buffers, since a driver may refuse to free them while mappings exist.
void V4l2CaptureDevice::releaseStreamLocked() {
  if (m_streamFd < 0) return;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  m_io.ioctl(m_streamFd, VIDIOC_STREAMOFF, &type);
  for (auto& buffer : m_buffers) m_io.unmapBuffer(buffer.address, buffer.length);
  m_buffers.clear();
  v4l2_requestbuffers none{};
  none.count = 0;
  none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  none.memory = V4L2_MEMORY_MMAP;
  m_io.ioctl(m_streamFd, VIDIOC_REQBUFS, &none);
  m_io.closeDevice(m_streamFd);
  m_streamFd = -1;
}

}  // namespace orvexAR::capture
