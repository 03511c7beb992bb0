#include "runtime/TrackerManagerEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

TEST(TrackerManagerEvents, FifoWithFrontInsertAndPairedTexts) {
  TrackerManagerEventQueue queue;
  EXPECT_TRUE(queue.pushBack(EVENT_LOAD_TRACKER_DATA));
  queue.pushAnchorCommand("first");
  EXPECT_TRUE(queue.pushBack(EVENT_JITTER_REDUCTION_ON));
  queue.pushAnchorCommand("second");
  EXPECT_TRUE(queue.pushFront(EVENT_INIT_TRACKERS));
  EXPECT_FALSE(queue.pushBack(EVENT_ANCHOR_COMMAND));
  EXPECT_FALSE(queue.pushFront(EVENT_ANCHOR_COMMAND));
  EXPECT_EQ(queue.pendingTypes(), (std::vector<int>{0, 1, 10, 8, 10}));

  std::vector<int> types;
  std::vector<std::string> texts;
  ThreadEvent event;
  std::string text;
  while (queue.pop(&event, &text)) {
    types.push_back(event.type);
    if (event.type == EVENT_ANCHOR_COMMAND) texts.push_back(text);
  }
  EXPECT_EQ(types, (std::vector<int>{0, 1, 10, 8, 10}));
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(queue.pop(&event, &text));
}

TEST(TrackerManagerEvents, ClearDropsEventsWithTheirTexts) {
  TrackerManagerEventQueue queue;
  queue.pushAnchorCommand("dropped");
  queue.pushBack(EVENT_FIND_SURFACE);
  queue.clear();
  EXPECT_TRUE(queue.pendingTypes().empty());
  EXPECT_TRUE(queue.pendingAnchorCommands().empty());
  queue.pushAnchorCommand("kept");
  ThreadEvent event;
  std::string text;
  ASSERT_TRUE(queue.pop(&event, &text));
  EXPECT_EQ(event.type, EVENT_ANCHOR_COMMAND);
  EXPECT_EQ(text, "kept");
}

TEST(TrackerManagerEventsThreaded, PostersAndDrainerKeepPairsInOrder) {
  TrackerManagerEventQueue queue;
  constexpr int kPosters = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&queue, p] {
      for (int i = 0; i < kEach; ++i) {
        if (i % 2 == 0) {
          queue.pushAnchorCommand(std::to_string(p) + ":" + std::to_string(i));
        } else {
          queue.pushBack(EVENT_LOAD_TRACKER_DATA);
        }
      }
    });
  }
  std::vector<int> next(kPosters, 0);
  int anchors = 0;
  int loads = 0;
  auto drain = [&] {
    ThreadEvent event;
    std::string text;
    while (queue.pop(&event, &text)) {
      if (event.type == EVENT_ANCHOR_COMMAND) {
        const auto colon = text.find(':');
        const int p = std::stoi(text.substr(0, colon));
        const int i = std::stoi(text.substr(colon + 1));
        EXPECT_EQ(i, next[p]) << text;
        next[p] = i + 2;
        ++anchors;
      } else {
        ++loads;
      }
    }
  };
  while (anchors + loads < kPosters * kEach) {
    drain();
    std::this_thread::yield();
  }
  for (auto& t : posters) t.join();
  drain();
  EXPECT_EQ(anchors, kPosters * kEach / 2);
  EXPECT_EQ(loads, kPosters * kEach / 2);
}

}  // namespace
}  // namespace orvexAR
