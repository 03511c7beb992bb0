#pragma once
// One camera image in any internal pixel layout (ColorType), owned or
// borrowed, and its gray version: the single gray formula of the engine,
// (29 x byte 0 + 150 x byte 1 + 77 x byte 2) >> 8, lives here.
//
// Threading: no internal locking; one thread uses an image at a time.

#include <cstdint>
#include <memory>

#include "foundation/image/GrayImage.h"
#include "runtime/ColorFormat.h"

namespace orvexAR {

class ColorImage {
 public:
  /// Image of the given layout; its byte size follows the layout (see
  /// colorTypeByteSize; an image above INT32_MAX bytes is made 0 x 0). With copy, allocates an
  /// owned buffer and copies that many bytes from pixels when non-null (a null source leaves it
  /// zeroed); without, borrows pixels. Gray images (type 8) also carry a borrowing gray view over
  /// the buffer.
  ColorImage(int32_t width, int32_t height, ColorType type, uint8_t* pixels, bool copy);
  virtual ~ColorImage();
  ColorImage(const ColorImage&) = delete;
  ColorImage& operator=(const ColorImage&) = delete;

  int32_t getWidth() const { return m_width; }
  int32_t getHeight() const { return m_height; }
  /// Byte size of the pixels for the layout.
  int32_t getSize() const { return m_size; }
  ColorType getType() const { return m_type; }
  uint8_t* getData() { return m_data; }
  const uint8_t* getData() const { return m_data; }

  /// Non-null: an owning image copies getSize() bytes into its buffer, a
  /// borrowing image takes the pointer over. Null: the image is left without
  /// pixels (an owning image releases its buffer).
  void setData(uint8_t* pixels);

  /// For type 8, the gray view over the current pixels (owned by this image,
  /// valid until it is destroyed); null for other types.
  GrayImage* getGrayImage();

  /// New width x height gray image of the pixels: types 8 and 12 copy the
  /// first width x height bytes; type 24 converts 8 x (count / 8) pixels
  /// (the rest stay 0); type 32 converts every pixel (byte 3 ignored); other
  /// types read three-byte pixels from a borrowed buffer. An image without
  /// pixels gives zeros.
  std::unique_ptr<GrayImage> makeGrayImageN() const;

  /// The same conversion into gray, only when gray is exactly width x height;
  /// for type 24 the pixels after the last group of eight keep their values.
  void fillGrayImage(GrayImage* gray) const;

 private:
  /// Writes the gray of the pixels into out (width x height bytes).
  void convertInto(uint8_t* out) const;

  ColorType m_type;                       ///< pixel layout
  int32_t m_size = 0;                     ///< byte size of the pixels for the layout
  int32_t m_width = 0;                    ///< pixels per row
  int32_t m_height = 0;                   ///< rows
  uint8_t* m_data = nullptr;              ///< the pixels (owned or borrowed); may be null
  bool m_owns = false;                    ///< whether m_buffer holds the pixels
  std::unique_ptr<uint8_t[]> m_buffer;    ///< owned buffer of m_size bytes
  std::unique_ptr<GrayImage> m_grayView;  ///< borrowing view; type 8 only
};

}  // namespace orvexAR
