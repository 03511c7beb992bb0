/*
 * Supplies the room reports with a shared scene, cached frame sequences, CPU clocks and a
 * quantile. Both the scene and the rendered paths live in function-local statics, so their cost
 * falls on the first call and later calls return references to the same objects. A timing is the
 * difference between two readings of the same clock.
 */
#include "bench/support/RoomRuns.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "tests/support/CameraPath.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/TestData.h"

namespace orvexAR::bench {

namespace {

double milliseconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

const test::RoomScene& roomScene() {
  static const test::RoomScene scene = [] {
    test::RoomScene s;
    std::string error;
    if (!s.build("room", test::testDataDir(), {}, &error)) std::fprintf(stderr, "%s\n", error.c_str());
    return s;
  }();
  return scene;
}

const RenderedPath& renderedPath(const std::string& path) {
  static std::map<std::string, RenderedPath> cache;
  // References to std::map elements stay valid as other paths are added, so callers may hold
  // several results at once.
  RenderedPath& out = cache[path];
  if (!out.gray.empty()) return out;
  test::SequenceOptions options;
  options.render.noiseSigma = 1.0;
  const test::SceneSequence sequence(roomScene(), *test::CameraPath::named(path), options);
  for (int i = 0; i < sequence.frameCount(); ++i) {
    const test::SequenceFrame f = sequence.frame(i);
    out.gray.push_back(f.gray);
    out.samples.push_back(f.sample);
    out.truth.push_back(f.pose);
  }
  return out;
}

double threadCpuMs() { return milliseconds(CLOCK_THREAD_CPUTIME_ID); }

double processCpuMs() { return milliseconds(CLOCK_PROCESS_CPUTIME_ID); }

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  // For ten sorted values, q = 0.5 picks index 5, the sixth smallest, and q = 1 gives 10, which is
  // clamped to 9.
  return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

}  // namespace orvexAR::bench
