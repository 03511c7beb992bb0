#pragma once
// Pixel formats of the camera frames an application pushes or the platform
// camera delivers.

namespace orvexAR {

/// Public pixel format of a frame. Formats 2 to 4 are 4:2:0 layouts whose
/// first width x height bytes are the full-resolution luma plane; the engine
/// reads only that plane of them, so their chroma layout is not interpreted.
///
/// Byte order of the 3- and 4-byte formats: blue, green, red (then alpha),
/// as the camera delivers them. The engine's gray is
/// (29 x blue + 150 x green + 77 x red) >> 8, so a frame whose bytes run red
/// first gets a gray that is off by up to 47 levels.
enum ColorFormat : int {
  /// Three bytes per pixel, interleaved: blue, green, red.
  COLOR_FORMAT_BGR888 = 1,
  /// Bi-planar 4:2:0 with interleaved chroma (what the platform camera delivers).
  COLOR_FORMAT_YUV420SP_NV12 = 2,
  /// Bi-planar 4:2:0, the other chroma order.
  COLOR_FORMAT_YUV420SP_NV21 = 3,
  /// Planar 4:2:0.
  COLOR_FORMAT_YUV420P = 4,
  /// One byte per pixel, gray.
  COLOR_FORMAT_GRAY8 = 5,
  /// Four bytes per pixel, interleaved: blue, green, red, alpha (ignored).
  COLOR_FORMAT_BGRA8888 = 6,

  /// Former names of formats 1 and 6; the bytes still run blue first.
  COLOR_FORMAT_RGB888 [[deprecated("the bytes run blue first: use COLOR_FORMAT_BGR888")]] = 1,
  COLOR_FORMAT_RGBA8888 [[deprecated("the bytes run blue first: use COLOR_FORMAT_BGRA8888")]] = 6,
};

}  // namespace orvexAR
