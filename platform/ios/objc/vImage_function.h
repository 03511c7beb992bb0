// The platform's image helper of the image foundation (the C++
// vImage_function) as a class of the object runtime.

#import <Foundation/NSObject.h>

@interface vImage_function : NSObject
/// The 3 x 3 Gaussian blur of a width x height plane, rows width bytes apart
/// (stride not used), edges extended; every destination pixel is written.
+ (void)vImage_gaussian_3x3:(int)width
                     Stride:(int)stride
                     Height:(int)height
                     Source:(unsigned char*)source
                       Dest:(unsigned char*)dest;
@end
