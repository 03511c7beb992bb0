/*
 * Waits on a condition variable until a steady-clock time, or until a stop flag set before wake()
 * ends the wait early.
 */
#include "platform/ios/motion/MotionClock.h"

namespace orvexAR {

MotionClock::TimePoint SteadyMotionClock::now() {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

bool SteadyMotionClock::waitUntil(TimePoint due, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // wait_until returns the stop flag's final state, hence the negation: true means the time came.
  return !m_wake.wait_until(lock, due, [&] { return stop.load(std::memory_order_acquire); });
}

void SteadyMotionClock::wake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake.notify_all();
}

}  // namespace orvexAR
