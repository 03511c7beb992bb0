#pragma once
// The platform's decoded image and 8-bit RGBA bitmap drawing context, as the
// image loader uses them. On this host an image is decoded by OpenCV with
// its stored pixels (no orientation applied, as the platform draws an image
// at (0, 0) with its own size) and drawing converts them to the bitmap's
// layout.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>

namespace orvexAR {

/// A decoded image: the stored pixels of the file, 8 or 16 bits per channel,
/// gray, gray with alpha, BGR or BGRA (OpenCV's channel order).
struct CGImage {
  cv::Mat pixels;

  int width() const { return pixels.cols; }
  int height() const { return pixels.rows; }
};

/// Decodes an encoded image file (PNG, JPEG, ...) held in memory; null when
/// the bytes are no image OpenCV decodes.
std::unique_ptr<CGImage> createImageFromData(const uint8_t* bytes, size_t length);

/// A bitmap drawing context: width x height pixels of 4 bytes (red, green,
/// blue, alpha), 8 bits per channel, device RGB, colour premultiplied by
/// alpha, rows width x 4 bytes apart, drawing into a buffer it owns.
class BitmapContext {
 public:
  /// Takes the zero-filled buffer of width x 4 x height bytes.
  BitmapContext(int width, int height, std::unique_ptr<uint8_t[]> data);

  int width() const { return m_width; }
  int height() const { return m_height; }
  size_t bytesPerRow() const { return size_t(m_width) * 4; }
  /// The pixel data; null once released.
  uint8_t* data() { return m_data.get(); }

  /// Draws image with its top-left corner at (0, 0) at its own size, clipped
  /// to the bitmap: each channel brought to 8 bits (rounded), gray spread to
  /// red, green and blue, an opaque alpha where the image has none, and the
  /// colour premultiplied by alpha (rounded).
  void drawImage(const CGImage& image);

 private:
  int m_width;
  int m_height;
  /// width x 4 x height bytes owned by the context.
  std::unique_ptr<uint8_t[]> m_data;
};

/// A bitmap context of image's size drawing into a new zero-filled buffer,
/// or null with one line on the platform log: "Error allocating color space
/// RGB\n" (never on this host, which always has device RGB), "Error
/// allocating memory for bitmap\n" when the buffer cannot be allocated, and
/// "Bitmap context not created" for a null or empty image.
std::unique_ptr<BitmapContext> newBitmapRGBA8ContextFromImage(CGImage* image);

}  // namespace orvexAR
