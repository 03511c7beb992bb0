#import "platform/ios/objc/OvxCameraDevice.h"

#include <orvexAR/CameraDevice.h>

#import <Foundation/NSString.h>

#include "platform/facade/FacadeAnswers.h"
#include "platform/facade/MatrixUtil.h"

@implementation OvxCameraDevice

- (id)init {
  if ((self = [super init]) != nil) cameraDevice = orvexAR::CameraDevice::getInstance();
  return self;
}

- (int)start:(int)cameraId width:(int)width height:(int)height {
  return cameraDevice->start(cameraId, width, height);
}

- (void)stop {
  cameraDevice->stop();
}

- (int)getWidth {
  return cameraDevice->getWidth();
}

- (int)getHeight {
  return cameraDevice->getHeight();
}

- (void)setCalibrationData:(NSString*)path {
  cameraDevice->setCalibrationData([path UTF8String]);
}

- (BOOL)setFocusMode:(int)mode {
  return cameraDevice->setFocusMode(static_cast<orvexAR::CameraDevice::FocusMode>(mode)) ? YES : NO;
}

- (BOOL)setZoom:(float)zoom {
  return cameraDevice->setZoom(zoom) ? YES : NO;
}

- (int)getMaxZoomValue {
  return orvexAR::zoomLimitAsInt(cameraDevice->getMaxZoomValue());
}

- (BOOL)setFlashLightMode:(BOOL)on {
  return cameraDevice->setFlashLightMode(on == YES) ? YES : NO;
}

- (BOOL)setAutoWhiteBalanceLock:(BOOL)lock {
  return cameraDevice->setAutoWhiteBalanceLock(lock == YES) ? YES : NO;
}

- (void)flipVideo:(int)direction toggle:(BOOL)on {
  cameraDevice->flipVideo(static_cast<orvexAR::CameraDevice::FlipDirection>(direction), on == YES);
}

- (void)setNewFrame:(const unsigned char*)data
             length:(int)length
              width:(int)width
             height:(int)height
             format:(int)format {
  cameraDevice->setNewFrame(data, length, width, height, static_cast<orvexAR::ColorFormat>(format));
}

- (void)setNewFrameAndTimestamp:(const unsigned char*)data
                         length:(int)length
                          width:(int)width
                         height:(int)height
                         format:(int)format
                      timestamp:(unsigned long long)timestamp {
  cameraDevice->setNewFrameAndTimestamp(data, length, width, height,
                                        static_cast<orvexAR::ColorFormat>(format), timestamp);
}

- (OvxFloat4x4)getProjectionMatrix {
  return orvexAR::MatrixUtil::makeMatrix(cameraDevice->getProjectionMatrix());
}

- (OvxFloat4x4)getBackgroundPlaneProjectionMatrix {
  return orvexAR::MatrixUtil::makeMatrix(cameraDevice->getBackgroundPlaneProjectionMatrix());
}

@end
