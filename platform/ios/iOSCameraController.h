#pragma once
// The capture controller: runs a capture session on one camera and hands
// every captured frame, as NV12 without row padding, to the camera device.
//
// start() checks the camera access, builds a new capture graph (the camera's
// device input, a video data output delivering on the serial queue
// "CameraImgQueue") at the preset nearest the requested size that the camera
// can capture, and runs it; stop() stops the session and then releases the
// frame buffer on "CameraImgQueue", so a frame copy never writes into
// released memory.
//
// Threading: start() and stop() run on the caller's thread, serialised by
// m_lock. Frames arrive on "CameraImgQueue", one at a time; the frame buffer
// is touched only there. The buffer size is atomic for callers outside.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ios/capture/CaptureSession.h"
#include "platform/ios/capture/CaptureSystem.h"

namespace orvexAR {

class CameraDevice;

class iOSCameraController final : public capture::CaptureVideoDataOutputDelegate {
 public:
  /// Results of start() and requestCameraPermission().
  static constexpr int CAMERA_STARTED = 0;
  static constexpr int CAMERA_ACCESS_RESTRICTED = 101;
  static constexpr int CAMERA_ACCESS_DENIED = 102;
  static constexpr int CAMERA_SETUP_FAILED = 1000;
  /// Label of the frame-delivery queue.
  static constexpr const char* FRAME_QUEUE_LABEL = "CameraImgQueue";

  /// The controller over the host's capture devices, delivering to
  /// CameraDevice::getInstance(); created on the first call, never destroyed.
  static iOSCameraController* getInstance();

  /// A controller over `system`, delivering frames to `target` (null:
  /// CameraDevice::getInstance()). Both must outlive the controller.
  explicit iOSCameraController(capture::CaptureSystem& system, CameraDevice* target = nullptr);
  /// Stops capture.
  ~iOSCameraController() override;

  /// Starts camera `cameraIndex` (counted among the video devices) at the
  /// preset nearest width x height that it can capture. 0 also when capture
  /// already runs (it keeps its camera and size); 101, 102 from the access
  /// check; 1000, with a diagnostic, when the graph cannot be built or run.
  int start(int cameraIndex, int width, int height);
  /// 0 authorised, 101 restricted, 102 denied. An undetermined status asks
  /// the user and waits for the answer at most the permission timeout
  /// (102 with a diagnostic when it passes).
  int requestCameraPermission();
  /// Stops the running session, then releases the frame buffer on the frame
  /// queue. Nothing to stop is fine.
  void stop();

  /// Size of the last delivered frame; 0 after start() until a frame.
  int getCameraWidth() const { return m_bufferWidth.load(); }
  int getCameraHeight() const { return m_bufferHeight.load(); }
  /// 0: nothing sets them.
  int getBitsPerPixel() const { return 0; }
  int getPixelFormat() const { return 0; }

  /// (w1 - w2)^2 + (h1 - h2)^2.
  static int CalcSquareDiff(int w1, int h1, int w2, int h2);
  /// The preset of the table row nearest width x height (ties: the smaller).
  static capture::SessionPreset FindSimilarSize(int width, int height);
  /// Table index 0 to 4 of a preset, -1 for any other.
  static int sessionPresetToInt(capture::SessionPreset preset);
  /// The preset of table row 0 to 4; null for any other index.
  static capture::SessionPreset sessionPresetToString(int index);
  /// `preset` when the session can use it, else the next smaller row the
  /// session can use; null when none down to 352 x 288 can be used.
  static capture::SessionPreset checkSessionPreset(const capture::CaptureSession& session,
                                                   capture::SessionPreset preset);

  /// Adds the input of video device `index` to the session being built,
  /// after selecting its last 60 fps '420v' format and its focus mode. False
  /// when there is no such device, it cannot be locked or its input cannot
  /// be added. Called by start() under m_lock.
  bool addVideoInput(int index);
  /// Adds a video data output delivering '420v' frames on a new serial
  /// queue "CameraImgQueue", discarding late frames. Called by start().
  bool addVideoDataOutput();

  /// Frame delivery, on "CameraImgQueue".
  void captureOutputDidOutputSampleBuffer(capture::CaptureVideoDataOutput& output,
                                          const capture::SampleBuffer& sample) override;

  /// The devices and authorisation this controller uses.
  capture::CaptureSystem& captureSystem() const { return m_system; }
  /// The longest wait for the answer to the access request (tests shorten it).
  void setPermissionTimeout(std::chrono::milliseconds timeout) { m_permissionTimeout = timeout; }

 private:
  /// Stops and drops the graph; m_lock held.
  void discardSessionLocked();

  capture::CaptureSystem& m_system;
  CameraDevice* const m_target;
  std::atomic<std::chrono::milliseconds> m_permissionTimeout;

  /// Serialises start() and stop(); guards m_captureSession and m_frameQueue.
  std::mutex m_lock;
  std::unique_ptr<capture::CaptureSession> m_captureSession;
  /// The queue of the current graph's output; replaced with the graph.
  std::unique_ptr<capture::SerialQueue> m_frameQueue;

  /// The frame buffer: luma plane then interleaved chroma, no row padding.
  /// Touched only on m_frameQueue (also its release by stop()).
  std::vector<unsigned char> m_baseAddressData;
  /// Size of the last delivered frame. Written on the frame queue and by
  /// start() while no capture runs.
  std::atomic<int> m_bufferWidth{0};
  std::atomic<int> m_bufferHeight{0};
};

}  // namespace orvexAR
