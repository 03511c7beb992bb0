// The Objective-C++ wrappers of the platform classes: each method gives what
// the C++ operation it forwards to gives.

#include <gtest/gtest.h>

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSString.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/Configuration.h"
#include "platform/image/ImageProcessing.h"
#include "platform/image/VImageFunction.h"
#import "platform/ios/objc/ImageProcessing.h"
#import "platform/ios/objc/OvxShaderUtil.h"
#import "platform/ios/objc/vImage_function.h"
#include "tests/support/HeadlessGL.h"

/// Counts the messages it gets (the target of timeCheck:).
@interface OvxTestCounter : NSObject {
 @public
  int count;
}
- (void)tick;
@end

@implementation OvxTestCounter
- (void)tick {
  ++count;
}
@end

namespace {

using Bytes = std::vector<unsigned char>;

Bytes randomBytes(size_t n) {
  std::mt19937 rng(orvexAR::Configuration::Global::RANDOM_SEED);
  std::uniform_int_distribution<int> d(0, 255);
  Bytes b(n);
  for (auto& v : b) v = static_cast<unsigned char>(d(rng));
  return b;
}

/// An autorelease pool for the scope of one test.
struct Pool {
  Pool() : pool([[NSAutoreleasePool alloc] init]) {}
  ~Pool() { [pool release]; }
  NSAutoreleasePool* pool;
};

NSString* text(const char* utf8) { return [NSString stringWithUTF8String:utf8]; }

const int W = 37, H = 9, STRIDE = 41, DEST_STRIDE = 21;

#define EXPECT_SAME_3X3(name)                                                                  \
  {                                                                                            \
    Bytes fromObjC(source.size(), 3), fromCpp(source.size(), 3);                               \
    [ImageProcessing name:W Height:H Stride:STRIDE Source:source.data() Dest:fromObjC.data()]; \
    orvexAR::ImageProcessing::name(W, H, STRIDE, source.data(), fromCpp.data());               \
    EXPECT_EQ(fromObjC, fromCpp) << #name;                                                     \
    EXPECT_NE(fromObjC, Bytes(source.size(), 3)) << #name << " wrote nothing";                 \
  }

#define EXPECT_SAME_HALF(name)                                                                \
  {                                                                                           \
    Bytes fromObjC(size_t(DEST_STRIDE) * H, 3), fromCpp(size_t(DEST_STRIDE) * H, 3);          \
    [ImageProcessing name:W                                                                   \
                   Height:H                                                                   \
                   Stride:STRIDE                                                              \
               DestStride:DEST_STRIDE                                                         \
                   Source:source.data()                                                       \
                     Dest:fromObjC.data()];                                                   \
    orvexAR::ImageProcessing::name(W, H, STRIDE, DEST_STRIDE, source.data(), fromCpp.data()); \
    EXPECT_EQ(fromObjC, fromCpp) << #name;                                                    \
    EXPECT_NE(fromObjC, Bytes(fromObjC.size(), 3)) << #name << " wrote nothing";              \
  }

TEST(ObjCWrappers, ImageProcessingKernels) {
  Pool pool;
  Bytes source = randomBytes(size_t(STRIDE) * H);
  EXPECT_SAME_3X3(gaussian_3x3)
  EXPECT_SAME_3X3(neon_gaussian_3x3)
  EXPECT_SAME_3X3(vImage_gaussian_3x3)
  EXPECT_SAME_3X3(boxblur)
  EXPECT_SAME_3X3(edgeDection1)
  EXPECT_SAME_3X3(edgeDection2)
  EXPECT_SAME_3X3(edgeDection3)
  EXPECT_SAME_3X3(sharpen)
  EXPECT_SAME_3X3(neon_sharpen)
  EXPECT_SAME_3X3(vImage_sharpen)
  EXPECT_SAME_HALF(halfImage)
  EXPECT_SAME_HALF(neon_halfImage)
  EXPECT_SAME_HALF(vImage_halfImage)
}

TEST(ObjCWrappers, ImageProcessingConversions) {
  Pool pool;
  const int n = 7 * 5;
  Bytes bgra = randomBytes(size_t(n) * 4);
  Bytes gray = randomBytes(size_t(n));
  Bytes a(n, 0), b(n, 0);
  [ImageProcessing ImgUtil_ConvertBGRA888ToY8:bgra.data() Width:7 Height:5 dest:a.data()];
  orvexAR::ImageProcessing::ImgUtil_ConvertBGRA888ToY8(bgra.data(), 7, 5, b.data());
  EXPECT_EQ(a, b);
  [ImageProcessing neon_convert_bgra_to_grayscale:a.data() source:bgra.data() pixelSize:n];
  orvexAR::ImageProcessing::neon_convert_bgra_to_grayscale(b.data(), bgra.data(), n);
  EXPECT_EQ(a, b);
  Bytes c(size_t(n) * 4, 0), d(size_t(n) * 4, 0);
  [ImageProcessing ImgUtil_ConvertY8ToBGRA:gray.data() Width:7 Height:5 dest:c.data()];
  orvexAR::ImageProcessing::ImgUtil_ConvertY8ToBGRA(gray.data(), 7, 5, d.data());
  EXPECT_EQ(c, d);
  EXPECT_EQ(c[3], 1);
  [ImageProcessing neon_convert_grayscale_to_bgra:c.data() source:gray.data() pixelSize:n];
  orvexAR::ImageProcessing::neon_convert_grayscale_to_bgra(d.data(), gray.data(), n);
  EXPECT_EQ(c, d);
}

TEST(ObjCWrappers, TimeCheckSendsTheSelector) {
  Pool pool;
  OvxTestCounter* counter = [[OvxTestCounter alloc] init];
  testing::internal::CaptureStderr();
  [ImageProcessing timeCheck:counter selector:@selector(tick)];
  [ImageProcessing timeCheck:nil selector:@selector(tick)];
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(log.rfind("executionTime = ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  [counter release];
}

TEST(ObjCWrappers, VImageFunctionBlur) {
  Pool pool;
  Bytes source(25, 0), fromObjC(25, 9), fromCpp(25, 9);
  source[12] = 160;
  [vImage_function vImage_gaussian_3x3:5
                                Stride:5
                                Height:5
                                Source:source.data()
                                  Dest:fromObjC.data()];
  orvexAR::vImage_function::vImage_gaussian_3x3(5, 5, 5, source.data(), fromCpp.data());
  EXPECT_EQ(fromObjC, fromCpp);
  EXPECT_EQ(fromObjC[12], 40);
}

TEST(ObjCWrappers, ShaderUtil) {
  Pool pool;
  orvexAR::test::HeadlessGLContext gl;
  ASSERT_TRUE(gl.ok()) << gl.error();
  NSString* vertex =
      text("#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n");
  NSString* fragment = text("#version 300 es\nprecision mediump float;\nout vec4 c;\n"
                            "void main() { c = vec4(1.0); }\n");
  NSString* broken = text("#version 300 es\nvoid main() { nonsense }\n");
  testing::internal::CaptureStdout();
  const unsigned int program = [OvxShaderUtil createProgram:vertex fragment:fragment];
  const unsigned int shader = [OvxShaderUtil loadShader:GL_VERTEX_SHADER source:vertex];
  const unsigned int failed = [OvxShaderUtil loadShader:GL_FRAGMENT_SHADER source:broken];
  const unsigned int none = [OvxShaderUtil loadShader:GL_FRAGMENT_SHADER source:nil];
  glBindBuffer(0x1234, 0);
  [OvxShaderUtil checkGlError:text("glBindBuffer")];
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(program, 0u);
  EXPECT_EQ(glIsProgram(program), GL_TRUE);
  EXPECT_NE(shader, 0u);
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(out.rfind("Could not compile shader 35632:\n", 0), 0u) << out;
  EXPECT_NE(out.find("after glBindBuffer() glError (0x500)\n"), std::string::npos) << out;
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteShader(shader);
  glDeleteProgram(program);
}

}  // namespace
