#pragma once
// The platform sensor device of this host, which has no motion service:
// SensorDevice::getInstance() returns the one HostSensor. start() and stop()
// do nothing; samples the application pushes flow through SensorDeviceImpl.

#include "runtime/SensorDeviceImpl.h"

namespace orvexAR {

class HostSensor final : public SensorDeviceImpl {
 public:
  /// No motion service: no updates begin or end.
  void start() override;
  void stop() override;
};

}  // namespace orvexAR
