#import "platform/ios/objc/OvxTrackable.h"

#include <orvexAR/Trackable.h>

#import "platform/ios/objc/OvxText.h"
#include "platform/facade/MatrixUtil.h"

@implementation OvxTrackable

- (id)init:(orvexAR::ITrackable*)trackable {
  if (trackable == nullptr) {
    [self release];
    return nil;
  }
  if ((self = [super init]) != nil) _trackable = trackable;
  return self;
}

- (OvxFloat4x4)getPose {
  return orvexAR::MatrixUtil::makeMatrix(_trackable->getPose());
}

- (NSString*)getName {
  return OvxTextFromCore(_trackable->getName());
}

- (NSString*)getId {
  return OvxTextFromCore(_trackable->getId());
}

- (NSString*)getCloudName {
  return OvxTextFromCore(_trackable->getCloudName());
}

- (NSString*)getCloudMetaData {
  return OvxTextFromCore(_trackable->getCloudMetaData());
}

- (float)getWidth {
  return _trackable->getWidth();
}

- (float)getHeight {
  return _trackable->getHeight();
}

@end
