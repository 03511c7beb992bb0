// The video library's Objective-C class: one open, play, update and stop
// through the object runtime, on a headless OpenGL ES context.

#include <gtest/gtest.h>

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSString.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/HeadlessGL.h"
#include "tests/video/VideoTestSupport.h"
#import "video/objc/VideoCaptureController.h"

TEST(ObjCWrappers, VideoCaptureControllerOpensPlaysUpdatesAndStops) {
  orvexAR::test::HeadlessGLContext gl;
  ASSERT_TRUE(gl.ok()) << gl.error();
  const std::string folder = orvexVideo::test::makeTempFolder();
  const std::string clip = folder + "/clip.mkv";
  ASSERT_TRUE(orvexVideo::test::writeCodedClip(clip, 32, 16, 10, 30));
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  VideoCaptureController* player = [[VideoCaptureController alloc] init];
  EXPECT_EQ(NO, [player checkMetal]);
  EXPECT_TRUE([[player CreateNSString:NULL] length] == 0);
  NSString* path = [NSString stringWithUTF8String:clip.c_str()];
  EXPECT_EQ(std::string("file://") + clip, std::string([[player checkURL:path] UTF8String]));
  ASSERT_EQ(YES, [player open:path repeat:NO isMetal:NO context:NULL]);
  EXPECT_EQ(32, [player getVideoWidth]);
  EXPECT_EQ(16, [player getVideoHeight]);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ([player getState] != 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(2, [player getState]);
  [player play];
  unsigned int texture = 0;
  while (texture == 0 && std::chrono::steady_clock::now() < until) {
    [player update];
    texture = [player getOpenglesTextureId];
  }
  EXPECT_NE(0u, texture);
  EXPECT_TRUE([player getMetalTextureId] == NULL);
  [player stop];
  EXPECT_EQ(0u, [player getOpenglesTextureId]);
  [player release];
  [pool release];
  orvexVideo::test::removeFolder(folder);
}
