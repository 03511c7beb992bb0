#pragma once
// Gray image of the first keyframe of a map that has just been saved.

#include <orvexAR/Export.h>

namespace orvexAR {

class ORVEX_API SurfaceThumbnail {
 public:
  virtual ~SurfaceThumbnail() = default;
  virtual int getWidth() = 0;
  virtual int getHeight() = 0;
  /// Bytes per pixel (1 for gray).
  virtual int getBpp() = 0;
  /// Always 5, the ColorFormat of 8-bit gray pixels.
  virtual int getFormat() = 0;
  virtual int getLength() = 0;
  /// The pixels, or null before the first successful save.
  virtual unsigned char* getData() = 0;
};

}  // namespace orvexAR
