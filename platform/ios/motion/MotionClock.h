#pragma once
// The monotonic clock that paces device-motion updates. The delivery thread
// waits on it for each update's due time; tests inject a clock they advance
// by hand, so that every update is accounted for without real sleeping.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvexAR {

class MotionClock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

  virtual ~MotionClock() = default;

  /// The current time.
  virtual TimePoint now() = 0;

  /// Blocks until now() >= `due` or `stop` is true (checked whenever wake()
  /// is called). Returns false when it returned because of `stop`.
  virtual bool waitUntil(TimePoint due, const std::atomic<bool>& stop) = 0;

  /// Wakes every waiter, so that a waiter whose stop flag was set returns.
  /// Set the flag before calling this.
  virtual void wake() = 0;
};

/// std::chrono::steady_clock. Thread-safe.
class SteadyMotionClock final : public MotionClock {
 public:
  TimePoint now() override;
  bool waitUntil(TimePoint due, const std::atomic<bool>& stop) override;
  void wake() override;

 private:
  /// Guards nothing but the waits on m_wake (wake() takes it before
  /// notifying, so a stop set before wake() is never missed).
  std::mutex m_mutex;
  std::condition_variable m_wake;
};

}  // namespace orvexAR
