// The motion-sensor device for applications of the object runtime: each
// method forwards to the process-wide SensorDevice (any thread).

#import <Foundation/NSObject.h>

namespace orvexAR {
class SensorDevice;
}

@interface OvxSensorDevice : NSObject {
  orvexAR::SensorDevice* sensorDevice;  ///< borrowed, process-wide
}
/// On SensorDevice::getInstance().
- (id)init;
- (void)start;
- (void)stop;
/// Nine floats: the attitude's rotation matrix, column by column (copied).
- (void)setNewSensorData:(const float*)sample;
@end
