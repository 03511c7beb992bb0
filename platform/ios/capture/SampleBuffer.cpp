/*
 * Holds the session preset table, the NV12 pixel storage and the pool that recycles it. A buffer
 * from take() travels inside samples as a shared_ptr, whose deleter puts it back on the returned
 * list for a later take().
 */
#include "platform/ios/capture/SampleBuffer.h"

namespace orvexAR::capture {

namespace {
constexpr const SessionPresetInfo PRESETS[] = {
    {352, 288, "352x288"}, {640, 480, "640x480"}, {1280, 720, "1280x720"},
    {1920, 1080, "1920x1080"}, {3840, 2160, "3840x2160"}};
}  // namespace

// Each constant points into the one table, which makes comparing presets by address work. The
// extern declarations in the header give these const pointers external linkage.
const SessionPreset SESSION_PRESET_352x288 = &PRESETS[0];
const SessionPreset SESSION_PRESET_640x480 = &PRESETS[1];
const SessionPreset SESSION_PRESET_1280x720 = &PRESETS[2];
const SessionPreset SESSION_PRESET_1920x1080 = &PRESETS[3];
const SessionPreset SESSION_PRESET_3840x2160 = &PRESETS[4];

PixelBuffer::PixelBuffer(int width, int height, int lumaStride, int chromaStride)
    : m_width(width), m_height(height), m_strides{lumaStride, chromaStride} {
  // Both planes share one block: 640x480 with strides of 640 takes 307200 + 153600 = 460800 bytes.
  m_bytes.assign(static_cast<size_t>(lumaStride) * height +
                     static_cast<size_t>(chromaStride) * (height / 2),
                 0);
}

uint8_t* PixelBuffer::baseAddressOfPlane(int plane) {
  return const_cast<uint8_t*>(static_cast<const PixelBuffer*>(this)->baseAddressOfPlane(plane));
}

const uint8_t* PixelBuffer::baseAddressOfPlane(int plane) const {
  if (plane == 0) return m_bytes.data();
  if (plane == 1) return m_bytes.data() + static_cast<size_t>(m_strides[0]) * m_height;
  return nullptr;
}

int PixelBuffer::bytesPerRowOfPlane(int plane) const {
  return plane == 0 || plane == 1 ? m_strides[plane] : 0;
}

int PixelBuffer::heightOfPlane(int plane) const {
  return plane == 0 ? m_height : plane == 1 ? m_height / 2 : 0;
}

PixelBufferPool::PixelBufferPool() : m_returned(std::make_shared<Returned>()) {}

std::shared_ptr<PixelBuffer> PixelBufferPool::take(int width, int height) {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard<std::mutex> hold(m_returned->lock);
    auto& list = m_returned->buffers;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->width() == width && list[i]->height() == height) {
        // A reused buffer still holds its previous image, so the writer has to fill it completely.
        buffer = std::move(list[i]);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (!buffer) list.clear();  // buffers of an older size are not needed again
  }
  if (!buffer) buffer = std::make_unique<PixelBuffer>(width, height, width, width);
  // The deleter shares the list rather than pointing at the pool, so a release after the pool is
  // gone still finds a valid lock and list.
  std::shared_ptr<Returned> returned = m_returned;
  return std::shared_ptr<PixelBuffer>(buffer.release(), [returned](PixelBuffer* done) {
    std::lock_guard<std::mutex> hold(returned->lock);
    returned->buffers.emplace_back(done);
  });
}

}  // namespace orvexAR::capture
