#import "platform/ios/objc/OvxTrackingResult.h"

#include <orvexAR/TrackingResult.h>

#import "platform/ios/objc/OvxTrackable.h"
#include "platform/facade/FacadeAnswers.h"

@implementation OvxTrackingResult

- (id)init:(orvexAR::ITrackingResult*)result {
  if (result == nullptr) {
    [self release];
    return nil;
  }
  if ((self = [super init]) != nil) _trackingResult = result;
  return self;
}

- (int)getCount {
  return _trackingResult->getCount();
}

- (OvxTrackable*)getTrackable:(int)index {
  // The class looked up once: this runs for every trackable of every frame.
  static Class const trackableClass = [OvxTrackable class];
  OvxTrackable* trackable = NSAllocateObject(trackableClass, 0, NULL);
  return [[trackable init:orvexAR::trackableAt(_trackingResult, index)] autorelease];
}

@end
