/*
 * Calls one ARManager from many threads at once, through a FakeManager that stands in for the
 * trackers and logs what reaches them. The first test mixes all kinds of calls with starts, stops
 * and destroys for about a second and then checks that tracking still works. The second posts
 * numbered commands and reads the log to see that none was lost or reordered. In both, helper
 * threads loop until an atomic flag is set and are joined before the final checks.
 */
#include "runtime/ARManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/runtime/TrackerManagerFakes.h"

namespace orvexAR {
namespace {

using test::FakeManager;
using Clock = std::chrono::steady_clock;

// Besides single bits the list has 3, which sets two bits at once, and 0, which sets none, so odd
// requests take part in the race as well.
constexpr int TYPES[] = {1, 2, 4, 8, 16, 32, 64, 512, 4096, 8192, 3, 0};

/// Every public operation from several threads while others start, stop and
/// destroy: no race, no deadlock, and the manager still works afterwards.
TEST(ARManagerThreaded, EveryCallFromEveryThread) {
  FakeManager f;
  // Two scripted targets for type 2; the check at the end of the test counts on both.
  f.fake(2).script({{"a", true}, {"b", true}});
  f.fake(16).script({{"s", true}});
  std::atomic<bool> done{false};
  const auto until = Clock::now() + std::chrono::milliseconds(1000);
  std::vector<std::thread> threads;

  threads.emplace_back([&] {  // camera
    int n = 0;
    while (!done.load()) {
      // The size changes every 50 frames: pushes 1 to 49 are 32 x 24, 50 to 99 are 48 x 36, and so
      // on. Frames of a new size therefore arrive while the other threads are busy.
      const bool big = (++n / 50) % 2 == 1;
      f.push(big ? 48 : 32, big ? 36 : 24);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  threads.emplace_back([&] {  // render thread
    while (!done.load()) {
      TrackingState* state = f.manager->updateTrackingState();
      // The result may be null, for example while nothing is tracked. Names are read here while
      // other threads stop and destroy trackers, so the state in hand has to stay usable.
      ITrackingResult* result = state->getTrackingResult();
      for (int i = 0; result != nullptr && i < result->getCount(); ++i) {
        EXPECT_NE(result->getTrackable(i)->getName(), nullptr);
      }
      state->getImage();
      state->getCodeScanResult();
    }
  });
  for (int seed = 1; seed <= 2; ++seed) {  // requests
    threads.emplace_back([&, seed] {
      // A fixed seed for each thread repeats its sequence of choices, though not how the threads
      // interleave.
      std::mt19937 random(static_cast<unsigned>(seed));
      float screen[2] = {10, 20};
      float world[3];
      while (!done.load()) {
        switch (random() % 12) {
          case 0: f.manager->setTrackingOption(1 << (random() % 8)); break;
          case 1: f.manager->findSurface(); break;
          case 2: f.manager->quitFindingSurface(); break;
          case 3: f.manager->loadTrackerData(); break;
          case 4: f.manager->addTrackerData(R"({"zavor":{"a":1}})"); break;
          case 5: f.manager->addTrackerData("m.3dmap"); break;
          case 6: f.manager->removeTrackerData(""); break;
          case 7: f.manager->getWorldPositionFromScreenCoordinate(screen, world); break;
          case 8: f.manager->getGuideInfo(); f.manager->getSurfaceMesh(); break;
          case 9: f.manager->isTrackerDataLoadCompleted(); f.manager->saveFrames(); break;
          case 10: f.manager->setVocabulary(random() % 2 ? "a" : "bb", false); break;
          default: f.manager->saveSurfaceData("s"); break;
        }
      }
    });
  }
  for (int seed = 3; seed <= 4; ++seed) {  // lifecycle, racing each other
    threads.emplace_back([&, seed] {
      std::mt19937 random(static_cast<unsigned>(seed));
      while (!done.load()) {
        // Of ten picks six start, three stop and one destroys, so trackers are running often
        // enough for the requests to meet them.
        const unsigned pick = random() % 10;
        if (pick < 6) {
          f.manager->startTracker(TYPES[random() % (sizeof(TYPES) / sizeof(TYPES[0]))]);
        } else if (pick < 9) {
          f.manager->stopTracker();
        } else {
          f.manager->destroyTracker();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      }
    });
  }
  while (Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  done.store(true);
  for (auto& t : threads) t.join();

  // Still working: a fresh start tracks the next frame.
  f.manager->destroyTracker();
  // The threads leave the manager in an unknown state, so the check begins with a destroy and a
  // single known type.
  f.manager->startTracker(2);
  ASSERT_TRUE(f.pushAndWait());
  EXPECT_EQ(f.manager->updateTrackingState()->getTrackingResult()->getCount(), 2);
}

/// Anchor commands posted from several threads reach the anchor mode, each
/// poster's in its own order, while frames flow and other requests interleave.
TEST(ARManagerThreaded, AnchorCommandsArriveInOrder) {
  FakeManager f;
  f.manager->startTracker(4096);
  // The second start comes after the anchor mode, yet the commands are still expected in the log
  // of 4096.
  f.manager->startTracker(16);
  std::atomic<bool> done{false};
  std::vector<std::thread> helpers;
  helpers.emplace_back([&] {
    while (!done.load()) {
      f.push();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  helpers.emplace_back([&] {
    while (!done.load()) {
      f.manager->setTrackingOption(8);
      f.manager->updateTrackingState();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  constexpr int kPosters = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        // Poster 2 sends its command 17 as {"zavor":"2:17"}, so each entry names its sender and
        // position.
        const std::string command = "{\"zavor\":\"" + std::to_string(p) + ":" + std::to_string(i) + "\"}";
        f.manager->addTrackerData(command.c_str());
      }
    });
  }
  for (auto& t : posters) t.join();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Frames must keep flowing during this wait, so the helpers are stopped only afterwards. The
  // deadline turns a stuck queue into a failed check instead of a hang.
  while (!f.manager->getPendingEvents().empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done.store(true);
  for (auto& t : helpers) t.join();
  ASSERT_TRUE(f.pushAndWait());  // the queue has been drained in full
  EXPECT_TRUE(f.manager->getPendingEvents().empty());

  std::map<int, int> next;
  int received = 0;
  for (const std::string& entry : f.log.withPrefix("4096:add ")) {
    // Finds the quote, colon and quote between key and value, three characters long, so the
    // poster's number begins at quote + 3. For "2:17" the next colon ends the 2, and stoi reads 17
    // up to the closing quote.
    const size_t quote = entry.find("\":\"");
    const size_t colon = entry.find(':', quote + 3);
    const int p = std::stoi(entry.substr(quote + 3, colon - quote - 3));
    const int i = std::stoi(entry.substr(colon + 1));
    // A poster's first expected number is 0, the value a new map entry gets. Commands of different
    // posters may mix freely; only the order within one poster is fixed.
    EXPECT_EQ(i, next[p]) << entry;
    // Continues from the number just seen, so one lost command is reported once and not for all
    // that follow.
    next[p] = i + 1;
    ++received;
  }
  // All 4 * 200 = 800 commands must be there. The order check alone would miss commands lost at
  // the end of a poster's run.
  EXPECT_EQ(received, kPosters * kEach);
}

}  // namespace
}  // namespace orvexAR
