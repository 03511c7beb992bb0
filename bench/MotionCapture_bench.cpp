// Delivery timing of the host's device-motion updates on the real clock:
// the manager's scheduled delivery against the loop a user would write,
// which sleeps 10 ms after each sample. Each side runs for 30 s.
//
// The reported time is the 99th percentile of |interval - 10 ms| (manual
// time), so the ratio compares interval errors; counters give the median
// interval and the drift of the last update from n x 10 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/ios/motion/MotionManager.h"

namespace orvexAR {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double INTERVAL_S = 0.01;
constexpr auto RUN_TIME = std::chrono::seconds(30);

void report(benchmark::State& state, Clock::time_point start, const std::vector<Clock::time_point>& times) {
  std::vector<double> errors;
  std::vector<double> intervals;
  for (size_t i = 1; i < times.size(); ++i) {
    const double dt = std::chrono::duration<double>(times[i] - times[i - 1]).count();
    intervals.push_back(dt);
    errors.push_back(std::fabs(dt - INTERVAL_S));
  }
  if (errors.empty()) {
    state.SkipWithError("no updates");
    return;
  }
  auto percentile = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
  };
  const double drift = std::chrono::duration<double>(times.back() - start).count() -
                       static_cast<double>(times.size()) * INTERVAL_S;
  state.SetIterationTime(percentile(errors, 0.99));
  state.counters["p50_interval_ms"] = percentile(intervals, 0.5) * 1e3;
  state.counters["p99_err_ms"] = percentile(errors, 0.99) * 1e3;
  state.counters["drift_ms"] = drift * 1e3;
  state.counters["updates"] = static_cast<double>(times.size());
}

void MotionDelivery_ours(benchmark::State& state) {
  auto source = TurnMotionSource::create(0, 0, 1, 1.0);
  for (auto _ : state) {
    std::vector<Clock::time_point> times;
    times.reserve(4000);
    MotionManager manager(source, std::make_shared<SteadyMotionClock>());
    const Clock::time_point start = Clock::now();
    manager.startDeviceMotionUpdates([&](const DeviceMotion&) { times.push_back(Clock::now()); });
    std::this_thread::sleep_for(RUN_TIME);
    manager.stopDeviceMotionUpdates();
    report(state, start, times);
  }
}
BENCHMARK(MotionDelivery_ours)->Name("MotionDelivery/ours")->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void MotionDelivery_sleep_for(benchmark::State& state) {
  auto source = TurnMotionSource::create(0, 0, 1, 1.0);
  for (auto _ : state) {
    std::vector<Clock::time_point> times;
    times.reserve(4000);
    const Clock::time_point start = Clock::now();
    uint64_t n = 0;
    while (Clock::now() - start < RUN_TIME) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      DeviceMotion motion;
      ++n;
      source->sample(n, static_cast<double>(n) * INTERVAL_S, motion);
      benchmark::DoNotOptimize(motion);
      times.push_back(Clock::now());
    }
    report(state, start, times);
  }
}
BENCHMARK(MotionDelivery_sleep_for)->Name("MotionDelivery/sleep_for")->Iterations(1)
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvexAR
