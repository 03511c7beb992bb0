#include "platform/device/HostSensor.h"

namespace orvexAR {

void HostSensor::start() {}
void HostSensor::stop() {}

SensorDevice* SensorDevice::getInstance() {
  // Never destroyed, like the camera device.
  static HostSensor* const instance = new HostSensor();
  return instance;
}

namespace {
/// Creates the sensor device while the library loads.
[[maybe_unused]] SensorDevice* const g_sensorDeviceAtLoad = SensorDevice::getInstance();
}  // namespace

}  // namespace orvexAR
