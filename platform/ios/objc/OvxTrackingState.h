// What updateTrackingState bound: the trackables, the image and the
// code-scan text. Made by the library (a new object per call); valid until
// the next updateTrackingState. Read it on the thread that made that call.

#import <Foundation/NSObject.h>

@class NSString;
@class OvxTrackedImage;
@class OvxTrackingResult;

namespace orvexAR {
class CloudRecognitionRoute;
class TrackingState;
}

@interface OvxTrackingState : NSObject {
  orvexAR::TrackingState* _trackingState;        ///< borrowed, the library's
  orvexAR::CloudRecognitionRoute* _cloudRoute;   ///< borrowed; the status source
}
/// Nil for a null state; the status comes from the process-wide controller.
- (id)init:(orvexAR::TrackingState*)state;
/// The same with the status read from `cloud` (tests, benchmarks).
- (id)init:(orvexAR::TrackingState*)state cloudRecognition:(orvexAR::CloudRecognitionRoute*)cloud;
/// A new autoreleased image object, also when the state has no image.
- (OvxTrackedImage*)getImage;
/// A new autoreleased result; nil before anything was tracked.
- (OvxTrackingResult*)getTrackingResult;
/// "" when nothing was read; nil when the text is not valid UTF-8.
- (NSString*)getCodeScanResult;
/// The cloud recognition status: 1 starting, 2 stopped, 3 searching,
/// 4 found, 5 query under way, 7 other.
- (int)getTrackingStatus;
@end
