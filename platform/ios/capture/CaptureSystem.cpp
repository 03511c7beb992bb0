/*
 * Picks the default camera by scanning one devices() result and skipping null entries.
 */
#include "platform/ios/capture/CaptureSystem.h"

namespace orvexAR::capture {

std::shared_ptr<CaptureDevice> CaptureSystem::defaultVideoDevice() {
  for (auto& device : devices()) {
    if (device && device->hasVideo()) return device;
  }
  return nullptr;
}

}  // namespace orvexAR::capture
