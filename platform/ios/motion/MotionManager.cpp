#include "platform/ios/motion/MotionManager.h"

#include <cmath>

namespace orvexAR {

MotionManager::MotionManager(std::shared_ptr<const MotionSource> source,
                             std::shared_ptr<MotionClock> clock)
    : m_source(std::move(source)),
      m_clock(std::move(clock)),
      m_intervalNs(static_cast<int64_t>(DEFAULT_INTERVAL * 1e9)) {}

MotionManager::~MotionManager() { stopDeviceMotionUpdates(); }

void MotionManager::setDeviceMotionUpdateInterval(double seconds) {
  // Clamped before the conversion: an hour is far beyond any update rate.
  if (!std::isfinite(seconds) || seconds <= 0.0) return;
  const double ns = std::fmin(seconds, 3600.0) * 1e9;
  m_intervalNs.store(std::max<int64_t>(1, static_cast<int64_t>(ns)), std::memory_order_release);
}

void MotionManager::startDeviceMotionUpdates(Handler handler) {
  stopDeviceMotionUpdates();
  if (!m_source || !handler) return;
  m_stop.store(false, std::memory_order_release);
  const MotionClock::Duration interval(m_intervalNs.load(std::memory_order_acquire));
  m_thread = std::thread(&MotionManager::run, this, std::move(handler), interval);
}

void MotionManager::stopDeviceMotionUpdates() {
  if (!m_thread.joinable()) return;
  m_stop.store(true, std::memory_order_release);
  m_clock->wake();
  m_thread.join();
}

void MotionManager::run(Handler handler, MotionClock::Duration interval) {
  const MotionClock::TimePoint start = m_clock->now();
  const double intervalSeconds = static_cast<double>(interval.count()) * 1e-9;
  for (uint64_t n = 1;; ++n) {
    // Each due time from the start, never from the last wake-up: no drift.
    // The source is asked first, so that the stream ends right after the
    // last update of a finite source.
    DeviceMotion motion;
    if (!m_source->sample(n, static_cast<double>(n) * intervalSeconds, motion)) return;
    const MotionClock::TimePoint due = start + interval * static_cast<int64_t>(n);
    if (!m_clock->waitUntil(due, m_stop)) return;
    handler(motion);
    m_updates.fetch_add(1, std::memory_order_acq_rel);
  }
}

}  // namespace orvexAR
