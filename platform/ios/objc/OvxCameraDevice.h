// The camera device for applications of the object runtime: each method
// forwards to the process-wide CameraDevice (its threading: any thread).
// Manual reference counting.

#import <Foundation/NSObject.h>

#include "platform/facade/OvxFloat4x4.h"

@class NSString;

namespace orvexAR {
class CameraDevice;
}

@interface OvxCameraDevice : NSObject {
  orvexAR::CameraDevice* cameraDevice;  ///< borrowed, process-wide
}
/// On CameraDevice::getInstance().
- (id)init;
/// 0 success, 101 camera access restricted, 102 denied, 1000 set-up failed.
- (int)start:(int)cameraId width:(int)width height:(int)height;
- (void)stop;
- (int)getWidth;
- (int)getHeight;
- (void)setCalibrationData:(NSString*)path;
/// 1 continuous auto focus, 2 one-shot auto focus.
- (BOOL)setFocusMode:(int)mode;
- (BOOL)setZoom:(float)zoom;
/// The largest zoom factor truncated toward zero; -1 without a camera.
- (int)getMaxZoomValue;
- (BOOL)setFlashLightMode:(BOOL)on;
- (BOOL)setAutoWhiteBalanceLock:(BOOL)lock;
/// Direction 0 horizontal, 1 vertical.
- (void)flipVideo:(int)direction toggle:(BOOL)on;
/// Pushes one frame (the bytes are copied; ColorFormat 1 to 6).
- (void)setNewFrame:(const unsigned char*)data
             length:(int)length
              width:(int)width
             height:(int)height
             format:(int)format;
- (void)setNewFrameAndTimestamp:(const unsigned char*)data
                         length:(int)length
                          width:(int)width
                         height:(int)height
                         format:(int)format
                      timestamp:(unsigned long long)timestamp;
- (OvxFloat4x4)getProjectionMatrix;
- (OvxFloat4x4)getBackgroundPlaneProjectionMatrix;
@end
