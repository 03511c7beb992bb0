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
  return [[(OvxTrackable*)[OvxTrackable alloc] init:orvexAR::trackableAt(_trackingResult, index)] autorelease];
}

@end
