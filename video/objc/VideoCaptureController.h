// VideoCaptureController for the object runtime: the C++ player
// (orvexVideo::VideoCaptureController) behind the platform's method names.
// Manual reference counting: nothing is returned owned. Threading as the C++
// class: one application thread; update and the texture getters where the
// OpenGL ES context given to open is current.

#import <Foundation/NSObject.h>

@class NSString;

@interface VideoCaptureController : NSObject {
  void* player;  ///< orvexVideo::VideoCaptureController, owned
}
/// YES when a playable video track was found. `context` is the EGLContext
/// (nil: the current one) or, with isMetal, the Metal device.
- (BOOL)open:(NSString*)path repeat:(BOOL)isRepeat isMetal:(BOOL)isMetal context:(void*)context;
- (void)play;
- (void)pause;
- (void)stop;
- (int)getState;
- (void)update;
- (unsigned int)getOpenglesTextureId;
- (void*)getMetalTextureId;
- (int)getVideoWidth;
- (int)getVideoHeight;
- (void)setMetalDevice:(void*)device;
- (BOOL)checkMetal;
- (BOOL)checkVideo;
/// The URL text the path names (nil when none).
- (NSString*)checkURL:(NSString*)path;
/// The C string as a string object; the empty string for NULL.
- (NSString*)CreateNSString:(const char*)text;
- (void)playerItemDidReachEnd:(id)notification;
@end
