// The trackables found in one camera frame. Made by the library (a new
// object per call); valid until the next updateTrackingState.

#import <Foundation/NSObject.h>

@class OvxTrackable;

namespace orvexAR {
class ITrackingResult;
}

@interface OvxTrackingResult : NSObject {
  orvexAR::ITrackingResult* _trackingResult;  ///< borrowed, the library's
}
/// Nil for a null result.
- (id)init:(orvexAR::ITrackingResult*)result;
- (int)getCount;
/// A new autoreleased trackable (cloud name and metadata filled in); nil
/// for an index outside 0 to getCount - 1.
- (OvxTrackable*)getTrackable:(int)index;
@end
