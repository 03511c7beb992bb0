// The tracker manager for applications of the object runtime. It forwards
// to the process-wide TrackerManager, keeps the cloud credentials and
// routes cloud recognition (tracker type 48, tracking options 32 and 64) to
// the cloud recognition controller. Every returned object is new and
// autoreleased, and valid only as long as its core object: the tracking
// state and what it holds until the next updateTrackingState.
//
// Texts go to the manager as UTF-8; nil goes as no text (a null pointer,
// which the manager ignores), never as "".
//
// Threading: the manager's operations may be called from any thread; the
// credentials are not synchronised (set them from one thread).

#import <Foundation/NSObject.h>

@class NSString;
@class OvxGuideInfo;
@class OvxSurfaceThumbnail;
@class OvxTrackingState;

namespace orvexAR {
class CloudRecognitionRoute;
class TrackerManager;
class TrackerManagerRoute;
}

@interface OvxTrackerManager : NSObject {
  /// Owned: the manager and controller it routes to (both borrowed) and the
  /// credentials.
  orvexAR::TrackerManagerRoute* _route;
}
/// On TrackerManager::getInstance() and the process-wide controller.
- (id)init;
/// On `manager` and `cloud` (borrowed; tests, benchmarks).
- (id)initWithTrackerManager:(orvexAR::TrackerManager*)manager
            cloudRecognition:(orvexAR::CloudRecognitionRoute*)cloud;
/// Stored unchecked; passed to the controller at each cloud start and pass.
- (void)setCloudRecognitionSecretId:(NSString*)secretId secretKey:(NSString*)secretKey;
/// 48: cloud recognition (the manager is not called); others: the manager.
- (void)startTracker:(int)type;
/// One manual cloud recognition pass.
- (void)findImageOfCloudRecognition;
/// Stops cloud recognition, then the manager.
- (void)stopTracker;
/// The manager only.
- (void)destroyTracker;
/// Never an asset file.
- (void)addTrackerData:(NSString*)data;
- (void)removeTrackerData:(NSString*)data;
- (void)loadTrackerData;
- (BOOL)isTrackerDataLoadCompleted;
- (OvxTrackingState*)updateTrackingState;
- (void)findSurface;
- (void)quitFindingSurface;
- (OvxSurfaceThumbnail*)saveSurfaceData:(NSString*)path;
- (void)getWorldPositionFromScreenCoordinate:(float*)screen world:(float*)world;
- (OvxGuideInfo*)getGuideInformation;
- (void)setVocabulary:(NSString*)path;
/// Exactly 32: automatic, exactly 64: manual cloud recognition; others: the manager.
- (void)setTrackingOption:(int)option;
- (void)saveFrames;
@end
