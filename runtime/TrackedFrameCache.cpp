#include "runtime/TrackedFrameCache.h"

#include <algorithm>
#include <utility>

#include "runtime/ProjectionMatrix.h"

namespace orvexAR {

TrackedFrameCache& TrackedFrameCache::getInstance() {
  // Never deleted: objects destroyed at process exit may still use the cache.
  static TrackedFrameCache* const instance = new TrackedFrameCache();
  return *instance;
}

TrackedFrameCache::TrackedFrameCache() {
  m_frames.reserve(MAX_FRAMES);
  clearLocked();
}

TrackedFrameCache::~TrackedFrameCache() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_reserved.reset();
  m_frames.clear();
}

std::shared_ptr<TrackedFrame> TrackedFrameCache::hold(const std::shared_ptr<TrackedFrame>& frame) {
  // Marked before the handle exists; if making the handle throws, the deleter
  // runs and unmarks it again.
  frame->m_holds.fetch_add(1, std::memory_order_relaxed);
  return std::shared_ptr<TrackedFrame>(frame.get(), [owner = frame](TrackedFrame* held) {
    held->m_holds.fetch_sub(1, std::memory_order_release);
  });
}

void TrackedFrameCache::setNewData(std::shared_ptr<const CameraFrame> frame,
                                   const TrackingResult& result) {
  setNewData(std::move(frame), result, ViewFlip::of(ProjectionMatrix::getInstance()));
}

void TrackedFrameCache::setNewData(std::shared_ptr<const CameraFrame> frame,
                                   const TrackingResult& result, ViewFlip flip) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (static_cast<int>(m_frames.size()) >= MAX_FRAMES &&
      m_frames.back()->m_holds.load(std::memory_order_acquire) == 0) {
    // Only the cache holds the oldest frame: refill it and make it the newest.
    m_frames.back()->setNewData(std::move(frame), result, flip);
    std::rotate(m_frames.begin(), m_frames.end() - 1, m_frames.end());
    return;
  }
  auto made = std::make_shared<TrackedFrame>(std::move(frame), result, flip);
  // A full ring whose oldest frame is still held lets it go; its holders keep it.
  if (static_cast<int>(m_frames.size()) >= MAX_FRAMES) m_frames.pop_back();
  m_frames.insert(m_frames.begin(), std::move(made));
}

std::shared_ptr<TrackedFrame> TrackedFrameCache::reserveLastFrame() {
  std::shared_ptr<TrackedFrame> previous;  // released after the lock
  std::lock_guard<std::mutex> guard(m_lock);
  previous = std::move(m_reserved);
  m_reserved = hold(m_frames.front());
  return hold(m_frames.front());
}

std::shared_ptr<TrackedFrame> TrackedFrameCache::getReservedFrame() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_reserved;
}

void TrackedFrameCache::clear() {
  std::shared_ptr<TrackedFrame> previous;  // released after the lock
  std::lock_guard<std::mutex> guard(m_lock);
  previous = std::move(m_reserved);
  clearLocked();
}

int TrackedFrameCache::getFrameCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_frames.size());
}

void TrackedFrameCache::clearLocked() {
  m_frames.clear();
  const TrackingResult empty;
  m_frames.push_back(std::make_shared<TrackedFrame>(nullptr, empty, ViewFlip{}));
  m_frames.insert(m_frames.begin(), std::make_shared<TrackedFrame>(nullptr, empty, ViewFlip{}));
  m_reserved = hold(m_frames.front());
}

}  // namespace orvexAR
