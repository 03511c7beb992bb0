#pragma once
// The motion-sensor device: device-attitude samples for the camera frames.
//
// One device exists per process (getInstance()). Samples may arrive on the
// motion-service thread or on any application thread; every operation may be
// called from any thread.

#include <orvexAR/Export.h>

namespace orvexAR {

class ORVEX_API SensorDevice {
 public:
  /// Floats in one motion sample.
  static constexpr int SAMPLE_SIZE = 9;

  /// The process-wide sensor device of the platform; never null. It exists
  /// from the moment the library is loaded and is never destroyed.
  static SensorDevice* getInstance();

  virtual ~SensorDevice() = default;

  /// Starts and stops the platform's device-motion updates (100 a second);
  /// without a motion service they do nothing.
  virtual void start() = 0;
  virtual void stop() = 0;

  /// Hands over one sample: the 3x3 attitude rotation matrix, column by
  /// column (SAMPLE_SIZE floats, copied). Every camera frame stored afterwards
  /// carries it. A null pointer is refused with a diagnostic line.
  virtual void setNewSensorData(const float* sample) = 0;
};

}  // namespace orvexAR
