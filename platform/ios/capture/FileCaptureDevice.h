#pragma once
// A video file as a camera: the file's frames, decoded straight to NV12 by
// the media library's reading loop, streamed at a session preset's size.
//
// The device has one format, '420v' at the video's size with the file's
// frame rate; a preset no larger than the video is usable, and its frames
// are the video scaled uniformly and cropped around the centre. Paced, a
// frame is handed on when its time comes on the clock (the first frame at
// once, the others after their pts distance from it); a frame whose
// successor is already due is late and dropped. Unpaced, every frame is
// handed on as soon as the sink can take it. The end of the file ends
// delivery; a restart begins the file again. Timestamps are the frames'
// pts in the stream's time base. No focus, no zoom (maximum 1), no torch.
//
// Threading: configuration calls from any thread (m_lock); frames are
// decoded and offered on the device's own thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ios/capture/CaptureDevice.h"
#include "platform/ios/capture/MonotonicClock.h"

namespace orvexAR::capture {

class FileCaptureDevice final : public CaptureDevice {
 public:
  /// Probes the file; null with `error` set when it is not a usable video.
  /// `clock` (null: the system clock) must outlive the device.
  static std::shared_ptr<FileCaptureDevice> open(const std::string& path, bool paced,
                                                 MonotonicClock* clock, std::string* error);
  ~FileCaptureDevice() override;

  const std::string& path() const { return m_path; }
  int videoWidth() const { return m_width; }
  int videoHeight() const { return m_height; }
  /// Frames handed to the sink and frames skipped as late since the last
  /// start.
  int deliveredFrames() const { return m_delivered.load(); }
  int lateFrames() const { return m_late.load(); }

  std::string localizedName() const override { return m_path; }
  std::vector<CaptureFormat> formats() const override;
  int activeFormatIndex() const override { return 0; }
  bool setActiveFormat(int index) override { return index == 0; }
  void setActiveVideoMinFrameDuration(CaptureTime) override {}
  void setActiveVideoMaxFrameDuration(CaptureTime) override {}
  bool lockForConfiguration() override { return true; }
  void unlockForConfiguration() override {}
  bool isFocusModeSupported(FocusMode mode) const override { return mode == FocusMode::Locked; }
  void setFocusMode(FocusMode) override {}
  float videoZoomFactor() const override { return 1.0f; }
  void setVideoZoomFactor(float) override {}
  bool hasTorch() const override { return false; }
  bool isTorchModeSupported(TorchMode mode) const override { return mode == TorchMode::Off; }
  void setTorchMode(TorchMode) override {}
  bool supportsPreset(SessionPreset preset) const override;
  bool startStreaming(SessionPreset preset, CaptureFrameSink& sink) override;
  void stopStreaming() override;
  bool isStreaming() const override { return m_streaming.load(); }

 private:
  FileCaptureDevice(std::string path, bool paced, MonotonicClock& clock);
  void run(int width, int height, CaptureFrameSink& sink);
  /// Waits until the clock reaches `due`, in slices, unless stopped; false
  /// when stopped.
  bool waitUntil(int64_t due);

  const std::string m_path;
  const bool m_paced;
  MonotonicClock& m_clock;
  int m_width = 0;
  int m_height = 0;
  double m_frameRate = 0;

  /// Serialises startStreaming() and stopStreaming(); guards m_thread.
  std::mutex m_lock;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_streaming{false};
  std::atomic<int> m_delivered{0};
  std::atomic<int> m_late{0};
};

}  // namespace orvexAR::capture
