#pragma once
// Library entry functions of the AR library.
//
// Threading: callable from any thread.

#include <orvexAR/Export.h>
#include <orvexAR/ScreenOrientation.h>

namespace orvexAR {

/// The library's version text (static storage).
ORVEX_API const char* getVersion();
/// Marks the library initialised.
ORVEX_API void init();
/// Clears both video flips of the camera device, then the initialised mark.
ORVEX_API void deinit();
ORVEX_API bool isInitialized();
/// The rendering surface's size in pixels.
ORVEX_API void onSurfaceChanged(int width, int height);
ORVEX_API void setScreenOrientation(ScreenOrientation orientation);

}  // namespace orvexAR
