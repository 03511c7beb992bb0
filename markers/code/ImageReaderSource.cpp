/*
 * Keeps its own copy of an image and delivers it as one luma byte per pixel, by row or as a whole
 * matrix. create settles size and depth, and convertRow does the conversion for both getRow and
 * getMatrix. An unsupported colour type is accepted at creation with depth 0 and shows up as an
 * exception once a row is read.
 */
#include "markers/code/ImageReaderSource.h"

#include <stdexcept>
#include <utility>

namespace orvexAR {

int ImageReaderSource::depthOf(int colorType) {
  switch (colorType) {
    case COLOR_TYPE_GRAY:
    // Depth 1 makes create copy width x height bytes, which for YUV420 is the luma plane alone.
    case COLOR_TYPE_YUV420: return 1;
    case COLOR_TYPE_RGB: return 3;
    case COLOR_TYPE_RGBA: return 4;
    default: return 0;
  }
}

std::shared_ptr<ImageReaderSource> ImageReaderSource::create(const unsigned char* data, int width,
                                                             int height, int colorType) {
  const int depth = depthOf(colorType);
  // Bad input becomes a 0 x 0 image, so checking the width alone is enough below.
  if (data == nullptr || width <= 0 || height <= 0) {
    width = 0;
    height = 0;
  }
  std::vector<uint8_t> pixels;
  if (depth > 0 && width > 0) {
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) *
                         static_cast<size_t>(depth);
    pixels.assign(data, data + bytes);
  }
  return std::shared_ptr<ImageReaderSource>(
      new ImageReaderSource(width, height, depth, std::move(pixels)));
}

ImageReaderSource::ImageReaderSource(int width, int height, int depth, std::vector<uint8_t> pixels)
    : m_width(width), m_height(height), m_depth(depth), m_pixels(std::move(pixels)) {}

void ImageReaderSource::convertRow(int y, uint8_t* out) const {
  if (m_depth != 1 && m_depth != 3 && m_depth != 4) {
    throw std::invalid_argument("Unexpected image depth");
  }
  if (y < 0 || y >= m_height) throw std::out_of_range("row outside the image");
  const size_t depth = static_cast<size_t>(m_depth);
  const uint8_t* in = m_pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(m_width) * depth;
  if (m_depth == 1) {
    for (int x = 0; x < m_width; ++x) out[x] = in[x];
    return;
  }
  for (int x = 0; x < m_width; ++x, in += depth) {
    // The weights add up to 1024 and 512 rounds to nearest: white gives 261632 >> 10 = 255, so the
    // result fits a byte. A fourth channel is ignored.
    const unsigned luma = (306u * in[0] + 601u * in[1] + 117u * in[2] + 512u) >> 10;
    out[x] = static_cast<uint8_t>(luma);
  }
}

std::vector<uint8_t>& ImageReaderSource::getRow(int y, std::vector<uint8_t>& row) const {
  // The row only grows; a longer one keeps its old bytes past m_width.
  if (row.size() < static_cast<size_t>(m_width)) row.resize(static_cast<size_t>(m_width));
  convertRow(y, row.data());
  return row;
}

std::vector<uint8_t> ImageReaderSource::getMatrix() const {
  std::vector<uint8_t> matrix(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
  for (int y = 0; y < m_height; ++y) convertRow(y, matrix.data() + static_cast<size_t>(y) * m_width);
  return matrix;
}

}  // namespace orvexAR
