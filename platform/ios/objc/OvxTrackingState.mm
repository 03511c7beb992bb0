#import "platform/ios/objc/OvxTrackingState.h"

#include <orvexAR/TrackingState.h>

#import "platform/ios/objc/OvxText.h"
#import "platform/ios/objc/OvxTrackedImage.h"
#import "platform/ios/objc/OvxTrackingResult.h"
#include "platform/facade/CloudRecognitionRoute.h"
#include "platform/facade/FacadeAnswers.h"

@implementation OvxTrackingState

- (id)init:(orvexAR::TrackingState*)state {
  return [self init:state cloudRecognition:&orvexAR::defaultCloudRecognitionRoute()];
}

- (id)init:(orvexAR::TrackingState*)state cloudRecognition:(orvexAR::CloudRecognitionRoute*)cloud {
  if (state == nullptr) {
    [self release];
    return nil;
  }
  if ((self = [super init]) != nil) {
    _trackingState = state;
    _cloudRoute = cloud;
  }
  return self;
}

- (OvxTrackedImage*)getImage {
  return [[(OvxTrackedImage*)[OvxTrackedImage alloc] init:_trackingState->getImage()] autorelease];
}

- (OvxTrackingResult*)getTrackingResult {
  static Class const resultClass = [OvxTrackingResult class];
  OvxTrackingResult* result = NSAllocateObject(resultClass, 0, NULL);
  return [[result init:_trackingState->getTrackingResult()] autorelease];
}

- (NSString*)getCodeScanResult {
  const char* text = _trackingState->getCodeScanResult();
  if (text == nullptr || text[0] == '\0') return @"";
  return OvxTextFromCore(text);
}

- (int)getTrackingStatus {
  return orvexAR::trackingStatusForCloudState(_cloudRoute->getCloudStatus());
}

@end
