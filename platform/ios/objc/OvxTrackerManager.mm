#import "platform/ios/objc/OvxTrackerManager.h"

#include <orvexAR/TrackerManager.h>

#import "platform/ios/objc/OvxGuideInfo.h"
#import "platform/ios/objc/OvxSurfaceThumbnail.h"
#import "platform/ios/objc/OvxText.h"
#import "platform/ios/objc/OvxTrackingState.h"
#include "platform/facade/TrackerManagerRoute.h"

@implementation OvxTrackerManager

- (id)init {
  return [self initWithTrackerManager:orvexAR::TrackerManager::getInstance()
                     cloudRecognition:&orvexAR::defaultCloudRecognitionRoute()];
}

- (id)initWithTrackerManager:(orvexAR::TrackerManager*)manager
            cloudRecognition:(orvexAR::CloudRecognitionRoute*)cloud {
  if ((self = [super init]) != nil) _route = new orvexAR::TrackerManagerRoute(*manager, *cloud);
  return self;
}

- (void)dealloc {
  delete _route;
  [super dealloc];
}

- (void)setCloudRecognitionSecretId:(NSString*)secretId secretKey:(NSString*)secretKey {
  _route->setCloudRecognitionSecretId(OvxUtf8(secretId), OvxUtf8(secretKey));
}

- (void)startTracker:(int)type {
  _route->startTracker(type);
}

- (void)findImageOfCloudRecognition {
  _route->findImageOfCloudRecognition();
}

- (void)stopTracker {
  _route->stopTracker();
}

- (void)destroyTracker {
  _route->destroyTracker();
}

- (void)addTrackerData:(NSString*)data {
  _route->manager().addTrackerData([data UTF8String], false);
}

- (void)removeTrackerData:(NSString*)data {
  _route->manager().removeTrackerData([data UTF8String]);
}

- (void)loadTrackerData {
  _route->manager().loadTrackerData();
}

- (BOOL)isTrackerDataLoadCompleted {
  return _route->manager().isTrackerDataLoadCompleted() ? YES : NO;
}

- (OvxTrackingState*)updateTrackingState {
  static Class const stateClass = [OvxTrackingState class];
  OvxTrackingState* state = NSAllocateObject(stateClass, 0, NULL);
  return [[state init:_route->manager().updateTrackingState() cloudRecognition:&_route->cloud()]
      autorelease];
}

- (void)findSurface {
  _route->manager().findSurface();
}

- (void)quitFindingSurface {
  _route->manager().quitFindingSurface();
}

- (OvxSurfaceThumbnail*)saveSurfaceData:(NSString*)path {
  return [[(OvxSurfaceThumbnail*)[OvxSurfaceThumbnail alloc] init:_route->manager().saveSurfaceData([path UTF8String])]
      autorelease];
}

- (void)getWorldPositionFromScreenCoordinate:(float*)screen world:(float*)world {
  _route->manager().getWorldPositionFromScreenCoordinate(screen, world);
}

- (OvxGuideInfo*)getGuideInformation {
  return [[(OvxGuideInfo*)[OvxGuideInfo alloc] init:_route->manager().getGuideInfo()] autorelease];
}

- (void)setVocabulary:(NSString*)path {
  _route->manager().setVocabulary([path UTF8String], false);
}

- (void)setTrackingOption:(int)option {
  _route->setTrackingOption(option);
}

- (void)saveFrames {
  _route->manager().saveFrames();
}

@end
