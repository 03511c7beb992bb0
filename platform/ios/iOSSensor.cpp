#include "platform/ios/iOSSensor.h"

#include "platform/ios/iOSSensorController.h"

namespace orvexAR {

void iOSSensor::start() { iOSSensorController::getInstance()->start(); }

void iOSSensor::stop() {
  if (iOSSensorController* controller = iOSSensorController::getInstance()) controller->stop();
}

SensorDevice* SensorDevice::getInstance() {
  // Never destroyed, like the camera device.
  static iOSSensor* const instance = new iOSSensor();
  return instance;
}

namespace {
/// Creates the sensor device while the library loads.
[[maybe_unused]] SensorDevice* const g_sensorDeviceAtLoad = SensorDevice::getInstance();
}  // namespace

}  // namespace orvexAR
