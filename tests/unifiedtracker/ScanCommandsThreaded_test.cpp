// Commands of the table scanning mode from two application threads while
// the tracking thread processes frames and measures the box coverage.

#include "Tracker/UnifiedTracker/kvMap.h"
#include "tests/unifiedtracker/ScanModeFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

TEST(ScanCommandsThreaded, CommandsNeverOverlapAFrame) {
  // The state stays 6 while frames run (an idle tracker would lose them).
  auto mode = test::initialisedStateKeepingTableMode();
  mode->setMode(6);
  kvMap* map = mode->getSlamMap();
  map->addFrame(test::frameLookingAt({0, -2, 0.15}, {0, 1, 0}));
  constexpr int kCommands = 150;
  std::atomic<bool> done{false};

  std::thread frames([&] {
    std::vector<uint8_t> pixels(size_t(test::kScanWidth) * test::kScanHeight, 90);
    std::unique_ptr<kvFrame> current(test::frameLookingAt({2, 0, 0.15}, {-1, 0, 0}));
    while (!done.load()) {
      mode->trackFrame(pixels.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
      mode->calculatingTrackingArea(*current);
      const auto box = mode->getBoundingBoxArray();
      // The box moves under the commands: one keyframe covers at most one cell.
      EXPECT_TRUE(box[6] == 1.0f || box[6] == 2.0f) << box[6];
    }
  });
  auto sender = [&](int id) {
    for (int i = 0; i < kCommands; ++i) {
      const std::string name = "t" + std::to_string(id) + "_" + std::to_string(i);
      mode->analysisJsonCommand(R"({"medium_scanner":"add_anchor","anchor_name":")" + name +
                                R"(","position":")" + std::to_string(id) + "," + std::to_string(i) + R"(,0"})");
      mode->analysisJsonCommand(R"({"medium_scanner":"move_pos","x_pos":0.5})");
      if (i % 2 == 1) {
        mode->analysisJsonCommand(R"({"medium_scanner":"remove_anchor","position":")" + std::to_string(id) + "," +
                                  std::to_string(i) + R"(,0"})");
      }
    }
  };
  std::thread first(sender, 1);
  std::thread second(sender, 2);
  first.join();
  second.join();
  done = true;
  frames.join();

  EXPECT_EQ(map->getAnchors().size(), size_t(kCommands));  // the even ones of both threads
  EXPECT_FLOAT_EQ(mode->getBoxOffset().x(), 0.5f * 2 * kCommands);
}

}  // namespace
}  // namespace orvexAR
