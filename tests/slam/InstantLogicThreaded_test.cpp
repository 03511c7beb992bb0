// The instant mode under calls from the application's threads: while the
// tracking thread replays a room sequence (finding the surface again now
// and then), another thread disables the tracker (unboot) and re-enables
// it, and a third asks the map queries. A clear of the maps beside a frame
// in progress, or a query reading the map while the tracker or the mapping
// thread changes it, is a race that ThreadSanitizer reports.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/slam/InstantMode.h"

namespace orvexAR::test {
namespace {

TEST(InstantLogicThreaded, DisablingAndQueriesDuringAReplay) {
  const SceneSequence sequence(roomScene(), *CameraPath::named("orbit"), modeSequenceOptions(true));
  std::vector<SequenceFrame> frames;
  for (int i = 0; i < 36; ++i) frames.push_back(sequence.frame(i));

  InstantProbe mode;
  initializeMode(mode);
  std::atomic<bool> done{false};
  std::atomic<int> published{0};

  std::thread tracking([&] {
    for (int lap = 0; lap < 2; ++lap) {
      for (size_t i = 0; i < frames.size(); ++i) {
        // Find surface comes between frames on the tracking thread.
        if (i % 12 == 0) mode.boot();
        if (!push(mode, frames[i].gray, frames[i].sample.data()).empty()) ++published;
      }
    }
    done = true;
  });
  std::thread disabling([&] {
    while (!done) {
      mode.unboot();
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  std::thread queries([&] {
    long sum = 0;
    while (!done) {
      sum += mode.getKeyframeCount() + mode.getFeatureCount() + mode.getMapCount();
      sum += mode.getMapKeyframeSize(0) + mode.getMapKeyframeWidth(1) + mode.getMapKeyframeHeight(0);
      sum += mode.getMapKeyframe(0) != nullptr ? 1 : 0;
      sum += static_cast<long>(mode.getMapUuid(0).size());
    }
    EXPECT_GE(sum, 0);
  });
  tracking.join();
  disabling.join();
  queries.join();
  // Without interference the same replay publishes: the unboots only cut it short.
  mode.boot();
  int tracked = 0;
  for (const SequenceFrame& f : frames) tracked += push(mode, f.gray, f.sample.data()).empty() ? 0 : 1;
  EXPECT_GT(tracked, static_cast<int>(frames.size()) / 2);
  mode.unboot();
  EXPECT_EQ(mode.getKeyframeCount(), 0);
}

}  // namespace
}  // namespace orvexAR::test
