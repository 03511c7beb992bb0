// One rendered frame's reads through the public Ovx classes against what an
// application without them writes: the C++ interfaces called from
// Objective-C++, making the same strings and matrices. The state holds 10
// trackables (a test-double manager, so the facades' own cost is what the
// pair compares). Each frame runs inside its own autorelease pool; the
// "rss_growth_mb" counter is the resident-memory growth over 10,000 such
// frames after the timed run.

#include <benchmark/benchmark.h>

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSString.h>

#include <orvexAR/TrackerManager.h>

#include <string>
#include <vector>

#include "bench/support/ResidentMemory.h"
#import "platform/ios/objc/OvxMatrixUtil.h"
#import "platform/ios/objc/OvxTrackable.h"
#import "platform/ios/objc/OvxTrackerManager.h"
#import "platform/ios/objc/OvxTrackingResult.h"
#import "platform/ios/objc/OvxTrackingState.h"
#include "platform/facade/MatrixUtil.h"
#include "runtime/TrackingResult.h"
#include "tests/platform/FacadeFakes.h"

namespace {

constexpr int TRACKABLES = 10;
constexpr int MEMORY_FRAMES = 10000;

class TenTrackables final : public orvexAR::TrackingState {
 public:
  TenTrackables() : m_trackables(TRACKABLES) {
    for (int i = 0; i < TRACKABLES; ++i) {
      orvexAR::Trackable& t = m_trackables[static_cast<size_t>(i)];
      t.setName("target-" + std::to_string(i));
      t.setId(std::to_string(1000 + i));
      float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1f * i, 0.2f, 1.5f, 1};
      t.setPose(pose);
      m_result.addTrackable(&t);
    }
  }
  orvexAR::ITrackingResult* getTrackingResult() override { return &m_result; }
  const char* getCodeScanResult() override { return ""; }
  orvexAR::TrackedImage* getImage() override { return nullptr; }

 private:
  std::vector<orvexAR::Trackable> m_trackables;
  orvexAR::TrackingResult m_result;
};

struct Fixture {
  Fixture() : manager(log), cloud(log) { manager.state = &state; }
  orvexAR::test::Calls log;
  orvexAR::test::RecordingManager manager;
  orvexAR::test::RecordingCloud cloud;
  TenTrackables state;
};

/// The Ovx road: state, result, and every trackable's pose, name and id.
float ovxFrame(OvxTrackerManager* manager) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  float sum = 0;
  OvxTrackingResult* result = [[manager updateTrackingState] getTrackingResult];
  const int count = [result getCount];
  for (int i = 0; i < count; ++i) {
    OvxTrackable* trackable = [result getTrackable:i];
    const OvxFloat4x4 pose = [trackable getPose];
    NSString* name = [trackable getName];
    NSString* identifier = [trackable getId];
    sum += pose.columns[3][2] + static_cast<float>([name length] + [identifier length]);
  }
  [pool release];
  return sum;
}

/// The same reads through the C++ interfaces, with the same strings and matrices.
float directFrame(orvexAR::TrackerManager* manager) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  float sum = 0;
  orvexAR::ITrackingResult* result = manager->updateTrackingState()->getTrackingResult();
  const int count = result != nullptr ? result->getCount() : 0;
  for (int i = 0; i < count; ++i) {
    orvexAR::ITrackable* trackable = result->getTrackable(i);
    const OvxFloat4x4 pose = orvexAR::MatrixUtil::makeMatrix(trackable->getPose());
    NSString* name = [NSString stringWithUTF8String:trackable->getName()];
    NSString* identifier = [NSString stringWithUTF8String:trackable->getId()];
    sum += pose.columns[3][2] + static_cast<float>([name length] + [identifier length]);
  }
  [pool release];
  return sum;
}

template <typename Frame>
void run(benchmark::State& state, Frame frame) {
  for (auto _ : state) benchmark::DoNotOptimize(frame());
  const double before = orvexAR::bench::residentMegabytes();
  for (int i = 0; i < MEMORY_FRAMES; ++i) benchmark::DoNotOptimize(frame());
  state.counters["rss_growth_mb"] = orvexAR::bench::residentMegabytes() - before;
  state.counters["trackables"] = TRACKABLES;
}

void OvxFrameReads_ours(benchmark::State& state) {
  Fixture f;
  OvxTrackerManager* manager = [[OvxTrackerManager alloc] initWithTrackerManager:&f.manager
                                                                cloudRecognition:&f.cloud];
  run(state, [&] { return ovxFrame(manager); });
  [manager release];
}

void OvxFrameReads_cpp_interfaces(benchmark::State& state) {
  Fixture f;
  run(state, [&] { return directFrame(&f.manager); });
}

}  // namespace

BENCHMARK(OvxFrameReads_ours)->Name("OvxFrameReads/ours");
BENCHMARK(OvxFrameReads_cpp_interfaces)->Name("OvxFrameReads/cpp_interfaces");
