/*
 * Holds camera pixels, either in its own buffer or through a borrowed pointer, and converts them
 * to gray. Reads go through m_data; m_buffer backs it only for owning images. Both gray
 * conversions check that pixels exist and then share convertInto(), which does no checks itself.
 * Borrowed memory must stay valid while the image uses it and be large enough for the layout.
 */
#include "foundation/image/ColorImage.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/image/ImageKernels.h"
#include "foundation/util/Log.h"

namespace orvexAR {

ColorImage::ColorImage(int32_t width, int32_t height, ColorType type, uint8_t* pixels, bool copy)
    : m_type(type) {
  if (width < 0 || height < 0) {
    logLine("ColorImage: invalid size %d x %d", width, height);
    width = height = 0;
  }
  m_width = width;
  m_height = height;
  const uint64_t bytes = colorTypeByteSize(type, width, height);
  // The pixel count has its own limit because convertInto() multiplies width by height in 32 bits;
  // 50000 x 50000 is 2.5 billion and would overflow. A rejected image keeps m_size at 0.
  if (bytes > uint64_t(std::numeric_limits<int32_t>::max()) ||
      int64_t(width) * height > std::numeric_limits<int32_t>::max()) {
    logLine("ColorImage: image of %d x %d pixels is too large", width, height);
    m_width = m_height = 0;
  } else {
    m_size = static_cast<int32_t>(bytes);
  }
  m_owns = copy;
  if (copy) {
    // Zeroed, so that an image made without a source never shows stale memory.
    m_buffer.reset(new uint8_t[std::max<int32_t>(m_size, 1)]());
    m_data = m_buffer.get();
    if (pixels != nullptr && m_size > 0) std::memcpy(m_data, pixels, size_t(m_size));
  } else {
    m_data = pixels;
  }
  // Built last because the view shares m_data, which must already point at its final memory.
  if (m_type == COLOR_TYPE_GRAY) {
    m_grayView = std::make_unique<GrayImage>(m_width, m_height, m_data, false, false);
  }
}

ColorImage::~ColorImage() = default;

void ColorImage::setData(uint8_t* pixels) {
  if (pixels == nullptr) {
    m_buffer.reset();
    m_data = nullptr;
    return;
  }
  if (!m_owns) {
    m_data = pixels;
    return;
  }
  // An earlier null call released the buffer, so it is allocated again at the unchanged size.
  if (m_buffer == nullptr) m_buffer.reset(new uint8_t[std::max<int32_t>(m_size, 1)]());
  m_data = m_buffer.get();
  // Skips the copy when the caller passes this image's own buffer, since memcpy must not be given
  // overlapping ranges.
  if (m_size > 0 && pixels != m_data) std::memcpy(m_data, pixels, size_t(m_size));
}

GrayImage* ColorImage::getGrayImage() {
  if (m_type != COLOR_TYPE_GRAY) return nullptr;
  // setData() may have replaced m_data, so the view is pointed at the current pixels on every
  // call; call this again after changing them.
  m_grayView->setSharedData(m_data);
  return m_grayView.get();
}

void ColorImage::convertInto(uint8_t* out) const {
  const int32_t count = m_width * m_height;
  switch (m_type) {
    case COLOR_TYPE_GRAY:
    case COLOR_TYPE_YUV420:
      std::memcpy(out, m_data, size_t(count));
      break;
    case COLOR_TYPE_RGB:
      neon_cvtColorRGB2Gray(m_data, out, count);
      break;
    case COLOR_TYPE_RGBA:
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = m_data + 4 * int64_t(i);
        // Bytes 10, 20, 30 give (290 + 3000 + 2310) >> 8 = 21. The weights sum to 256, so 255 in
        // all three stays 255.
        out[i] = grayFromBytes(p[0], p[1], p[2]);
      }
      break;
    default:
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = m_data + 3 * int64_t(i);
        out[i] = grayFromBytes(p[0], p[1], p[2]);
      }
      break;
  }
}

std::unique_ptr<GrayImage> ColorImage::makeGrayImageN() const {
  auto gray = std::make_unique<GrayImage>(m_width, m_height, nullptr, false);
  if (m_data == nullptr) return gray;
  if (m_owns && m_size == 0) {
    // An owned buffer of an unknown layout holds no pixels to read.
    logLine("ColorImage: no gray conversion for color type %d", int(m_type));
    return gray;
  }
  convertInto(gray->getData());
  return gray;
}

void ColorImage::fillGrayImage(GrayImage* gray) const {
  if (gray == nullptr || gray->getData() == nullptr || gray->getWidth() != m_width ||
      gray->getHeight() != m_height || m_data == nullptr) {
    return;
  }
  if (m_owns && m_size == 0) return;
  convertInto(gray->getData());
}

}  // namespace orvexAR
