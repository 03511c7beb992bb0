/*
 * Stores a thumbnail's numbers and takes over its pixel array, freeing the one held before.
 */
#include "runtime/SurfaceThumbnailImpl.h"

namespace orvexAR {

void SurfaceThumbnailImpl::setProperty(int width, int height, int length, int bpp,
                                       unsigned char* data) {
  width_ = width;
  height_ = height;
  length_ = length;
  bpp_ = bpp;
  data_.reset(data);
}

}  // namespace orvexAR
