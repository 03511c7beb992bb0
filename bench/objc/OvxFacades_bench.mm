// One rendered frame's reads through the public Ovx classes against what an
// application without them writes: the C++ interfaces called from
// Objective-C++, making the same strings and matrices. The tracker manager
// runs a test-double mode that publishes 10 trackables; both roads read the
// same tracked frame. Each frame runs inside its own autorelease pool; the
// "rss_growth_mb" counter is the resident-memory growth over 10,000 such
// frames after the timed run.

#include <benchmark/benchmark.h>

#import <Foundation/NSAutoreleasePool.h>
#import <Foundation/NSString.h>

#include <orvexAR/TrackerManager.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ResidentMemory.h"
#import "platform/ios/objc/OvxMatrixUtil.h"
#import "platform/ios/objc/OvxTrackable.h"
#import "platform/ios/objc/OvxTrackerManager.h"
#import "platform/ios/objc/OvxTrackingResult.h"
#import "platform/ios/objc/OvxTrackingState.h"
#include "platform/facade/MatrixUtil.h"
#include "runtime/ARManager.h"
#include "runtime/AbstractTracker.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/TrackedFrameCache.h"
#include "tests/platform/FacadeFakes.h"

namespace {

constexpr int TRACKABLES = 10;
constexpr int MEMORY_FRAMES = 10000;

/// A test-double tracking mode: publishes the same 10 enabled trackables
/// for every frame.
class TenTrackablesTracker final : public orvexAR::AbstractTracker {
 public:
  TenTrackablesTracker() {
    m_maxTrackables = TRACKABLES;
    createTrackables();
    for (int i = 0; i < TRACKABLES; ++i) {
      orvexAR::Trackable* t = m_result.getTrackableInternal(i);
      t->setName("target-" + std::to_string(i));
      t->setId(std::to_string(1000 + i));
      const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1f * i, 0.2f, 1.5f, 1};
      t->setPose(pose);
      t->setEnable(true);
    }
  }
  void setEnable(bool on) override { m_on = on; }
  bool isEnabled() override { return m_on; }
  bool trackFrame(unsigned char*, float*, int, int, orvexAR::ColorFormat) override { return true; }
  orvexAR::TrackingResult* getTrackingResult() override { return &m_result; }
  float getTrackingFps() override { return 0; }
  float getTrackingTime() override { return 0; }
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  void getWorldPositionFromScreenCoordinate(float*, float*) override {}
  orvexAR::GuideInfo* getGuideInfo() override { return nullptr; }
  orvexAR::SurfaceMesh* getSurfaceMesh() override { return nullptr; }
  void setJitterFiltering(bool) override {}

 private:
  std::atomic<bool> m_on{false};
};

/// A tracker manager of test-double modes over caches of its own, with one
/// tracked frame of 10 trackables.
struct Fixture {
  Fixture() : cloud(log) {
    orvexAR::ARManagerServices services;
    services.cameraFrames = &cameraFrames;
    services.trackedFrames = &trackedFrames;
    services.setCalibrationMode = [](const std::string&) {};
    manager = std::make_unique<orvexAR::ARManager>(
        [](int) { return std::unique_ptr<orvexAR::AbstractTracker>(new TenTrackablesTracker()); },
        [](int, orvexAR::AbstractTracker&) { return orvexAR::TrackerOperations{}; },
        std::move(services));
    manager->startTracker(orvexAR::TRACKER_TYPE_IMAGE);
    const std::vector<unsigned char> pixels(32 * 24, 7);
    cameraFrames.setNewFrame(pixels.data(), 32 * 24, 32, 24, orvexAR::COLOR_FORMAT_GRAY8);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      orvexAR::ITrackingResult* result = manager->updateTrackingState()->getTrackingResult();
      if (result != nullptr && result->getCount() == TRACKABLES) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Fixture() { manager->stopTracker(); }

  orvexAR::test::Calls log;
  orvexAR::test::RecordingCloud cloud;
  orvexAR::CameraFrameCache cameraFrames;
  orvexAR::TrackedFrameCache trackedFrames;
  std::unique_ptr<orvexAR::ARManager> manager;
  bool ready = false;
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
void run(benchmark::State& state, const Fixture& f, Frame frame) {
  if (!f.ready) {
    state.SkipWithError("the test-double mode published no frame");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(frame());
  const double before = orvexAR::bench::residentMegabytes();
  for (int i = 0; i < MEMORY_FRAMES; ++i) benchmark::DoNotOptimize(frame());
  state.counters["rss_growth_mb"] = orvexAR::bench::residentMegabytes() - before;
  state.counters["trackables"] = TRACKABLES;
}

void OvxFrameReads_ours(benchmark::State& state) {
  Fixture f;
  OvxTrackerManager* manager = [[OvxTrackerManager alloc] initWithTrackerManager:f.manager.get()
                                                                cloudRecognition:&f.cloud];
  run(state, f, [&] { return ovxFrame(manager); });
  [manager release];
}

void OvxFrameReads_cpp_interfaces(benchmark::State& state) {
  Fixture f;
  run(state, f, [&] { return directFrame(f.manager.get()); });
}

}  // namespace

BENCHMARK(OvxFrameReads_ours)->Name("OvxFrameReads/ours");
BENCHMARK(OvxFrameReads_cpp_interfaces)->Name("OvxFrameReads/cpp_interfaces");
