#pragma once
// Decodes an encoded image file into 3-byte RGB pixels through the
// platform's image classes (BitmapContext.h). Nothing in the engine calls it.
//
// Stateless; may run on any thread.

#include <cstdio>
#include <string>

namespace orvexAR {

class iOSImageLoader {
 public:
  /// Largest file the loader reads, in bytes.
  static constexpr int MAX_FILE_BYTES = 64 << 20;
  /// Largest decoded width or height.
  static constexpr int MAX_IMAGE_SIDE = 8192;

  /// Loading by path is not offered: returns false and leaves the outputs.
  static bool loadImage(std::string path, int& width, int& height, int& format,
                        unsigned char** pixels);

  /// Reads length bytes from the open file (from its current position) and
  /// decodes them. On success sets width and height to the image's, format
  /// to 0 and *pixels to a new width x height x 3 buffer (red, green, blue
  /// per pixel, in row order; colour premultiplied by alpha, alpha dropped)
  /// that the caller releases with delete[]; returns true. Returns false,
  /// outputs untouched, with one line of diagnostics, for a null file or
  /// pixels, a length below 1 or above MAX_FILE_BYTES, a short read, bytes
  /// that are no image, a side above MAX_IMAGE_SIDE or a bitmap without
  /// pixel data.
  static bool loadImage(FILE* file, int length, int& width, int& height, int& format,
                        unsigned char** pixels);
};

}  // namespace orvexAR
