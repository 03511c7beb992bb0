/*
 * Builds one image view on demand and re-points it at each new pixel buffer, so create must come
 * before setFrame can return an image or count a frame.
 */
#include "runtime/ReservedObject.h"

namespace orvexAR {

ReservedObject::ReservedObject() = default;

ReservedObject::~ReservedObject() = default;

void ReservedObject::create(int width, int height, ColorType type, unsigned char* data, bool copy) {
  if (m_frameImage) return;
  m_frameImage = std::make_unique<ColorImage>(width, height, type, data, copy);
}

ColorImage* ReservedObject::setFrame(unsigned char* data) {
  if (!m_frameImage) return nullptr;
  ++m_frameCount;
  m_frameImage->setData(data);
  return m_frameImage.get();
}

}  // namespace orvexAR
