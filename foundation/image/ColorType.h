#pragma once
// Internal pixel layouts of camera images, named by their bits per pixel.

#include <cstdint>

namespace orvexAR {

/// Pixel layout of a ColorImage. Only the named values occur; any other value
/// (0 included) stands for "no layout" and gives images of 0 bytes.
enum ColorType : int32_t {
  COLOR_TYPE_NONE = 0,
  /// One byte per pixel (gray).
  COLOR_TYPE_GRAY = 8,
  /// 4:2:0: a full-resolution luma plane of width x height bytes, chroma after it.
  COLOR_TYPE_YUV420 = 12,
  /// Three interleaved bytes per pixel.
  COLOR_TYPE_RGB = 24,
  /// Four interleaved bytes per pixel; the fourth byte is ignored for gray.
  COLOR_TYPE_RGBA = 32,
};

/// Byte size of a width x height image of the given layout: width x height,
/// (width x height x 3) / 2, x 3, x 4, and 0 for any other layout. Negative
/// sizes and sizes beyond INT32_MAX give 0.
int32_t colorTypeByteSize(ColorType type, int32_t width, int32_t height);

}  // namespace orvexAR
