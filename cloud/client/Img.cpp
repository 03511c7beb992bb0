/*
 * Allocates both pixel formats through one helper that reports a negative size or a failed pixel
 * allocation as null.
 */
#include "cloud/client/Img.h"

#include <new>

namespace orvexAR::cloudclient {

namespace {

std::shared_ptr<Img> create(int32_t width, int32_t height, int32_t type, int32_t bytesPerPixel) {
  if (width < 0 || height < 0) return nullptr;
  const int64_t bytes = int64_t(width) * int64_t(height) * bytesPerPixel;
  if (bytes > IMG_MAX_BYTES) return nullptr;
  auto img = std::make_shared<Img>();
  img->width = width;
  img->height = height;
  img->type = type;
  // The 2^28 byte limit keeps this narrowing exact.
  img->size = static_cast<int32_t>(bytes);
  // A zero-area image still gets one byte, so a null pointer here means only that the allocation
  // failed.
  img->data.reset(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
  if (!img->data) return nullptr;
  return img;
}

}  // namespace

std::shared_ptr<Img> Img_Create_Y8(int32_t width, int32_t height) {
  return create(width, height, IMG_TYPE_Y8, 1);
}

std::shared_ptr<Img> Img_Create_BGR888(int32_t width, int32_t height) {
  return create(width, height, IMG_TYPE_BGR888, 3);
}

}  // namespace orvexAR::cloudclient
