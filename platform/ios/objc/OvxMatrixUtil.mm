#import "platform/ios/objc/OvxMatrixUtil.h"

#import <Foundation/NSData.h>

#include <array>

#include "platform/facade/MatrixUtil.h"

namespace MatrixUtil = orvexAR::MatrixUtil;

@implementation OvxMatrixUtil

+ (OvxFloat4x4)makeMatrix:(const float*)floats {
  return MatrixUtil::makeMatrix(floats);
}

+ (const float*)floatArrayForMatrix:(OvxFloat4x4)matrix {
  const std::array<float, 16> floats = MatrixUtil::floatArray(matrix);
  NSData* data = [NSData dataWithBytes:floats.data() length:sizeof(floats)];
  return static_cast<const float*>([data bytes]);
}

+ (OvxFloat4x4)translation:(float)x y:(float)y z:(float)z {
  return MatrixUtil::translation(x, y, z);
}

+ (OvxFloat4x4)scale:(float)x y:(float)y z:(float)z {
  return MatrixUtil::scale(x, y, z);
}

+ (OvxFloat4x4)rotationAroundX:(float)angle {
  return MatrixUtil::rotationAroundX(angle);
}

+ (OvxFloat4x4)rotationAroundY:(float)angle {
  return MatrixUtil::rotationAroundY(angle);
}

+ (OvxFloat4x4)rotationAroundZ:(float)angle {
  return MatrixUtil::rotationAroundZ(angle);
}

+ (OvxFloat4x4)rotation:(float)x y:(float)y z:(float)z {
  return MatrixUtil::rotation(x, y, z);
}

+ (OvxFloat4x4)translate:(float)x positionY:(float)y positionZ:(float)z matrix:(OvxFloat4x4)matrix {
  return MatrixUtil::translate(x, y, z, matrix);
}

+ (OvxFloat4x4)rotate:(float)x y:(float)y z:(float)z matrix:(OvxFloat4x4)matrix {
  return MatrixUtil::rotate(x, y, z, matrix);
}

@end
