/*
 * Backs the pacing clock with std::chrono::steady_clock, so changes to the wall clock do not shift
 * frame times.
 */
#include "platform/ios/capture/MonotonicClock.h"

#include <chrono>
#include <thread>

namespace orvexAR::capture {

namespace {

class SteadyClock final : public MonotonicClock {
 public:
  int64_t nowNanoseconds() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleepFor(int64_t nanoseconds) override {
    if (nanoseconds > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
  }
};

}  // namespace

MonotonicClock& MonotonicClock::system() {
  // Built on first use, which C++ makes thread-safe; it has no fields to guard.
  static SteadyClock clock;
  return clock;
}

}  // namespace orvexAR::capture
