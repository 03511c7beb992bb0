#pragma once
// Pixel formats of the camera frames an application pushes or the platform
// camera delivers.

namespace orvexAR {

/// Public pixel format of a frame. Formats 2 to 4 are 4:2:0 layouts whose
/// first width x height bytes are the full-resolution luma plane; the engine
/// reads only that plane of them, so their chroma layout is not interpreted.
enum ColorFormat : int {
  /// Three bytes per pixel, interleaved.
  COLOR_FORMAT_RGB888 = 1,
  /// Bi-planar 4:2:0 with interleaved chroma (what the platform camera delivers).
  COLOR_FORMAT_YUV420SP_NV12 = 2,
  /// Bi-planar 4:2:0, the other chroma order.
  COLOR_FORMAT_YUV420SP_NV21 = 3,
  /// Planar 4:2:0.
  COLOR_FORMAT_YUV420P = 4,
  /// One byte per pixel, gray.
  COLOR_FORMAT_GRAY8 = 5,
  /// Four bytes per pixel, interleaved.
  COLOR_FORMAT_RGBA8888 = 6,
};

}  // namespace orvexAR
