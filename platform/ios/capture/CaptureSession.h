#pragma once
// The capture graph: a session joins one device input to one video data
// output and runs at a session preset.
//
// CaptureDeviceInput wraps a device. CaptureVideoDataOutput takes the
// device's frames and hands them, one at a time, to its delegate on the
// delegate's serial queue; a frame that arrives while the previous one is
// still with the delegate is dropped (late frames are always discarded
// here).
//
// Threading: configuration and start/stop run on the caller's thread, one
// caller at a time (the camera controller's lock). Frames reach the output
// on the device's thread and the delegate on its queue. stopRunning()
// returns once the device has stopped; frames already queued may still run
// on the delegate's queue.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/ios/capture/CaptureDevice.h"
#include "platform/ios/capture/SerialQueue.h"

namespace orvexAR::capture {

class CaptureVideoDataOutput;

/// Receives the frames of a video data output on its queue.
class CaptureVideoDataOutputDelegate {
 public:
  virtual ~CaptureVideoDataOutputDelegate() = default;
  virtual void captureOutputDidOutputSampleBuffer(CaptureVideoDataOutput& output,
                                                  const SampleBuffer& sample) = 0;
};

class CaptureDeviceInput {
 public:
  /// An input for the device; null with `error` set when there is none.
  static std::shared_ptr<CaptureDeviceInput> deviceInputWithDevice(
      std::shared_ptr<CaptureDevice> device, std::string* error);
  CaptureDevice& device() const { return *m_device; }
  const std::shared_ptr<CaptureDevice>& sharedDevice() const { return m_device; }

 private:
  explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device);
  std::shared_ptr<CaptureDevice> m_device;
};

/// Made through std::make_shared: frames queued for the delegate keep their
/// output alive.
class CaptureVideoDataOutput final : public CaptureFrameSink,
                                     public std::enable_shared_from_this<CaptureVideoDataOutput> {
 public:
  CaptureVideoDataOutput();
  ~CaptureVideoDataOutput() override;

  /// Output pixel format: only PIXEL_FORMAT_420V is produced; false for others.
  bool setVideoPixelFormat(uint32_t format);
  uint32_t videoPixelFormat() const { return m_pixelFormat; }
  void setAlwaysDiscardsLateVideoFrames(bool on) { m_discardsLate = on; }
  bool alwaysDiscardsLateVideoFrames() const { return m_discardsLate; }
  /// The delegate and its queue; neither owned by the output, both must
  /// outlive the running session and the frames queued on it.
  void setSampleBufferDelegate(CaptureVideoDataOutputDelegate* delegate, SerialQueue* queue);

  /// Opens or closes the output for frames (the session does this around
  /// running). Closing wakes waitUntilReady().
  void setOpen(bool open);

  bool offerFrame(const SampleBuffer& sample) override;
  void waitUntilReady() override;

 private:
  uint32_t m_pixelFormat = PIXEL_FORMAT_420V;
  bool m_discardsLate = true;
  CaptureVideoDataOutputDelegate* m_delegate = nullptr;
  SerialQueue* m_queue = nullptr;
  /// Guards m_busy and m_open.
  std::mutex m_lock;
  std::condition_variable m_idle;
  /// A frame is with the delegate or queued for it.
  bool m_busy = false;
  bool m_open = false;
};

class CaptureSession {
 public:
  CaptureSession();
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  void beginConfiguration();
  void commitConfiguration();

  /// True when the session's input can capture the preset (any preset
  /// while there is no input).
  bool canSetSessionPreset(SessionPreset preset) const;
  void setSessionPreset(SessionPreset preset);
  SessionPreset sessionPreset() const { return m_preset; }

  /// One input and one output at most.
  bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
  void addInput(std::shared_ptr<CaptureDeviceInput> input);
  bool canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const;
  void addOutput(std::shared_ptr<CaptureVideoDataOutput> output);
  const std::shared_ptr<CaptureDeviceInput>& input() const { return m_input; }
  const std::shared_ptr<CaptureVideoDataOutput>& output() const { return m_output; }

  /// Starts the device streaming into the output at the preset; false when
  /// the graph is incomplete or the device cannot stream.
  bool startRunning();
  /// Stops the device this session started; no frame is offered to the
  /// output afterwards. Nothing when this session is not running.
  void stopRunning();
  /// True from a successful startRunning() until stopRunning() or the end
  /// of a finite source.
  bool isRunning() const;

 private:
  SessionPreset m_preset;
  std::shared_ptr<CaptureDeviceInput> m_input;
  std::shared_ptr<CaptureVideoDataOutput> m_output;
  bool m_configuring = false;
  std::atomic<bool> m_running{false};
};

}  // namespace orvexAR::capture
