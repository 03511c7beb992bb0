#pragma once
// Image buffer of the cloud feature client: rows stored back to back, the
// width also being the row pitch in pixels. Created only by Img_Create_Y8 and
// Img_Create_BGR888, which allocate the pixels without clearing them.
//
// Threading: an image belongs to the call that made it; several threads may
// read one image that nobody writes.

#include <cstdint>
#include <memory>

namespace orvexAR::cloudclient {

/// Pixel type of an image: one gray byte, or three bytes in blue, green, red order.
enum ImgType : int32_t { IMG_TYPE_Y8 = 8, IMG_TYPE_BGR888 = 16 };

/// Largest pixel buffer an image may have (256 MiB); larger requests give no image.
constexpr int64_t IMG_MAX_BYTES = int64_t(1) << 28;

struct Img {
  int32_t width = 0;   ///< pixels per row, also the row pitch
  int32_t height = 0;  ///< rows
  int32_t type = 0;    ///< IMG_TYPE_Y8 or IMG_TYPE_BGR888
  int32_t size = 0;    ///< byte size: width x height (x 3 for BGR888)
  std::unique_ptr<uint8_t[]> data;  ///< owned pixels, not cleared at creation
};

/// New gray image; empty for a negative size or one above IMG_MAX_BYTES.
/// A zero width or height gives an image without pixels.
std::shared_ptr<Img> Img_Create_Y8(int32_t width, int32_t height);
/// New three-byte image, with the same rules.
std::shared_ptr<Img> Img_Create_BGR888(int32_t width, int32_t height);

/// True for a non-null gray image.
inline bool isGray(const std::shared_ptr<Img>& img) { return img && img->type == IMG_TYPE_Y8; }

}  // namespace orvexAR::cloudclient
