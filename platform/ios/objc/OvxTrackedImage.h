// The camera image of a tracking state. Made by the library (a new object
// per call), also when there is no image; valid until the next
// updateTrackingState.

#import <Foundation/NSObject.h>

namespace orvexAR {
class TrackedImage;
}

@interface OvxTrackedImage : NSObject {
  const orvexAR::TrackedImage* _image;  ///< borrowed, the library's; may be null
}
- (id)init:(const orvexAR::TrackedImage*)image;
/// Without an image: 0.
- (int)getWidth;
- (int)getHeight;
- (int)getLength;
/// The ColorFormat (so spelled); 6 without an image.
- (int)getForamt;
- (unsigned long long)getTimestamp;
/// The pixels, getLength bytes; NULL without an image.
- (const unsigned char*)getData;
@end
