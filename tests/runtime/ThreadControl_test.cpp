/*
 * Checks the life of a ThreadControl worker, looping or running once, and the mutual exclusion of
 * CriticalSection. Workers call plain functions that count into a Counter passed as the argument.
 * The tests wait until the count shows the worker is running, then stop, restart or destroy the
 * control and check that the count stays still.
 */
#include "runtime/thread/ThreadControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/thread/CriticalSection.h"

namespace orvexAR {
namespace {

using namespace std::chrono_literals;

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<bool> afterStop{false};
};

void* countCall(void* arg) {
  static_cast<Counter*>(arg)->calls++;
  return nullptr;
}

void* countSlowCall(void* arg) {
  static_cast<Counter*>(arg)->calls++;
  // The pause makes it likely that a restart or destruction arrives in the middle of a call, so
  // the join has something to wait for.
  std::this_thread::sleep_for(2ms);
  return nullptr;
}

template <class Pred>
bool waitFor(Pred pred) {
  // The 5 s limit turns a worker that never runs into a failed assertion instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ThreadControlThreaded, LoopRunsUntilStopAndNeverAfter) {
  ThreadControl control;
  Counter counter;
  control.start(&countCall, &counter, true);
  EXPECT_TRUE(control.isRunning());
  ASSERT_TRUE(waitFor([&] { return counter.calls.load() >= 3; }));
  control.stop();
  EXPECT_FALSE(control.isRunning());
  // Read after stop has returned, so a call that was still finishing is already counted and any
  // later rise means the worker survived.
  const int calls = counter.calls.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(counter.calls.load(), calls);
}

TEST(ThreadControlThreaded, OnceRunsExactlyOnceAndStaysRunningUntilStop) {
  ThreadControl control;
  Counter counter;
  control.start(&countCall, &counter, false);
  ASSERT_TRUE(waitFor([&] { return counter.calls.load() == 1; }));
  // Gives a worker that wrongly loops time to make a second call.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(counter.calls.load(), 1);
  EXPECT_TRUE(control.isRunning());
  control.stop();
  EXPECT_FALSE(control.isRunning());
  EXPECT_EQ(counter.calls.load(), 1);
}

TEST(ThreadControlThreaded, SecondStartJoinsTheFirstWorker) {
  ThreadControl control;
  Counter first, second;
  control.start(&countSlowCall, &first, true);
  ASSERT_TRUE(waitFor([&] { return first.calls.load() >= 1; }));
  control.start(&countCall, &second, true);
  // The second start returns only after the first worker has ended, so this count is final while
  // the second worker runs.
  const int firstCalls = first.calls.load();
  ASSERT_TRUE(waitFor([&] { return second.calls.load() >= 3; }));
  EXPECT_EQ(first.calls.load(), firstCalls);
  control.stop();
}

TEST(ThreadControlThreaded, DestroyingARunningControlJoinsIt) {
  // Declared outside the inner scope so that it outlives the control, whose destructor must end
  // the worker before the count is read.
  Counter counter;
  {
    ThreadControl control;
    control.start(&countSlowCall, &counter, true);
    ASSERT_TRUE(waitFor([&] { return counter.calls.load() >= 1; }));
  }
  const int calls = counter.calls.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(counter.calls.load(), calls);
}

TEST(ThreadControlThreaded, StopWithoutStartDoesNothing) {
  ThreadControl control;
  control.stop();
  EXPECT_FALSE(control.isRunning());
}

TEST(CriticalSectionThreaded, GuardsACounterAcrossThreads) {
  CriticalSection lock;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 10000; ++i) {
      CriticalSectionGuard guard(lock);
      // A plain long, so only the guard prevents lost increments; three threads of 10000 must give
      // 30000.
      ++counter;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 30000);
}

}  // namespace
}  // namespace orvexAR
