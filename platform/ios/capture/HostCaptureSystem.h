#pragma once
// The capture devices of this host: the V4L2 cameras found under
// /dev/video* (probed once, on first use), followed by the video files added
// with addVideoFile().
//
// Authorisation comes from the device nodes: when every node refuses to
// open with EACCES or EPERM the camera access is denied; otherwise (also
// without any node) it is authorised. The host never asks the user, so the
// status is never undetermined and never restricted.
//
// Threading: every call may come from any thread; m_lock guards the device
// list.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ios/capture/CaptureSystem.h"
#include "platform/ios/capture/FileCaptureDevice.h"
#include "platform/ios/capture/V4l2Io.h"

namespace orvexAR::capture {

class HostCaptureSystem final : public CaptureSystem {
 public:
  /// The process-wide system over the kernel's V4L2 calls; never destroyed.
  static HostCaptureSystem& instance();

  /// A system over `io` (tests use recorded answers); must outlive it.
  explicit HostCaptureSystem(V4l2Io& io);

  /// Adds a video file as the last device. Paced frames follow the file's
  /// timestamps on `clock` (null: the system clock); unpaced ones come as
  /// fast as they are taken. Null, with `error` set and nothing added, when
  /// the file is not a usable video.
  std::shared_ptr<FileCaptureDevice> addVideoFile(const std::string& path, bool paced = true,
                                                  MonotonicClock* clock = nullptr,
                                                  std::string* error = nullptr);
  /// Removes a device added with addVideoFile().
  void removeVideoFile(const std::shared_ptr<FileCaptureDevice>& device);

  std::vector<std::shared_ptr<CaptureDevice>> devices() override;
  AuthorizationStatus authorizationStatus() override;
  /// Answers at once with the status (there is no one to ask).
  void requestAccess(std::function<void(bool granted)> answered) override;

 private:
  /// Probes the V4L2 nodes when not done yet; m_lock held.
  void probeLocked();

  V4l2Io& m_io;
  /// Guards every member below.
  std::mutex m_lock;
  bool m_probed = false;
  /// Nodes refused with EACCES or EPERM, and nodes that opened.
  int m_refusedNodes = 0;
  int m_openedNodes = 0;
  std::vector<std::shared_ptr<CaptureDevice>> m_cameras;
  std::vector<std::shared_ptr<FileCaptureDevice>> m_files;
};

}  // namespace orvexAR::capture
