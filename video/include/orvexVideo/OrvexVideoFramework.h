#pragma once
// OrvexVideoFramework: plays video files into GPU textures for drawing on
// tracked targets. Version symbols of the library.

#if defined(ORVEX_VIDEO_BUILDING_LIBRARY)
#define ORVEX_VIDEO_API __attribute__((visibility("default")))
#else
#define ORVEX_VIDEO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/// The library's version number, 1.0.
ORVEX_VIDEO_API extern const double OrvexVideoFrameworkVersionNumber;
/// "@(#)PROGRAM:OrvexVideoFramework  PROJECT:OrvexVideoFramework-1" and a
/// line feed.
ORVEX_VIDEO_API extern const unsigned char OrvexVideoFrameworkVersionString[];

#ifdef __cplusplus
}
#endif
