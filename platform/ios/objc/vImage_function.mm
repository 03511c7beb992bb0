#import "platform/ios/objc/vImage_function.h"

#include "platform/image/VImageFunction.h"

@implementation vImage_function

+ (void)vImage_gaussian_3x3:(int)width
                     Stride:(int)stride
                     Height:(int)height
                     Source:(unsigned char*)source
                       Dest:(unsigned char*)dest {
  orvexAR::vImage_function::vImage_gaussian_3x3(width, stride, height, source, dest);
}

@end
