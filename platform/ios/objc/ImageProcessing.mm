#import "platform/ios/objc/ImageProcessing.h"

#include "platform/image/ImageProcessing.h"

// Each method forwards its arguments, in order, to the C++ operation of the
// same name.
#define FORWARD_3X3(name)                                                   \
  +(void)name : (int)width Height : (int)height Stride : (int)stride Source \
      : (unsigned char*)source Dest : (unsigned char*)dest {                \
    orvexAR::ImageProcessing::name(width, height, stride, source, dest);    \
  }

#define FORWARD_HALF(name)                                                            \
  +(void)name : (int)width Height : (int)height Stride : (int)stride DestStride       \
      : (int)destStride Source : (unsigned char*)source Dest : (unsigned char*)dest { \
    orvexAR::ImageProcessing::name(width, height, stride, destStride, source, dest);  \
  }

@implementation ImageProcessing

+ (void)timeCheck:(id)target selector:(SEL)action {
  // A capture list of two names would read as a message to the compiler.
  id receiver = target;
  SEL message = action;
  orvexAR::ImageProcessing::timeCheck([=] {
    if (receiver != nil) [receiver performSelector:message];
  });
}

+ (void)ImgUtil_ConvertBGRA888ToY8:(unsigned char*)source
                             Width:(int)width
                            Height:(int)height
                              dest:(unsigned char*)dest {
  orvexAR::ImageProcessing::ImgUtil_ConvertBGRA888ToY8(source, width, height, dest);
}

+ (void)neon_convert_bgra_to_grayscale:(unsigned char*)dest
                                source:(unsigned char*)source
                             pixelSize:(int)pixelSize {
  orvexAR::ImageProcessing::neon_convert_bgra_to_grayscale(dest, source, pixelSize);
}

+ (void)ImgUtil_ConvertY8ToBGRA:(unsigned char*)source
                          Width:(int)width
                         Height:(int)height
                           dest:(unsigned char*)dest {
  orvexAR::ImageProcessing::ImgUtil_ConvertY8ToBGRA(source, width, height, dest);
}

+ (void)neon_convert_grayscale_to_bgra:(unsigned char*)dest
                                source:(unsigned char*)source
                             pixelSize:(int)pixelSize {
  orvexAR::ImageProcessing::neon_convert_grayscale_to_bgra(dest, source, pixelSize);
}

FORWARD_3X3(gaussian_3x3)
FORWARD_3X3(neon_gaussian_3x3)
FORWARD_3X3(vImage_gaussian_3x3)
FORWARD_3X3(boxblur)
FORWARD_3X3(edgeDection1)
FORWARD_3X3(edgeDection2)
FORWARD_3X3(edgeDection3)
FORWARD_3X3(sharpen)
FORWARD_3X3(neon_sharpen)
FORWARD_3X3(vImage_sharpen)

FORWARD_HALF(halfImage)
FORWARD_HALF(neon_halfImage)
FORWARD_HALF(vImage_halfImage)

@end
