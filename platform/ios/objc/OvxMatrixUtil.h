// Conversions between the library's 16-float matrices (column by column,
// translation in 12 to 14) and OvxFloat4x4, and elementary transforms.
// Class methods only; angles in radians; any thread.

#import <Foundation/NSObject.h>

#include "platform/facade/OvxFloat4x4.h"

@interface OvxMatrixUtil : NSObject
/// c0 = floats 0-3 ... c3 = 12-15 of the 16 floats at `floats`.
+ (OvxFloat4x4)makeMatrix:(const float*)floats;
/// The 16 floats of `matrix`, column by column, in an autoreleased buffer:
/// valid until the enclosing autorelease pool drains.
+ (const float*)floatArrayForMatrix:(OvxFloat4x4)matrix;
/// The identity with c3 = (x, y, z, 1).
+ (OvxFloat4x4)translation:(float)x y:(float)y z:(float)z;
/// The diagonal matrix (x, y, z, 1).
+ (OvxFloat4x4)scale:(float)x y:(float)y z:(float)z;
+ (OvxFloat4x4)rotationAroundX:(float)angle;
+ (OvxFloat4x4)rotationAroundY:(float)angle;
+ (OvxFloat4x4)rotationAroundZ:(float)angle;
/// Rx(x) Ry(y) Rz(z): a vector is turned about z first.
+ (OvxFloat4x4)rotation:(float)x y:(float)y z:(float)z;
/// matrix x translation(x, y, z).
+ (OvxFloat4x4)translate:(float)x positionY:(float)y positionZ:(float)z matrix:(OvxFloat4x4)matrix;
/// matrix x rotation(x, y, z).
+ (OvxFloat4x4)rotate:(float)x y:(float)y z:(float)z matrix:(OvxFloat4x4)matrix;
@end
