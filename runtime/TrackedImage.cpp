/*
 * Copies a camera frame into a buffer the image owns, allocating before it writes any field so
 * that a failed allocation leaves the earlier image whole.
 */
#include "runtime/TrackedImage.h"

#include <algorithm>
#include <new>

#include "foundation/util/Log.h"

namespace orvexAR {

bool TrackedImageImpl::setData(const CameraFrame& frame) {
  const int length = std::max(frame.getLength(), 0);
  if (!m_pixels || length != m_length) {
    // A zero-length frame still gets one byte, so m_pixels is non-null after every successful
    // call.
    std::unique_ptr<unsigned char[]> fresh(
        new (std::nothrow) unsigned char[length > 0 ? length : 1]);
    if (!fresh) {
      logLine("Tracked image : cannot allocate %d bytes", length);
      return false;
    }
    m_pixels = std::move(fresh);
  }
  m_length = length;
  m_width = frame.getWidth();
  m_height = frame.getHeight();
  m_format = frame.getFormat();
  m_frameIndex = frame.getFrameIndex();
  m_timestamp = frame.getTimestamp();
  if (length > 0 && frame.getData() != nullptr)
    std::copy(frame.getData(), frame.getData() + length, m_pixels.get());
  return true;
}

}  // namespace orvexAR
