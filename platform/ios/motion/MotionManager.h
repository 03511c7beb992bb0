#pragma once
// The host's device-motion manager: delivers the updates of a MotionSource
// on a thread of its own, one every update interval (0.01 s by default), on
// a schedule kept on a monotonic clock so that delivery does not drift (an
// update due while the thread was late comes at once; the schedule is kept).
//
// Threading: every method may be called from any thread, but start and stop
// of one manager must not race each other (its owner serialises them). The
// handler runs on the delivery thread; no update runs after stop returns.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ios/motion/DeviceMotion.h"
#include "platform/ios/motion/MotionClock.h"
#include "platform/ios/motion/MotionSource.h"

namespace orvexAR {

class MotionManager {
 public:
  using Handler = std::function<void(const DeviceMotion&)>;

  /// Delivery interval unless set otherwise, in seconds.
  static constexpr double DEFAULT_INTERVAL = 0.01;

  /// `source` may be null (no device motion: updates never arrive); `clock`
  /// must not be null.
  MotionManager(std::shared_ptr<const MotionSource> source, std::shared_ptr<MotionClock> clock);
  /// Stops the updates (joins the delivery thread).
  ~MotionManager();

  MotionManager(const MotionManager&) = delete;
  MotionManager& operator=(const MotionManager&) = delete;

  /// Whether a source is set.
  bool isDeviceMotionAvailable() const { return m_source != nullptr; }

  /// Interval between updates for the next start; a value that is not
  /// finite and positive is ignored.
  void setDeviceMotionUpdateInterval(double seconds);

  /// Starts delivering to `handler` (restarting a running stream). Without
  /// a source the updates count as started but none arrive.
  void startDeviceMotionUpdates(Handler handler);

  /// Ends the updates and waits for the one in progress.
  void stopDeviceMotionUpdates();

  /// Updates delivered so far (all streams of this manager).
  uint64_t getUpdateCount() const { return m_updates.load(std::memory_order_acquire); }

 private:
  void run(Handler handler, MotionClock::Duration interval);

  /// Set when the manager is made; never changed.
  const std::shared_ptr<const MotionSource> m_source;
  const std::shared_ptr<MotionClock> m_clock;
  /// Interval between updates, in nanoseconds. Read by the next start.
  std::atomic<int64_t> m_intervalNs;
  /// Tells the delivery thread to end; set before waking the clock.
  std::atomic<bool> m_stop{false};
  /// Updates delivered.
  std::atomic<uint64_t> m_updates{0};
  /// The delivery thread; only start and stop touch it (serialised by the
  /// manager's owner).
  std::thread m_thread;
};

}  // namespace orvexAR
