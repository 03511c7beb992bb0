// The library-wide calls for applications of the object runtime. Class
// methods only; any thread.

#import <Foundation/NSObject.h>

@interface OvxOrvexAR : NSObject
/// Clears both video flips, then the initialised mark.
+ (void)deinit;
+ (BOOL)isInitialized;
/// The rendering surface's size in pixels.
+ (void)onSurfaceChanged:(int)width height:(int)height;
/// 1 and 2 portrait, 3 and 4 landscape (ScreenOrientation).
+ (void)setScreenOrientation:(int)orientation;
@end
