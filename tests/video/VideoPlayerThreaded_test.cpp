// The player's threads: stop, play and the end of the item (posted by the
// decoder thread) racing on a short clip, on the real clock and without a
// GL context. Run under ThreadSanitizer in CI.

#include "orvexVideo/VideoCaptureController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "tests/video/VideoTestSupport.h"

namespace orvexVideo {
namespace {

TEST(VideoPlayerThreaded, StopPlayAndTheEndOfTheItemRace) {
  const std::string folder = test::makeTempFolder();
  ASSERT_FALSE(folder.empty());
  const std::string clip = folder + "/short.mkv";
  ASSERT_TRUE(test::writeCodedClip(clip, 32, 16, 3, 30));  // 0.1 s
  std::mt19937 rng(3);
  VideoCaptureController player;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const bool repeat = (round % 2) == 0;
    ASSERT_TRUE(player.open(clip, repeat, false, nullptr));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (player.getState() != 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    player.play();
    // Stop around the end of the item: before, at and after it.
    const int waitMs = 60 + static_cast<int>(rng() % 80);
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < stopAt) {
      player.update();
      player.play();
      player.getState();
    }
    if (round % 3 == 0) player.playerItemDidReachEnd();
    player.stop();
    const int state = player.getState();
    EXPECT_TRUE(state == 2 || state == 5) << state;
  }
  test::removeFolder(folder);
}

}  // namespace
}  // namespace orvexVideo
