#import "video/objc/VideoCaptureController.h"

#import <Foundation/NSString.h>

#include <string>

#include "orvexVideo/VideoCaptureController.h"

namespace {
orvexVideo::VideoCaptureController* cxx(void* player) {
  return static_cast<orvexVideo::VideoCaptureController*>(player);
}
std::string text(NSString* string) {
  const char* utf8 = string != nil ? [string UTF8String] : NULL;
  return utf8 != NULL ? std::string(utf8) : std::string();
}
}  // namespace

@implementation VideoCaptureController

- (id)init {
  self = [super init];
  if (self != nil) player = new orvexVideo::VideoCaptureController();
  return self;
}

- (void)dealloc {
  delete cxx(player);
  player = NULL;
  [super dealloc];
}

- (BOOL)open:(NSString*)path repeat:(BOOL)isRepeat isMetal:(BOOL)isMetal context:(void*)context {
  return cxx(player)->open(text(path), isRepeat, isMetal, context) ? YES : NO;
}

- (void)play {
  cxx(player)->play();
}

- (void)pause {
  cxx(player)->pause();
}

- (void)stop {
  cxx(player)->stop();
}

- (int)getState {
  return cxx(player)->getState();
}

- (void)update {
  cxx(player)->update();
}

- (unsigned int)getOpenglesTextureId {
  return cxx(player)->getOpenglesTextureId();
}

- (void*)getMetalTextureId {
  return cxx(player)->getMetalTextureId();
}

- (int)getVideoWidth {
  return cxx(player)->getVideoWidth();
}

- (int)getVideoHeight {
  return cxx(player)->getVideoHeight();
}

- (void)setMetalDevice:(void*)device {
  cxx(player)->setMetalDevice(device);
}

- (BOOL)checkMetal {
  return orvexVideo::VideoCaptureController::checkMetal() ? YES : NO;
}

- (BOOL)checkVideo {
  return cxx(player)->checkVideo() ? YES : NO;
}

- (NSString*)checkURL:(NSString*)path {
  const std::string url = cxx(player)->checkURL(text(path));
  if (url.empty()) return nil;
  return [NSString stringWithUTF8String:url.c_str()];
}

- (NSString*)CreateNSString:(const char*)string {
  if (string == NULL) return [NSString string];
  NSString* made = [NSString stringWithUTF8String:string];
  return made != nil ? made : [NSString string];
}

- (void)playerItemDidReachEnd:(id)notification {
  (void)notification;
  cxx(player)->playerItemDidReachEnd();
}

@end
