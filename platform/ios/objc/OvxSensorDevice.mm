#import "platform/ios/objc/OvxSensorDevice.h"

#include <orvexAR/SensorDevice.h>

@implementation OvxSensorDevice

- (id)init {
  if ((self = [super init]) != nil) sensorDevice = orvexAR::SensorDevice::getInstance();
  return self;
}

- (void)start {
  sensorDevice->start();
}

- (void)stop {
  sensorDevice->stop();
}

- (void)setNewSensorData:(const float*)sample {
  sensorDevice->setNewSensorData(sample);
}

@end
