#import "platform/ios/objc/OvxTrackedImage.h"

#include "platform/facade/FacadeAnswers.h"

using orvexAR::TrackedImageAnswers;

@implementation OvxTrackedImage

- (id)init:(const orvexAR::TrackedImage*)image {
  if ((self = [super init]) != nil) _image = image;
  return self;
}

- (int)getWidth {
  return TrackedImageAnswers::width(_image);
}

- (int)getHeight {
  return TrackedImageAnswers::height(_image);
}

- (int)getLength {
  return TrackedImageAnswers::length(_image);
}

- (int)getForamt {
  return TrackedImageAnswers::format(_image);
}

- (unsigned long long)getTimestamp {
  return TrackedImageAnswers::timestamp(_image);
}

- (const unsigned char*)getData {
  return TrackedImageAnswers::data(_image);
}

@end
