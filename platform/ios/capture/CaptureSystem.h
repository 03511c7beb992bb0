#pragma once
// The capture services of a host: the list of capture devices and the
// camera-access authorisation.
//
// Threading: every call may come from any thread; implementations guard
// their device list themselves.

#include <functional>
#include <memory>
#include <vector>

#include "platform/ios/capture/CaptureDevice.h"

namespace orvexAR::capture {

class CaptureSystem {
 public:
  virtual ~CaptureSystem() = default;

  /// Every capture device, in the host's order.
  virtual std::vector<std::shared_ptr<CaptureDevice>> devices() = 0;
  /// The first device that captures video; null when there is none.
  std::shared_ptr<CaptureDevice> defaultVideoDevice();

  /// Whether the application may use the camera.
  virtual AuthorizationStatus authorizationStatus() = 0;
  /// Asks the user for camera access. `answered` is called at most once,
  /// on any thread, when the user answers (possibly never, possibly after
  /// the asker stopped waiting: it must stay callable).
  virtual void requestAccess(std::function<void(bool granted)> answered) = 0;
};

}  // namespace orvexAR::capture
