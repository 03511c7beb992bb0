#pragma once
// A camera of the capture layer: its formats and frame-rate ranges, the
// configuration lock, focus, zoom and torch, and streaming of NV12 frames at
// a session preset's size.
//
// Host back-ends: V4l2CaptureDevice (a /dev/video node) and
// FileCaptureDevice (a video file); tests use fakes.
//
// Threading: configuration calls come from application threads; a device
// serialises them itself. While streaming, the device calls its sink from a
// thread of its own; stopStreaming() returns only after that thread has made
// its last call.

#include <string>
#include <vector>

#include "platform/ios/capture/CaptureTypes.h"
#include "platform/ios/capture/SampleBuffer.h"

namespace orvexAR::capture {

/// Where a streaming device puts its frames (the session's video output).
class CaptureFrameSink {
 public:
  virtual ~CaptureFrameSink() = default;
  /// Offers one frame; false when it was dropped because the previous one
  /// is still being handled.
  virtual bool offerFrame(const SampleBuffer& sample) = 0;
  /// Blocks until a frame offered now would be taken, or the sink is closed.
  /// Devices that produce frames on demand (an unpaced file) call it before
  /// each offer so that none is dropped.
  virtual void waitUntilReady() = 0;
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;

  /// A name for diagnostics (the device node or the file path).
  virtual std::string localizedName() const = 0;
  /// True for a device that captures video (all host devices do).
  virtual bool hasVideo() const { return true; }

  /// The device's formats, in its own order.
  virtual std::vector<CaptureFormat> formats() const = 0;
  /// Index into formats() of the active format.
  virtual int activeFormatIndex() const = 0;
  /// Makes formats()[index] active (the configuration lock held); false for
  /// an index out of range.
  virtual bool setActiveFormat(int index) = 0;
  /// Frame duration limits of the active format (the configuration lock
  /// held).
  virtual void setActiveVideoMinFrameDuration(CaptureTime duration) = 0;
  virtual void setActiveVideoMaxFrameDuration(CaptureTime duration) = 0;

  /// Exclusive configuration access; false when the device cannot be
  /// configured now (busy, gone, no permission).
  virtual bool lockForConfiguration() = 0;
  virtual void unlockForConfiguration() = 0;

  virtual bool isFocusModeSupported(FocusMode mode) const = 0;
  virtual void setFocusMode(FocusMode mode) = 0;
  virtual float videoZoomFactor() const = 0;
  virtual void setVideoZoomFactor(float factor) = 0;
  virtual bool hasTorch() const = 0;
  virtual bool isTorchModeSupported(TorchMode mode) const = 0;
  virtual void setTorchMode(TorchMode mode) = 0;

  /// True when frames of the preset's size can be captured.
  virtual bool supportsPreset(SessionPreset preset) const = 0;
  /// Begins delivering frames of the preset's size to `sink` from the
  /// device's own thread; false when the device cannot stream. The sink
  /// must stay valid until stopStreaming() returns.
  virtual bool startStreaming(SessionPreset preset, CaptureFrameSink& sink) = 0;
  /// Ends delivery; when it returns the sink is called no more. Safe to call
  /// when not streaming.
  virtual void stopStreaming() = 0;
  /// True while the device delivers frames; false once a finite source (a
  /// file) has ended or streaming stopped.
  virtual bool isStreaming() const = 0;
};

/// The maximum zoom factor of the active format; 1 without formats.
float activeMaxZoom(const CaptureDevice& device);

}  // namespace orvexAR::capture
