#import "platform/ios/objc/OvxOrvexAR.h"

#include <orvexAR/OrvexAR.h>

@implementation OvxOrvexAR

+ (void)deinit {
  orvexAR::deinit();
}

+ (BOOL)isInitialized {
  return orvexAR::isInitialized() ? YES : NO;
}

+ (void)onSurfaceChanged:(int)width height:(int)height {
  orvexAR::onSurfaceChanged(width, height);
}

+ (void)setScreenOrientation:(int)orientation {
  orvexAR::setScreenOrientation(static_cast<orvexAR::ScreenOrientation>(orientation));
}

@end
