#pragma once
// A motion clock that tests advance by hand. waitForWaiters blocks until the
// delivery threads have caught up with the clock and wait for a later time,
// so a test can count the updates of every advance exactly.

#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/ios/motion/MotionClock.h"

namespace orvexAR {
namespace test {

class FakeMotionClock final : public MotionClock {
 public:
  TimePoint now() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
  }

  bool waitUntil(TimePoint due, const std::atomic<bool>& stop) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto entry = m_dues.insert(due);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return stop.load() || m_now >= due; });
    m_dues.erase(entry);
    m_changed.notify_all();
    return !stop.load();
  }

  void wake() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
  }

  /// Moves the clock forward; waiters whose time has come run.
  void advance(Duration step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now += step;
    m_changed.notify_all();
  }

  /// Blocks until exactly `count` waiters wait for a time after now.
  void waitForWaiters(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] {
      size_t later = 0;
      for (const TimePoint& due : m_dues) later += due > m_now ? 1 : 0;
      return later == count && m_dues.size() == count;
    });
  }

 private:
  /// Guards m_now and m_dues.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  TimePoint m_now{Duration(1000000000)};
  /// Due times of the threads waiting now.
  std::multiset<TimePoint> m_dues;
};

}  // namespace test
}  // namespace orvexAR
