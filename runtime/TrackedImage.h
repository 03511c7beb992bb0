#pragma once
// The tracking state's owned copy of one camera image.
//
// Not thread-safe: written and read on the application's thread only.

#include <orvexAR/TrackedImage.h>

#include <cstdint>
#include <memory>

#include "runtime/CameraFrame.h"

namespace orvexAR {

class TrackedImageImpl final : public TrackedImage {
 public:
  /// An empty image: sizes, index and timestamp 0, format 1, no pixels.
  TrackedImageImpl() = default;
  ~TrackedImageImpl() = default;

  TrackedImageImpl(const TrackedImageImpl&) = delete;
  TrackedImageImpl& operator=(const TrackedImageImpl&) = delete;

  /// Copies `frame`'s pixels, size, format, index and timestamp. The buffer is
  /// reused while the byte length stays the same. Returns false (nothing changed)
  /// when the buffer cannot be allocated.
  bool setData(const CameraFrame& frame);

  int getWidth() const override { return m_width; }
  int getHeight() const override { return m_height; }
  int getLength() const override { return m_length; }
  uint64_t getTimestamp() const override { return m_timestamp; }
  ColorFormat getFormat() const override { return m_format; }
  const unsigned char* getData() const override { return m_pixels.get(); }
  int getIndex() const override { return m_frameIndex; }

 private:
  int m_width = 0;                             ///< pixels
  int m_height = 0;                            ///< pixels
  int m_length = 0;                            ///< bytes in m_pixels
  int m_frameIndex = 0;                        ///< the camera frame's index
  uint64_t m_timestamp = 0;                    ///< the camera frame's capture time
  ColorFormat m_format = COLOR_FORMAT_BGR888;  ///< pixel format
  std::unique_ptr<unsigned char[]> m_pixels;   ///< owned copy, m_length bytes
};

}  // namespace orvexAR
