#pragma once
// The platform-independent motion-sensor device: it hands every sample to
// the camera-frame cache, which attaches the newest one to each frame stored
// afterwards. The platform's sensor device derives from it and runs the
// motion service (start and stop).
//
// Threading: setNewSensorData may run on any thread; the cache's
// motion-sample lock serialises the copies. The class has no state of its own.

#include <orvexAR/SensorDevice.h>

namespace orvexAR {

class SensorDeviceImpl : public SensorDevice {
 public:
  /// Copies the SAMPLE_SIZE floats into the camera-frame cache. A null
  /// pointer is refused with a diagnostic line; the previous sample stays.
  void setNewSensorData(const float* sample) override;
};

}  // namespace orvexAR
