#pragma once
// The luminance view through which the barcode library reads one image
// buffer: an owned copy of the pixels and their depth (bytes per pixel).
//
// Gray and 4:2:0 images are read through their luma byte; 3- and 4-byte
// colour through (306 R + 601 G + 117 B + 512) >> 10, byte 0 taken as red
// (the reader's own weights, not the engine's gray conversion).
//
// Threading: immutable after create; any thread may read it.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/ColorFormat.h"

namespace orvexAR {

class ImageReaderSource {
 public:
  /// Bytes per pixel of a colour type: gray 1, 4:2:0 1 (luma plane only),
  /// 3-byte colour 3, 4-byte colour 4, anything else 0.
  static int depthOf(int colorType);

  /// A source holding a copy of width x height x depth bytes of `data`. A
  /// null `data` or a non-positive size gives an empty 0 x 0 source; an
  /// unsupported colour type keeps the size but copies nothing.
  static std::shared_ptr<ImageReaderSource> create(const unsigned char* data, int width,
                                                    int height, int colorType);

  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  int getDepth() const { return m_depth; }

  /// Fills `row` (sized to the width when it is smaller) with the luminance
  /// of row y and returns it. Throws std::invalid_argument("Unexpected image
  /// depth") for a depth other than 1, 3 or 4 and std::out_of_range for a
  /// row outside the image.
  std::vector<uint8_t>& getRow(int y, std::vector<uint8_t>& row) const;
  /// Width x height luminance values, row after row; throws as getRow.
  std::vector<uint8_t> getMatrix() const;

 private:
  ImageReaderSource(int width, int height, int depth, std::vector<uint8_t> pixels);
  void convertRow(int y, uint8_t* out) const;

  int m_width;
  int m_height;
  int m_depth;                  ///< bytes per pixel (0: unsupported)
  std::vector<uint8_t> m_pixels;  ///< width x height x depth bytes
};

}  // namespace orvexAR
