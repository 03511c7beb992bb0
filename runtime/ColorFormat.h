#pragma once
// Internal pixel layouts (`ColorType`), the mapping from the public
// `ColorFormat` and the byte size of an image of a layout.

#include <orvexAR/ColorFormat.h>

#include <cstdint>

namespace orvexAR {

/// Internal pixel layout, named by its bits per pixel.
enum ColorType : int {
  /// No known layout.
  COLOR_TYPE_NONE = 0,
  /// One byte per pixel, gray.
  COLOR_TYPE_GRAY = 8,
  /// 4:2:0: a full-resolution luma plane first, chroma after it.
  COLOR_TYPE_YUV420 = 12,
  /// Three bytes per pixel, interleaved: blue, green, red.
  COLOR_TYPE_RGB = 24,
  /// Four bytes per pixel, interleaved: blue, green, red, alpha.
  COLOR_TYPE_RGBA = 32,
};

/// True for the public formats 1 to 6.
constexpr bool isKnownColorFormat(int format) {
  return format >= COLOR_FORMAT_BGR888 && format <= COLOR_FORMAT_BGRA8888;
}

/// The layout of a public format: 1 to 6 give 24, 12, 12, 12, 8 and 32;
/// any other value gives COLOR_TYPE_NONE.
constexpr ColorType colorTypeOf(int format) {
  switch (format) {
    case COLOR_FORMAT_BGR888: return COLOR_TYPE_RGB;
    case COLOR_FORMAT_YUV420SP_NV12:
    case COLOR_FORMAT_YUV420SP_NV21:
    case COLOR_FORMAT_YUV420P: return COLOR_TYPE_YUV420;
    case COLOR_FORMAT_GRAY8: return COLOR_TYPE_GRAY;
    case COLOR_FORMAT_BGRA8888: return COLOR_TYPE_RGBA;
    default: return COLOR_TYPE_NONE;
  }
}

/// Byte size of a width x height image of `type`: width*height for gray,
/// (width*height*3)/2 (integer division) for 4:2:0, 3 or 4 bytes a pixel for
/// the interleaved layouts. 0 for an unknown type or a size that is not
/// positive. Computed in 64 bits, so no int size overflows.
constexpr uint64_t colorTypeByteSize(int type, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  switch (type) {
    case COLOR_TYPE_GRAY: return pixels;
    case COLOR_TYPE_YUV420: return pixels * 3u / 2u;
    case COLOR_TYPE_RGB: return pixels * 3u;
    case COLOR_TYPE_RGBA: return pixels * 4u;
    default: return 0;
  }
}

/// Byte size of a width x height image in the public `format`; 0 when the
/// format is unknown or the size not positive.
constexpr uint64_t colorFormatByteSize(int format, int width, int height) {
  return colorTypeByteSize(colorTypeOf(format), width, height);
}

}  // namespace orvexAR
