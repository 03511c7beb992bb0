/*
 * Turns a requested camera and size into a running capture session and copies the frames that
 * carry pixels into one reused NV12 buffer. start() checks access, discards the old graph, adds
 * input and output, picks a preset and runs the session; a failed step after the access check
 * discards the half-built graph, so a later start() begins from nothing. The frame callback shares
 * the buffer with stop() and discardSessionLocked() without a lock, because both release it
 * through a sync on the frame queue. m_lock covers the session and queue pointers.
 */
#include "platform/ios/iOSCameraController.h"

#include <orvexAR/CameraDevice.h>

#include <condition_variable>
#include <cstring>
#include <string>

#include "foundation/Configuration.h"
#include "foundation/util/Log.h"
#include "platform/ios/capture/HostCaptureSystem.h"

namespace orvexAR {

using namespace capture;

namespace {

/// The capture sizes, one row per session preset.
const SessionPreset CAMERA_RESOLUTION[] = {SESSION_PRESET_352x288, SESSION_PRESET_640x480,
                                           SESSION_PRESET_1280x720, SESSION_PRESET_1920x1080,
                                           SESSION_PRESET_3840x2160};
// Must equal the number of entries above, since the table loops run on it. The entries stay in
// ascending size: checkSessionPreset() falls back to a smaller size by lowering the index.
constexpr int CAMERA_RESOLUTION_ROWS = 5;

/// Frame rate the capture asks for where the camera offers it.
constexpr double CAPTURE_FRAME_RATE = 60.0;

/// A one-shot signal that outlives whoever stopped waiting for it.
struct AccessAnswer {
  std::mutex lock;
  std::condition_variable wake;
  // Set and read under lock. It makes an answer that comes before the wait begins count, where the
  // notification alone would be lost.
  bool answered = false;
};

}  // namespace

iOSCameraController* iOSCameraController::getInstance() {
  // Never destroyed: the frame queue may still deliver while the process exits.
  static iOSCameraController* const instance = new iOSCameraController(HostCaptureSystem::instance());
  return instance;
}

iOSCameraController::iOSCameraController(CaptureSystem& system, CameraDevice* target)
    : m_system(system),
      m_target(target),
      m_permissionTimeout(std::chrono::milliseconds(Configuration::Global::CAMERA_ACCESS_WAIT_MS)) {}

// Members are destroyed in reverse order, so the frame buffer and the queue go before the session;
// capture has to be stopped first, or a frame could still reach them.
iOSCameraController::~iOSCameraController() { stop(); }

// No square root, as only the order of the distances matters. The sum has to fit an int, which
// holds while neither difference exceeds 32767.
int iOSCameraController::CalcSquareDiff(int w1, int h1, int w2, int h2) {
  return (w1 - w2) * (w1 - w2) + (h1 - h2) * (h1 - h2);
}

SessionPreset iOSCameraController::FindSimilarSize(int width, int height) {
  int best = CalcSquareDiff(CAMERA_RESOLUTION[0]->width, CAMERA_RESOLUTION[0]->height, width, height);
  int bestIndex = 0;
  for (int i = 0; i < CAMERA_RESOLUTION_ROWS; ++i) {
    const int d = CalcSquareDiff(CAMERA_RESOLUTION[i]->width, CAMERA_RESOLUTION[i]->height, width,
                                 height);
    // Strictly less, so a tie keeps the lower row. For 800 x 600 the first three rows give 298048,
    // 40000 and 244800 and the others more, so 640 x 480 wins.
    if (d < best) {
      best = d;
      bestIndex = i;
    }
  }
  return CAMERA_RESOLUTION[bestIndex];
}

int iOSCameraController::sessionPresetToInt(SessionPreset preset) {
  for (int i = 0; i < CAMERA_RESOLUTION_ROWS; ++i) {
    if (preset == CAMERA_RESOLUTION[i]) return i;
  }
  return -1;
}

SessionPreset iOSCameraController::sessionPresetToString(int index) {
  if (index < 0 || index >= CAMERA_RESOLUTION_ROWS) return nullptr;
  return CAMERA_RESOLUTION[index];
}

// A preset outside the table has index -1, so the loop is skipped and the result is null.
SessionPreset iOSCameraController::checkSessionPreset(const CaptureSession& session,
                                                      SessionPreset preset) {
  // Steps down the table until the session accepts a preset.
  for (int i = sessionPresetToInt(preset); i >= 0; --i) {
    if (session.canSetSessionPreset(CAMERA_RESOLUTION[i])) return CAMERA_RESOLUTION[i];
  }
  return nullptr;
}

int iOSCameraController::requestCameraPermission() {
  bool asked = false;
  for (;;) {
    switch (m_system.authorizationStatus()) {
      case AuthorizationStatus::Denied:
        return CAMERA_ACCESS_DENIED;
      case AuthorizationStatus::Restricted:
        return CAMERA_ACCESS_RESTRICTED;
      case AuthorizationStatus::Authorized:
        return CAMERA_STARTED;
      case AuthorizationStatus::NotDetermined:
        break;
    }
    if (asked) {
      // Answered, yet still undetermined: asking again could go on forever.
      logLine("Camera access is still undetermined after the request was answered");
      return CAMERA_ACCESS_DENIED;
    }
    asked = true;
    auto answer = std::make_shared<AccessAnswer>();
    // The callback's own verdict is ignored; the next round reads the status again. The shared
    // pointer is captured by value, so an answer arriving after the timeout still finds its mutex
    // and flag alive.
    m_system.requestAccess([answer](bool) {
      std::lock_guard<std::mutex> hold(answer->lock);
      answer->answered = true;
      answer->wake.notify_all();
    });
    const std::chrono::milliseconds timeout = m_permissionTimeout.load();
    std::unique_lock<std::mutex> hold(answer->lock);
    if (!answer->wake.wait_for(hold, timeout, [&] { return answer->answered; })) {
      logLine("Camera access request not answered within %lld ms",
              static_cast<long long>(timeout.count()));
      return CAMERA_ACCESS_DENIED;
    }
  }
}

int iOSCameraController::start(int cameraIndex, int width, int height) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_captureSession && m_captureSession->isRunning()) return CAMERA_STARTED;
  const int permission = requestCameraPermission();
  if (permission != CAMERA_STARTED) return permission;

  // Comes before the sizes are zeroed: once the old session is stopped and its queue drained, no
  // late frame can write its size over the zeros.
  discardSessionLocked();
  m_bufferWidth.store(0);
  m_bufferHeight.store(0);
  m_captureSession = std::make_unique<CaptureSession>();
  m_captureSession->beginConfiguration();
  if (!addVideoInput(cameraIndex)) {
    logLine("AVCaptureDeviceInput Error");
    discardSessionLocked();
    return CAMERA_SETUP_FAILED;
  }
  if (!addVideoDataOutput()) {
    logLine("AVCaptureVideoDataOutput Error");
    discardSessionLocked();
    return CAMERA_SETUP_FAILED;
  }
  // Needs the input in place: the new session knows the camera only through it, and the diagnostic
  // below reads the device name from it.
  const SessionPreset preset = checkSessionPreset(*m_captureSession, FindSimilarSize(width, height));
  if (preset == nullptr) {
    logLine("No capture size from %s down to %s is usable on %s",
            FindSimilarSize(width, height)->name, CAMERA_RESOLUTION[0]->name,
            m_captureSession->input()->device().localizedName().c_str());
    discardSessionLocked();
    return CAMERA_SETUP_FAILED;
  }
  m_captureSession->setSessionPreset(preset);
  m_captureSession->commitConfiguration();
  if (!m_captureSession->startRunning()) {
    logLine("Capture could not start on %s",
            m_captureSession->input()->device().localizedName().c_str());
    discardSessionLocked();
    return CAMERA_SETUP_FAILED;
  }
  return CAMERA_STARTED;
}

bool iOSCameraController::addVideoInput(int index) {
  std::shared_ptr<CaptureDevice> device;
  int count = 0;
  for (auto& candidate : m_system.devices()) {
    if (!candidate || !candidate->hasVideo()) continue;
    // Only video devices advance the count: with a microphone, camera A and camera B listed, index
    // 1 gives camera B. A negative index matches nothing and leaves device null.
    if (count++ == index) {
      device = candidate;
      break;
    }
  }
  // A successful lock is held until unlockForConfiguration() below, so a return added in between
  // would have to unlock first.
  if (!device || !device->lockForConfiguration()) return false;

  const std::vector<CaptureFormat> formats = device->formats();
  for (size_t i = 0; i < formats.size(); ++i) {
    const CaptureFormat& format = formats[i];
    if (format.frameRateRanges.empty()) continue;
    // Only the first rate range is looked at. Comparing as float lets 60.000001 pass as 60, while
    // 59.94 does not.
    if (static_cast<float>(format.frameRateRanges.front().maxFrameRate) ==
            static_cast<float>(CAPTURE_FRAME_RATE) &&
        format.mediaSubtype == PIXEL_FORMAT_420V) {
      // There is no break, so a later match replaces an earlier one; with no match the device
      // keeps its format and frame durations.
      device->setActiveFormat(static_cast<int>(i));
      const CaptureTime frameDuration{1, static_cast<int32_t>(CAPTURE_FRAME_RATE)};
      device->setActiveVideoMinFrameDuration(frameDuration);
      device->setActiveVideoMaxFrameDuration(frameDuration);
    }
  }
  if (device->isFocusModeSupported(FocusMode::ContinuousAutoFocus)) {
    logLine("AVCaptureFocusModeContinuousAutoFocus support");
    device->setFocusMode(FocusMode::ContinuousAutoFocus);
  } else if (device->isFocusModeSupported(FocusMode::AutoFocus)) {
    logLine("AVCaptureFocusModeAutoFocus support");
    device->setFocusMode(FocusMode::AutoFocus);
  } else {
    logLine("AVCaptureFocusModeContinuousAutoFocus And AVCaptureFocusModeAutoFocus not support");
  }
  device->unlockForConfiguration();

  std::string error;
  std::shared_ptr<CaptureDeviceInput> input = CaptureDeviceInput::deviceInputWithDevice(device, &error);
  if (!input || !m_captureSession->canAddInput(input)) return false;
  m_captureSession->addInput(input);
  return true;
}

bool iOSCameraController::addVideoDataOutput() {
  auto output = std::make_shared<CaptureVideoDataOutput>();
  output->setAlwaysDiscardsLateVideoFrames(true);
  output->setVideoPixelFormat(PIXEL_FORMAT_420V);
  // The previous graph is gone (discardSessionLocked), so its queue has
  // finished every frame and can go too.
  m_frameQueue = std::make_unique<SerialQueue>(FRAME_QUEUE_LABEL);
  // The output gets a bare pointer to the queue, so the queue has to outlive the graph;
  // discardSessionLocked() therefore resets it last.
  output->setSampleBufferDelegate(this, m_frameQueue.get());
  if (!m_captureSession->canAddOutput(output)) return false;
  m_captureSession->addOutput(output);
  return true;
}

void iOSCameraController::captureOutputDidOutputSampleBuffer(CaptureVideoDataOutput&,
                                                             const SampleBuffer& sample) {
  const PixelBuffer* pixels = sample.imageBuffer.get();
  if (pixels == nullptr) return;
  const int w = pixels->width();
  const int h = pixels->height();
  m_bufferWidth.store(w);
  m_bufferHeight.store(h);
  const size_t lumaBytes = static_cast<size_t>(w) * h;
  // Full-size luma plus chroma of half the height: 640 x 480 gives 307200 + 153600 = 460800 bytes.
  const size_t length = lumaBytes * 3 / 2;
  if (m_baseAddressData.size() != length) {
    m_baseAddressData.assign(length, 0);
    m_baseAddressData.shrink_to_fit();
  }
  // Plane by plane, row by row at the plane's own stride: no row padding.
  unsigned char* out = m_baseAddressData.data();
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* in = pixels->baseAddressOfPlane(plane);
    const int stride = pixels->bytesPerRowOfPlane(plane);
    const int rows = pixels->heightOfPlane(plane);
    if (stride == w) {
      std::memcpy(out, in, static_cast<size_t>(w) * rows);
    } else {
      // With w 640 and stride 704, each row copies 640 bytes and skips 64 of padding. Chroma rows
      // also hold w bytes, as one Cb/Cr pair covers two pixels across.
      for (int r = 0; r < rows; ++r) {
        std::memcpy(out + static_cast<size_t>(r) * w, in + static_cast<size_t>(r) * stride, w);
      }
    }
    out += static_cast<size_t>(w) * rows;
  }
  CameraDevice* target = m_target != nullptr ? m_target : CameraDevice::getInstance();
  target->setNewCameraFrameAndTimestamp(m_baseAddressData.data(), static_cast<int>(length), w, h,
                                        COLOR_FORMAT_YUV420SP_NV12,
                                        static_cast<unsigned long long>(sample.presentationTimeStamp.value));
}

void iOSCameraController::stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_captureSession) m_captureSession->stopRunning();
  // The session is stopped first, so that no new frame fills the buffer again after its release.
  // Swapping with an empty vector frees the capacity, which clear() would keep.
  if (m_frameQueue) {
    // After the frame in progress, on the queue that writes the buffer.
    m_frameQueue->sync([this] { std::vector<unsigned char>().swap(m_baseAddressData); });
  }
}

void iOSCameraController::discardSessionLocked() {
  if (m_captureSession) m_captureSession->stopRunning();
  m_captureSession.reset();
  if (m_frameQueue) {
    m_frameQueue->sync([this] { std::vector<unsigned char>().swap(m_baseAddressData); });
    m_frameQueue.reset();
  }
}

}  // namespace orvexAR
