/*
 * Copies incoming images into a newest-first ring and hands out handles that count their holders.
 * setNewFrame checks an image, then refills the oldest frame, reuses a retired one or allocates.
 * getLastFrame marks the front frame as held, and that count is what keeps a later store from
 * overwriting pixels a reader still uses.
 */
#include "runtime/CameraFrameCache.h"

#include <algorithm>
#include <new>

#include "foundation/util/Log.h"
#include "runtime/ColorFormat.h"

namespace orvexAR {

CameraFrameCache& CameraFrameCache::getInstance() {
  // Never deleted: objects destroyed at process exit may still use the cache.
  static CameraFrameCache* const instance = new CameraFrameCache();
  return *instance;
}

CameraFrameCache::CameraFrameCache() {
  // setNewFrame makes room before it adds to either list, so with this capacity reserved neither
  // vector reallocates while frames move between them.
  m_frames.reserve(MAX_FRAMES);
  m_retired.reserve(MAX_FRAMES);
  m_sensorData.fill(0.0f);
  m_sensorData[0] = CameraFrame::NO_SENSOR_DATA;
}

CameraFrameCache::~CameraFrameCache() { clear(); }

std::shared_ptr<const CameraFrame> CameraFrameCache::hold(
    const std::shared_ptr<CameraFrame>& frame) {
  // Marked before the handle exists; if making the handle throws, the
  // deleter runs and unmarks it again.
  frame->m_holds.fetch_add(1, std::memory_order_relaxed);
  // The deleter frees no frame itself: its captured owner keeps the frame alive even after the
  // cache has dropped it. Copies of a handle share one deleter, so the count falls once, when the
  // last copy dies. The release pairs with the acquire loads, so a holder's reads are finished
  // before a refill writes.
  return std::shared_ptr<const CameraFrame>(
      frame.get(), [owner = frame](const CameraFrame* held) {
        held->m_holds.fetch_sub(1, std::memory_order_release);
      });
}

bool CameraFrameCache::setNewFrame(const unsigned char* pixels, int length, int width,
                                   int height, ColorFormat format, uint64_t timestamp) {
  if (pixels == nullptr) {
    logLine("Camera frame refused : no pixels (width %d, height %d, format %d, length %d)",
            width, height, static_cast<int>(format), length);
    return false;
  }
  if (width <= 0 || height <= 0 || !isKnownColorFormat(format)) {
    logLine("Camera frame refused : bad size or format (width %d, height %d, format %d)",
            width, height, static_cast<int>(format));
    return false;
  }
  // An NV12 image of 640 x 480 needs 640 * 480 * 3 / 2 = 460800 bytes: 460799 is refused, while a
  // longer buffer is accepted and copied whole.
  const uint64_t needed = colorFormatByteSize(format, width, height);
  if (length < 0 || static_cast<uint64_t>(length) < needed) {
    logLine("Camera frame refused : length %d is less than %llu bytes of %d x %d format %d",
            length, static_cast<unsigned long long>(needed), width, height,
            static_cast<int>(format));
    return false;
  }

  std::lock_guard<std::mutex> frameGuard(m_frameLock);
  // Compares byte length, not dimensions: gray 640 x 480 and 1280 x 240 are both 307200 bytes and
  // share the ring. Must run before the index is computed, since clearing restarts the counter.
  if (!m_frames.empty() && m_frames.back()->getLength() != length) clearLocked();

  std::lock_guard<std::mutex> sensorGuard(m_sensorLock);
  const int index = m_frameCounter + 1;
  try {
    // A count of 0 cannot rise during the refill, because handles are made only under m_frameLock.
    if (static_cast<int>(m_frames.size()) >= MAX_FRAMES &&
        m_frames.back()->m_holds.load(std::memory_order_acquire) == 0) {
      // Only the cache holds the oldest frame: refill it in place and make
      // it the newest.
      m_frames.back()->setNewData(pixels, length, width, height, format, index,
                                  m_sensorData.data(), timestamp);
      // Moves only pointers: the refilled last frame goes to the front and the others shift back
      // by one.
      std::rotate(m_frames.begin(), m_frames.end() - 1, m_frames.end());
    } else {
      std::shared_ptr<CameraFrame> frame = takeRetiredLocked(length);
      if (frame) {
        frame->setNewData(pixels, length, width, height, format, index, m_sensorData.data(),
                          timestamp);
      } else {
        frame = std::make_shared<CameraFrame>(pixels, length, width, height, format, index,
                                              m_sensorData.data(), timestamp);
        ++m_allocations;
      }
      // A full ring whose oldest frame is still held elsewhere retires it;
      // its holders keep it alive and unchanged.
      if (static_cast<int>(m_frames.size()) >= MAX_FRAMES) {
        // The dropped frame lives on with its holders but can no longer be reused.
        if (static_cast<int>(m_retired.size()) >= MAX_FRAMES) m_retired.erase(m_retired.begin());
        m_retired.push_back(std::move(m_frames.back()));
        m_frames.pop_back();
      }
      m_frames.insert(m_frames.begin(), std::move(frame));
    }
  } catch (const std::bad_alloc&) {
    logLine("Camera frame refused : cannot allocate %d bytes", length);
    return false;
  }
  // Advanced only after a successful store, so a failed allocation leaves no gap in the indices.
  m_frameCounter = index;
  return true;
}

std::shared_ptr<const CameraFrame> CameraFrameCache::getLastFrame() {
  std::lock_guard<std::mutex> frameGuard(m_frameLock);
  if (m_frames.empty()) return nullptr;
  return hold(m_frames.front());
}

void CameraFrameCache::setNewSensorData(const float* sample) {
  if (sample == nullptr) return;
  std::lock_guard<std::mutex> sensorGuard(m_sensorLock);
  std::copy(sample, sample + CameraFrame::SENSOR_DATA_SIZE, m_sensorData.begin());
}

void CameraFrameCache::clear() {
  std::lock_guard<std::mutex> frameGuard(m_frameLock);
  clearLocked();
}

int CameraFrameCache::getFrameCount() {
  std::lock_guard<std::mutex> frameGuard(m_frameLock);
  return static_cast<int>(m_frames.size());
}

int CameraFrameCache::getAllocationCount() {
  std::lock_guard<std::mutex> frameGuard(m_frameLock);
  return m_allocations;
}

std::shared_ptr<CameraFrame> CameraFrameCache::takeRetiredLocked(int length) {
  for (auto it = m_retired.begin(); it != m_retired.end(); ++it) {
    // The equal length lets setNewData copy into the existing buffer without allocating.
    if ((*it)->getLength() == length && (*it)->m_holds.load(std::memory_order_acquire) == 0) {
      std::shared_ptr<CameraFrame> frame = std::move(*it);
      m_retired.erase(it);
      return frame;
    }
  }
  return nullptr;
}

void CameraFrameCache::clearLocked() {
  m_frameCounter = 0;
  m_frames.clear();
  m_retired.clear();
}

}  // namespace orvexAR
