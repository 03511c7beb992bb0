#pragma once
// The thumbnail a tracker wrapper fills when it saves a map.
//
// Threading: filled and read on the application's threads, one at a time.

#include <orvexAR/SurfaceThumbnail.h>

#include <memory>

namespace orvexAR {

class SurfaceThumbnailImpl : public SurfaceThumbnail {
 public:
  /// ColorFormat of 8-bit gray.
  static constexpr int GRAY_FORMAT = 5;

  int getWidth() override { return width_; }
  int getHeight() override { return height_; }
  int getBpp() override { return bpp_; }
  int getFormat() override { return GRAY_FORMAT; }
  int getLength() override { return length_; }
  unsigned char* getData() override { return data_.get(); }

  /// Stores the numbers and takes ownership of `data` (allocated with
  /// new[]), releasing the previous pixels; null data leaves no pixels.
  void setProperty(int width, int height, int length, int bpp, unsigned char* data);

 private:
  int width_ = 0, height_ = 0, bpp_ = 0, length_ = 0;
  std::unique_ptr<unsigned char[]> data_;  ///< Owned pixels.
};

}  // namespace orvexAR
