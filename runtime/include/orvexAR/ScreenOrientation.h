#pragma once
// Orientation of the application's screen relative to the camera image.

namespace orvexAR {

/// 1 and 2: portrait (the screen's vertical axis runs along the camera
/// image's width; 2 is 1 turned by half a turn). 3 and 4: landscape (the
/// screen's horizontal axis runs along the image width; 4 is 3 turned by half
/// a turn). The engine starts in 3.
enum ScreenOrientation : int {
  SCREEN_ORIENTATION_PORTRAIT = 1,
  SCREEN_ORIENTATION_PORTRAIT_UPSIDE_DOWN = 2,
  SCREEN_ORIENTATION_LANDSCAPE_LEFT = 3,
  SCREEN_ORIENTATION_LANDSCAPE_RIGHT = 4,
};

}  // namespace orvexAR
