#pragma once
// A captured image and its presentation time, as a capture device hands it
// to the session's video output.
//
// The pixel buffer is NV12: plane 0 luma (height rows), plane 1 interleaved
// Cb Cr (height / 2 rows), each with its own row stride (a stride may exceed
// the width). Ownership is shared: the device's buffer pool takes a buffer
// back for the next frame only once no sample holds it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ios/capture/CaptureTypes.h"

namespace orvexAR::capture {

class PixelBuffer {
 public:
  /// An NV12 buffer of width x height (even, positive) with the given row
  /// strides (at least the width), zero bytes.
  PixelBuffer(int width, int height, int lumaStride, int chromaStride);

  int width() const { return m_width; }
  int height() const { return m_height; }
  uint32_t pixelFormat() const { return PIXEL_FORMAT_420V; }
  /// Plane 0 (luma) or 1 (Cb Cr); null for any other plane.
  uint8_t* baseAddressOfPlane(int plane);
  const uint8_t* baseAddressOfPlane(int plane) const;
  int bytesPerRowOfPlane(int plane) const;
  int heightOfPlane(int plane) const;

 private:
  int m_width;
  int m_height;
  int m_strides[2];
  std::vector<uint8_t> m_bytes;
};

struct SampleBuffer {
  std::shared_ptr<PixelBuffer> imageBuffer;
  CaptureTime presentationTimeStamp;
};

/// Buffers reused once no sample holds them: the last holder's release
/// hands a buffer back to the pool (under the pool's lock, so the next
/// writer sees every read of the previous holder finished). take() is
/// called by one device thread; releases come from any thread. Buffers out
/// when the pool is destroyed are freed by their last holder.
class PixelBufferPool {
 public:
  PixelBufferPool();
  /// A buffer of width x height that nobody else holds: a returned one of
  /// that size when there is one, else a new one: tightly packed rows, the
  /// chroma plane right after the luma plane.
  std::shared_ptr<PixelBuffer> take(int width, int height);

 private:
  struct Returned {
    /// Guards buffers.
    std::mutex lock;
    std::vector<std::unique_ptr<PixelBuffer>> buffers;
  };
  std::shared_ptr<Returned> m_returned;
};

}  // namespace orvexAR::capture
