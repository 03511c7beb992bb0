// One tracked target. Made by the library (a new object per call); valid
// only as long as its core trackable: until the next updateTrackingState.
// Read it on the thread that made that call.

#import <Foundation/NSObject.h>

#include "platform/facade/OvxFloat4x4.h"

@class NSString;

namespace orvexAR {
class ITrackable;
}

@interface OvxTrackable : NSObject {
  orvexAR::ITrackable* _trackable;  ///< borrowed, the library's
}
/// Nil for a null trackable.
- (id)init:(orvexAR::ITrackable*)trackable;
/// The world-to-camera pose (translation in c3).
- (OvxFloat4x4)getPose;
/// Texts; nil when the core text is not valid UTF-8.
- (NSString*)getName;
- (NSString*)getId;
- (NSString*)getCloudName;
- (NSString*)getCloudMetaData;
- (float)getWidth;
- (float)getHeight;
@end
