#pragma once
// A monotonic clock for pacing frames; tests substitute one that they move.
//
// Threading: the system clock may be used from any thread; a substitute
// states its own rules.

#include <cstdint>

namespace orvexAR::capture {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  /// Nanoseconds since an arbitrary fixed point.
  virtual int64_t nowNanoseconds() = 0;
  /// Waits about `nanoseconds` (nothing when not positive).
  virtual void sleepFor(int64_t nanoseconds) = 0;

  /// The process's steady clock.
  static MonotonicClock& system();
};

}  // namespace orvexAR::capture
