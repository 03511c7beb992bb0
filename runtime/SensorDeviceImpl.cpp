/*
 * Forwards each non-null motion sample to the process-wide camera-frame cache, after a
 * compile-time check that a sample is as long as a frame's sensor data.
 */
#include "runtime/SensorDeviceImpl.h"

#include "foundation/util/Log.h"
#include "runtime/CameraFrameCache.h"

namespace orvexAR {

static_assert(SensorDevice::SAMPLE_SIZE == CameraFrame::SENSOR_DATA_SIZE,
              "a motion sample is one frame's sensor data");

void SensorDeviceImpl::setNewSensorData(const float* sample) {
  if (sample == nullptr) {
    logLine("Motion sample refused: null pointer");
    return;
  }
  CameraFrameCache::getInstance().setNewSensorData(sample);
}

}  // namespace orvexAR
