#pragma once
// The platform sensor device: SensorDevice::getInstance() returns the one
// iOSSensor, made when the library loads and never destroyed (so a late
// update at exit never meets a destroyed device). start and stop drive the
// process's iOSSensorController; samples flow through SensorDeviceImpl.

#include "runtime/SensorDeviceImpl.h"

namespace orvexAR {

class iOSSensor final : public SensorDeviceImpl {
 public:
  /// Starts the controller's updates; whether device motion is available
  /// is not passed on.
  void start() override;
  /// Stops the controller's updates.
  void stop() override;
};

}  // namespace orvexAR
