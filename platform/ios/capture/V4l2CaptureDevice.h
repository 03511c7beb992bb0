#pragma once
// A V4L2 camera (/dev/video*) as a capture device.
//
// Formats are the device's (pixel format, frame size) pairs for the layouts
// converted here: NV12 (reported as '420v' and copied), YUYV and YU12
// (converted to NV12); each with the frame-rate ranges the device lists for
// it. A preset is usable when some format has its size. Streaming uses
// memory-mapped buffers; a frame's timestamp is the driver's, in
// microseconds. Focus and zoom are the device's V4L2 controls (continuous:
// automatic focus; one-shot: the auto-focus start control; zoom: the
// absolute zoom control, factor = value / minimum); there is no torch.
//
// Threading: configuration calls from any thread (m_lock); frames are
// dequeued, converted and offered on the device's own thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ios/capture/CaptureDevice.h"
#include "platform/ios/capture/V4l2Io.h"

namespace orvexAR::capture {

class V4l2CaptureDevice final : public CaptureDevice {
 public:
  /// Buffers requested for streaming.
  static constexpr int STREAM_BUFFERS = 4;

  /// Queries the node; null when it is not a streaming video-capture device
  /// or offers none of the layouts above. `openError` receives the negated
  /// errno when the node cannot be opened (0 otherwise).
  static std::shared_ptr<V4l2CaptureDevice> probe(const std::string& path, V4l2Io& io,
                                                  int* openError = nullptr);
  ~V4l2CaptureDevice() override;

  /// V4L2 pixel format of each entry of formats().
  const std::vector<uint32_t>& v4l2PixelFormats() const { return m_v4l2Formats; }

  std::string localizedName() const override { return m_path; }
  std::vector<CaptureFormat> formats() const override { return m_formats; }
  int activeFormatIndex() const override;
  bool setActiveFormat(int index) override;
  void setActiveVideoMinFrameDuration(CaptureTime duration) override;
  void setActiveVideoMaxFrameDuration(CaptureTime duration) override;
  bool lockForConfiguration() override;
  void unlockForConfiguration() override;
  bool isFocusModeSupported(FocusMode mode) const override;
  void setFocusMode(FocusMode mode) override;
  float videoZoomFactor() const override;
  void setVideoZoomFactor(float factor) override;
  bool hasTorch() const override { return false; }
  bool isTorchModeSupported(TorchMode) const override { return false; }
  void setTorchMode(TorchMode) override {}
  bool supportsPreset(SessionPreset preset) const override;
  bool startStreaming(SessionPreset preset, CaptureFrameSink& sink) override;
  void stopStreaming() override;
  bool isStreaming() const override { return m_streaming.load(); }

 private:
  struct MappedBuffer {
    void* address = nullptr;
    size_t length = 0;
  };
  V4l2CaptureDevice(std::string path, V4l2Io& io);
  void queryControls(int fd);
  /// Sets a control on the configuration descriptor; m_lock held.
  void setControlLocked(uint32_t id, int32_t value);
  /// Index of the format to stream at width x height: the active one when
  /// it has that size, else the first NV12, YUYV, YU12 of that size; -1.
  int streamFormatFor(int width, int height) const;
  void run(CaptureFrameSink& sink);
  void releaseStreamLocked();

  const std::string m_path;
  V4l2Io& m_io;
  std::vector<CaptureFormat> m_formats;
  std::vector<uint32_t> m_v4l2Formats;
  bool m_hasContinuousFocus = false;
  bool m_hasFocusStart = false;
  bool m_hasZoom = false;
  int32_t m_zoomMin = 0;
  int32_t m_zoomMax = 0;

  /// Guards every member below.
  mutable std::mutex m_lock;
  int m_activeFormat = 0;
  /// Frame duration asked for the active format; timescale 0 for none.
  CaptureTime m_frameDuration;
  /// Descriptor held between lockForConfiguration and unlock; -1 for none.
  int m_configFd = -1;
  int32_t m_zoomValue = 0;
  /// Streaming state (written under m_lock before the thread starts and after it ends).
  int m_streamFd = -1;
  std::vector<MappedBuffer> m_buffers;
  uint32_t m_streamFormat = 0;
  int m_width = 0;
  int m_height = 0;
  int m_bytesPerLine = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_streaming{false};
};

}  // namespace orvexAR::capture
