#pragma once
// Item time of a playing video: seconds of the item, running on a monotonic
// clock from the player's start, halted while paused, set back by a seek.
//
// Threading: every member may be called from any thread; `m_mutex` guards
// the running state, the item time at the last change and the clock reading
// taken then.

#include <memory>
#include <mutex>

namespace orvexVideo {

/// A monotonic time source in seconds. The player uses the steady clock;
/// tests inject a clock they advance by hand.
class MediaClock {
 public:
  virtual ~MediaClock() = default;
  virtual double now() const = 0;
};

/// std::chrono::steady_clock in seconds.
class SteadyMediaClock : public MediaClock {
 public:
  double now() const override;
  /// One process-wide instance.
  static std::shared_ptr<const MediaClock> shared();
};

class ItemClock {
 public:
  explicit ItemClock(std::shared_ptr<const MediaClock> clock);

  /// Starts (or keeps) the item time running.
  void play();
  /// Halts the item time where it is.
  void pause();
  /// Sets the item time, running or not.
  void seek(double seconds);
  double itemTime() const;
  bool isRunning() const;

 private:
  std::shared_ptr<const MediaClock> m_clock;
  mutable std::mutex m_mutex;
  bool m_running = false;        ///< guarded by m_mutex
  double m_itemAtMark = 0.0;     ///< guarded by m_mutex
  double m_clockAtMark = 0.0;    ///< guarded by m_mutex
};

}  // namespace orvexVideo
