// The platform's image-processing kernels (the C++ ImageProcessing, whose
// header describes each) as class methods of the object runtime.
// timeCheck: takes a target and a selector where the platform takes a block:
// the compiler of this host has no blocks.

#import <Foundation/NSObject.h>

@interface ImageProcessing : NSObject
/// Sends action (no arguments) to target and writes "executionTime = %f"
/// with the seconds it took to the platform log; a nil target only times.
+ (void)timeCheck:(id)target selector:(SEL)action;

+ (void)ImgUtil_ConvertBGRA888ToY8:(unsigned char*)source
                             Width:(int)width
                            Height:(int)height
                              dest:(unsigned char*)dest;
+ (void)neon_convert_bgra_to_grayscale:(unsigned char*)dest
                                source:(unsigned char*)source
                             pixelSize:(int)pixelSize;
+ (void)ImgUtil_ConvertY8ToBGRA:(unsigned char*)source
                          Width:(int)width
                         Height:(int)height
                           dest:(unsigned char*)dest;
+ (void)neon_convert_grayscale_to_bgra:(unsigned char*)dest
                                source:(unsigned char*)source
                             pixelSize:(int)pixelSize;

// 3 x 3 kernels: width, height, stride, source plane, destination plane.
+ (void)gaussian_3x3:(int)width
              Height:(int)height
              Stride:(int)stride
              Source:(unsigned char*)source
                Dest:(unsigned char*)dest;
+ (void)neon_gaussian_3x3:(int)width
                   Height:(int)height
                   Stride:(int)stride
                   Source:(unsigned char*)source
                     Dest:(unsigned char*)dest;
+ (void)vImage_gaussian_3x3:(int)width
                     Height:(int)height
                     Stride:(int)stride
                     Source:(unsigned char*)source
                       Dest:(unsigned char*)dest;
+ (void)boxblur:(int)width
         Height:(int)height
         Stride:(int)stride
         Source:(unsigned char*)source
           Dest:(unsigned char*)dest;
+ (void)edgeDection1:(int)width
              Height:(int)height
              Stride:(int)stride
              Source:(unsigned char*)source
                Dest:(unsigned char*)dest;
+ (void)edgeDection2:(int)width
              Height:(int)height
              Stride:(int)stride
              Source:(unsigned char*)source
                Dest:(unsigned char*)dest;
+ (void)edgeDection3:(int)width
              Height:(int)height
              Stride:(int)stride
              Source:(unsigned char*)source
                Dest:(unsigned char*)dest;
+ (void)sharpen:(int)width
         Height:(int)height
         Stride:(int)stride
         Source:(unsigned char*)source
           Dest:(unsigned char*)dest;
+ (void)neon_sharpen:(int)width
              Height:(int)height
              Stride:(int)stride
              Source:(unsigned char*)source
                Dest:(unsigned char*)dest;
+ (void)vImage_sharpen:(int)width
                Height:(int)height
                Stride:(int)stride
                Source:(unsigned char*)source
                  Dest:(unsigned char*)dest;

// Half-size images: width, height, source stride, destination stride, planes.
+ (void)halfImage:(int)width
           Height:(int)height
           Stride:(int)stride
       DestStride:(int)destStride
           Source:(unsigned char*)source
             Dest:(unsigned char*)dest;
+ (void)neon_halfImage:(int)width
                Height:(int)height
                Stride:(int)stride
            DestStride:(int)destStride
                Source:(unsigned char*)source
                  Dest:(unsigned char*)dest;
+ (void)vImage_halfImage:(int)width
                  Height:(int)height
                  Stride:(int)stride
              DestStride:(int)destStride
                  Source:(unsigned char*)source
                    Dest:(unsigned char*)dest;
@end
