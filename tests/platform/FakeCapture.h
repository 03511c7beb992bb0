#pragma once
// A fake capture graph for the camera-controller tests: a device with chosen
// formats, usable presets and focus support that records what is set on it
// and streams frames made by the test; a capture system with chosen devices
// and an authorisation that answers at once, late or never; a camera device
// that records every frame handed to it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ios/capture/CaptureSystem.h"
#include "runtime/CameraDeviceImpl.h"
#include "tests/runtime/CameraDeviceTestSink.h"

namespace orvexAR::test {

class FakeCaptureDevice : public capture::CaptureDevice {
 public:
  std::vector<capture::CaptureFormat> formatList;
  /// Preset sizes the device can capture (width * 10000 + height).
  std::set<int> usableSizes{352 * 10000 + 288, 640 * 10000 + 480, 1280 * 10000 + 720,
                            1920 * 10000 + 1080, 3840 * 10000 + 2160};
  bool lockable = true;
  bool continuousFocus = true;
  bool oneShotFocus = true;
  bool torch = false;
  /// Frames to stream: each call makes the next sample (null: stop); called
  /// on the streaming thread with the frame number.
  std::function<capture::SampleBuffer(int)> makeFrame;

  std::atomic<int> active{0};
  std::vector<int> activated;
  capture::CaptureTime minDuration, maxDuration;
  std::vector<capture::FocusMode> focusSet;
  std::vector<float> zoomSet;
  std::vector<capture::TorchMode> torchSet;
  std::atomic<int> locks{0};
  std::atomic<int> unlocks{0};
  std::atomic<int> streamStarts{0};
  capture::SessionPreset streamedPreset = nullptr;

  ~FakeCaptureDevice() override { stopStreaming(); }

  static int key(int w, int h) { return w * 10000 + h; }

  std::string localizedName() const override { return "fake camera"; }
  std::vector<capture::CaptureFormat> formats() const override { return formatList; }
  int activeFormatIndex() const override { return active.load(); }
  bool setActiveFormat(int index) override {
    activated.push_back(index);
    active.store(index);
    return true;
  }
  void setActiveVideoMinFrameDuration(capture::CaptureTime d) override { minDuration = d; }
  void setActiveVideoMaxFrameDuration(capture::CaptureTime d) override { maxDuration = d; }
  bool lockForConfiguration() override {
    if (lockable) locks.fetch_add(1);
    return lockable;
  }
  void unlockForConfiguration() override { unlocks.fetch_add(1); }
  bool isFocusModeSupported(capture::FocusMode mode) const override {
    return mode == capture::FocusMode::ContinuousAutoFocus ? continuousFocus
           : mode == capture::FocusMode::AutoFocus         ? oneShotFocus
                                                           : true;
  }
  void setFocusMode(capture::FocusMode mode) override { focusSet.push_back(mode); }
  float videoZoomFactor() const override { return zoomSet.empty() ? 1.0f : zoomSet.back(); }
  void setVideoZoomFactor(float f) override { zoomSet.push_back(f); }
  bool hasTorch() const override { return torch; }
  bool isTorchModeSupported(capture::TorchMode) const override { return torch; }
  void setTorchMode(capture::TorchMode mode) override { torchSet.push_back(mode); }
  bool supportsPreset(capture::SessionPreset preset) const override {
    return preset != nullptr && usableSizes.count(key(preset->width, preset->height)) > 0;
  }
  bool startStreaming(capture::SessionPreset preset, capture::CaptureFrameSink& sink) override {
    stopStreaming();
    streamStarts.fetch_add(1);
    streamedPreset = preset;
    m_stop.store(false);
    m_streaming.store(true);
    m_thread = std::thread([this, &sink] {
      for (int i = 0; !m_stop.load() && makeFrame; ++i) {
        capture::SampleBuffer sample = makeFrame(i);
        if (!sample.imageBuffer) break;
        sink.offerFrame(sample);
      }
      m_streaming.store(false);
    });
    return true;
  }
  void stopStreaming() override {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    m_streaming.store(false);
  }
  bool isStreaming() const override { return m_streaming.load(); }

 private:
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_streaming{false};
};

/// The answer to an access request.
enum class AccessAnswer { AT_ONCE, LATE, NEVER };

class FakeCaptureSystem : public capture::CaptureSystem {
 public:
  std::vector<std::shared_ptr<capture::CaptureDevice>> deviceList;
  std::atomic<capture::AuthorizationStatus> status{capture::AuthorizationStatus::Authorized};
  /// What the user answers when asked, and the status after the answer.
  AccessAnswer answer = AccessAnswer::AT_ONCE;
  std::chrono::milliseconds lateBy{50};
  capture::AuthorizationStatus afterAnswer = capture::AuthorizationStatus::Authorized;
  std::atomic<int> requests{0};

  ~FakeCaptureSystem() override {
    if (m_answerer.joinable()) m_answerer.join();
  }

  std::vector<std::shared_ptr<capture::CaptureDevice>> devices() override { return deviceList; }
  capture::AuthorizationStatus authorizationStatus() override { return status.load(); }
  void requestAccess(std::function<void(bool)> answered) override {
    requests.fetch_add(1);
    if (answer == AccessAnswer::NEVER) return;
    if (answer == AccessAnswer::AT_ONCE) {
      status.store(afterAnswer);
      answered(true);
      return;
    }
    if (m_answerer.joinable()) m_answerer.join();
    m_answerer = std::thread([this, answered] {
      std::this_thread::sleep_for(lateBy);
      status.store(afterAnswer);
      answered(true);
    });
  }

 private:
  std::thread m_answerer;
};

/// One frame as the camera device received it.
struct ReceivedFrame {
  std::vector<unsigned char> bytes;
  int length = 0;
  int width = 0;
  int height = 0;
  ColorFormat format{};
  unsigned long long timestamp = 0;
};

/// Records the frames handed to it instead of caching them.
class RecordingCamera : public CameraDeviceImpl {
 public:
  RecordingCamera() : CameraDeviceImpl(m_sink) {}
  void setNewCameraFrameAndTimestamp(const unsigned char* pixels, int length, int width,
                                     int height, ColorFormat format,
                                     unsigned long long timestamp) override {
    ReceivedFrame frame;
    frame.bytes.assign(pixels, pixels + length);
    frame.length = length;
    frame.width = width;
    frame.height = height;
    frame.format = format;
    frame.timestamp = timestamp;
    if (onFrame) onFrame(frame);
    std::lock_guard<std::mutex> hold(m_lock);
    m_frames.push_back(std::move(frame));
    m_arrived.notify_all();
  }
  std::vector<ReceivedFrame> frames() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_frames;
  }
  /// Waits until `count` frames have arrived; false after `timeout`.
  bool waitForFrames(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_arrived.wait_for(hold, timeout, [&] { return m_frames.size() >= count; });
  }
  /// Called on the delivering thread before the frame is recorded.
  std::function<void(const ReceivedFrame&)> onFrame;

 private:
  RecordingSink m_sink{false};
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<ReceivedFrame> m_frames;
};

/// A sample of an NV12 picture of width x height with the given row
/// strides: luma = `y`, chroma pairs = (`u`, `v`), padding bytes 0xEE.
inline capture::SampleBuffer flatSample(int width, int height, int lumaStride, int chromaStride,
                                        uint8_t y, uint8_t u, uint8_t v, int64_t pts) {
  auto buffer = std::make_shared<capture::PixelBuffer>(width, height, lumaStride, chromaStride);
  for (int r = 0; r < height; ++r) {
    uint8_t* row = buffer->baseAddressOfPlane(0) + static_cast<size_t>(r) * lumaStride;
    std::fill(row, row + lumaStride, 0xEE);
    std::fill(row, row + width, y);
  }
  for (int r = 0; r < height / 2; ++r) {
    uint8_t* row = buffer->baseAddressOfPlane(1) + static_cast<size_t>(r) * chromaStride;
    std::fill(row, row + chromaStride, 0xEE);
    for (int x = 0; x < width; x += 2) {
      row[x] = u;
      row[x + 1] = v;
    }
  }
  capture::SampleBuffer sample;
  sample.imageBuffer = buffer;
  sample.presentationTimeStamp = {pts, 600};
  return sample;
}

}  // namespace orvexAR::test
