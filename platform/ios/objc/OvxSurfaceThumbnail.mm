#import "platform/ios/objc/OvxSurfaceThumbnail.h"

#include <orvexAR/SurfaceThumbnail.h>

@implementation OvxSurfaceThumbnail

- (id)init:(orvexAR::SurfaceThumbnail*)thumbnail {
  if (thumbnail == nullptr) {
    [self release];
    return nil;
  }
  if ((self = [super init]) != nil) _surfaceThumbnail = thumbnail;
  return self;
}

- (int)getWidth {
  return _surfaceThumbnail->getWidth();
}

- (int)getHeight {
  return _surfaceThumbnail->getHeight();
}

- (int)getBpp {
  return _surfaceThumbnail->getBpp();
}

- (int)getFormat {
  return _surfaceThumbnail->getFormat();
}

- (int)getLength {
  return _surfaceThumbnail->getLength();
}

- (unsigned char*)getData {
  return _surfaceThumbnail->getData();
}

@end
