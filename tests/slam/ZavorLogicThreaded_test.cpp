// The anchor mode under calls from the application's threads: while the
// tracking thread replays a room sequence and runs anchor commands between
// frames (a restart among them), another thread disables the tracker
// (unboot) and a third asks the map queries. A clear of the maps beside a
// frame or a command in progress, or a query reading the map while the
// tracker or the mapping thread changes it, is a race that
// ThreadSanitizer reports.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/slam/ZavorMode.h"
#include "tests/support/CameraPath.h"

namespace orvexAR::test {
namespace {

TEST(ZavorLogicThreaded, CommandsDisablingAndQueriesDuringAReplay) {
  SequenceOptions options;
  options.render.width = ZAVOR_WIDTH;
  options.render.height = ZAVOR_HEIGHT;
  options.attitude = false;
  const SceneSequence sequence(roomScene(), *CameraPath::named("top"), options);
  std::vector<SequenceFrame> frames;
  for (int i = 0; i < 30; ++i) frames.push_back(sequence.frame(i));

  ZavorModeProbe mode;
  initializeZavor(mode);
  std::atomic<bool> done{false};
  const char* commands[] = {
      R"({"zavor":"add_live_anchor_normalized","name":"cup","x_pos":0,"y_pos":0})",
      R"({"zavor":"set_anchor_normalized","name":"cup","x_pos":0.1,"y_pos":0.1})",
      R"({"zavor":"add_anchor","name":"box"})",
      R"({"zavor":"remove_anchor","name":"cup"})",
  };

  std::thread tracking([&] {
    for (int lap = 0; lap < 2; ++lap) {
      for (size_t i = 0; i < frames.size(); ++i) {
        // Find surface and the commands come between frames on the tracking thread.
        if (i % 10 == 0) mode.boot();
        if (i % 3 == 1) mode.processAnchor(commands[(i / 3) % 4]);
        pushZavor(mode, frames[i].gray, noMotionSample());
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
  // Without interference the same replay tracks: the unboots only cut it short.
  mode.boot();
  int tracked = 0;
  for (const SequenceFrame& f : frames) {
    pushZavor(mode, f.gray, noMotionSample());
    tracked += mode.getState() == 6 ? 1 : 0;
  }
  EXPECT_GT(tracked, static_cast<int>(frames.size()) / 2);
  mode.unboot();
  EXPECT_EQ(mode.getKeyframeCount(), 0);
}

}  // namespace
}  // namespace orvexAR::test
