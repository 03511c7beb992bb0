/*
 * Maps a pixel layout and an image size to a byte count; 0 stands for empty, unknown and too large
 * alike, so a caller cannot tell these apart.
 */
#include "foundation/image/ColorType.h"

#include <limits>

namespace orvexAR {

int32_t colorTypeByteSize(ColorType type, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t pixels = int64_t(width) * height;
  int64_t bytes = 0;
  switch (type) {
    case COLOR_TYPE_GRAY:
      bytes = pixels;
      break;
    case COLOR_TYPE_YUV420:
      // Truncates for odd pixel counts: 3 x 3 gives 13.
      bytes = (pixels * 3) / 2;
      break;
    case COLOR_TYPE_RGB:
      bytes = pixels * 3;
      break;
    case COLOR_TYPE_RGBA:
      bytes = pixels * 4;
      break;
    default:
      bytes = 0;
      break;
  }
  return bytes > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(bytes);
}

}  // namespace orvexAR
