/*
 * Reads an encoded image into memory, has the platform classes decode it into an RGBA bitmap, and
 * packs that into a new array of three bytes per pixel. Each intermediate result has an owner, so
 * an early return frees what was made so far. The output parameters are written only after the
 * last check, which leaves them untouched on failure.
 */
#include "platform/ios/iOSImageLoader.h"

#include <memory>
#include <new>
#include <vector>

#include "foundation/util/Log.h"
#include "platform/ios/BitmapContext.h"
#include "platform/ios/PlatformLog.h"

namespace orvexAR {

bool iOSImageLoader::loadImage(std::string /*path*/, int& /*width*/, int& /*height*/,
                               int& /*format*/, unsigned char** /*pixels*/) {
  return false;
}

bool iOSImageLoader::loadImage(FILE* file, int length, int& width, int& height, int& format,
                               unsigned char** pixels) {
  if (file == nullptr || pixels == nullptr) {
    logLine("Image loader: no file or no pixel output");
    return false;
  }
  // Checked before the cast to size_t, where a negative length would turn into a huge one.
  if (length < 1 || length > MAX_FILE_BYTES) {
    logLine("Image loader: length %d is outside 1..%d bytes", length, MAX_FILE_BYTES);
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  const size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
  if (read != bytes.size()) {
    logLine("Image loader: read %zu of %d bytes", read, length);
    return false;
  }
  const std::unique_ptr<CGImage> image = createImageFromData(bytes.data(), bytes.size());
  // A null image passes this test and goes on as a null pointer, so the context check has to come
  // before *image is dereferenced.
  if (image != nullptr && (image->width() > MAX_IMAGE_SIDE || image->height() > MAX_IMAGE_SIDE)) {
    logLine("Image loader: %d x %d image exceeds %d pixels a side", image->width(), image->height(),
            MAX_IMAGE_SIDE);
    return false;
  }
  const std::unique_ptr<BitmapContext> context = newBitmapRGBA8ContextFromImage(image.get());
  if (context == nullptr) return false;
  context->drawImage(*image);
  const uint8_t* bitmap = context->data();
  if (bitmap == nullptr) {
    platformLog("Error getting bitmap pixel data\n");
    return false;
  }
  const size_t count = size_t(context->width()) * size_t(context->height());
  std::unique_ptr<unsigned char[]> rgb(new (std::nothrow) unsigned char[count * 3]);
  if (rgb == nullptr) {
    logLine("Image loader: cannot allocate %zu bytes of pixels", count * 3);
    return false;
  }
  // Drops every fourth byte: pixel 2 moves from bytes 8 to 10 to bytes 6 to 8, and its alpha at
  // byte 11 is skipped.
  for (size_t i = 0; i < count; ++i) {
    rgb[3 * i] = bitmap[4 * i];
    rgb[3 * i + 1] = bitmap[4 * i + 1];
    rgb[3 * i + 2] = bitmap[4 * i + 2];
  }
  width = context->width();
  height = context->height();
  format = 0;
  *pixels = rgb.release();
  return true;
}

}  // namespace orvexAR
