/*
 * Drives the static Statistics table with a hand-moved clock, so timings, averages and frame rates
 * come out as exact numbers. Samples gather in an open window of 50; a full window moves its
 * average to the history and a new one opens. GetAveTime reads the open window, GetCurTime the
 * last closed one, and ExportToFile writes the closed ones. The threaded tests use plain TEST
 * without the fake clock, so they call Reset themselves.
 */
#include "runtime/Statistics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

// Atomic because Statistics takes a plain function pointer, which can capture nothing, so the tick
// count has to be global.
std::atomic<int64_t> g_fakeTicks{0};
int64_t fakeTicks() { return g_fakeTicks.load(); }

/// A clock of 1000 ticks per second that moves only when the test says so.
class StatisticsTest : public testing::Test {
 protected:
  void SetUp() override {
    g_fakeTicks = 0;
    // At 1000 ticks per second one tick is one millisecond, so the numbers added to g_fakeTicks
    // read directly as milliseconds.
    Statistics::setTickSource(&fakeTicks, 1000.0);
    Statistics::Reset();
  }
  void TearDown() override {
    Statistics::Reset();
    // The table is static and outlives the fixture, so the fake clock is taken away before other
    // tests use it.
    Statistics::setTickSource(nullptr, 0.0);
  }
  static void timeSample(Statistics::TIME_PERIOD id, int64_t milliseconds) {
    Statistics::StartTimer(id);
    g_fakeTicks += milliseconds;
    Statistics::StopTimer(id);
  }
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(StatisticsTest, WindowOfFiftyClosesIntoTheHistory) {
  for (int i = 0; i < 49; ++i) timeSample(Statistics::TRACKING_TOTAL, 10);
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::TRACKING_TOTAL), 10.0);
  // No window has closed after 49 samples, which reads as 0. An open window without samples reads
  // as -1 instead.
  EXPECT_DOUBLE_EQ(Statistics::GetCurTime(Statistics::TRACKING_TOTAL), 0.0);
  timeSample(Statistics::TRACKING_TOTAL, 10);
  // The 50th sample closes the window: its average, 10, moves to GetCurTime and the open window is
  // empty again. The next sample, 4, is then averaged alone, not with the earlier tens.
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::TRACKING_TOTAL), -1.0);
  EXPECT_DOUBLE_EQ(Statistics::GetCurTime(Statistics::TRACKING_TOTAL), 10.0);
  timeSample(Statistics::TRACKING_TOTAL, 4);
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::TRACKING_TOTAL), 4.0);
}

TEST_F(StatisticsTest, UnknownAndUnstartedTimers) {
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::PYRAMID), -1.0);
  EXPECT_DOUBLE_EQ(Statistics::GetCurTime(Statistics::PYRAMID), 0.0);
  Statistics::StopTimer(Statistics::PYRAMID);  // never started: no element
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::PYRAMID), -1.0);
  timeSample(Statistics::PYRAMID, 3);
  // Reset also forgets that the timer was once started, so the following stop has nothing to add
  // to.
  Statistics::Reset();
  Statistics::StopTimer(Statistics::PYRAMID);  // after Reset: nothing
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::PYRAMID), -1.0);
}

TEST_F(StatisticsTest, AddSharesTheWindowRule) {
  for (int i = 0; i < 50; ++i) Statistics::Add(Statistics::INLIER, 3.0);
  EXPECT_DOUBLE_EQ(Statistics::GetCurTime(Statistics::INLIER), 3.0);
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::INLIER), -1.0);
}

TEST_F(StatisticsTest, FreeRunningStopwatch) {
  Statistics::StartTimer();
  g_fakeTicks += 250;
  EXPECT_DOUBLE_EQ(Statistics::StopTimer(), 250.0);
}

TEST_F(StatisticsTest, FrameRateOverTheTenNewestTicks) {
  // Reset leaves the frame ticks in place, as the end of this test shows. The -1 here and for
  // counter 1 therefore needs that no earlier test in the process has called fps on those
  // counters.
  EXPECT_DOUBLE_EQ(Statistics::getFps(0), -1.0);
  for (int i = 0; i < 9; ++i) {
    Statistics::fps(0);
    g_fakeTicks += 1000;
  }
  // Nine ticks are one short of the ten needed, which gives 0, distinct from the -1 of a counter
  // never ticked.
  EXPECT_DOUBLE_EQ(Statistics::getFps(0), 0.0);
  Statistics::fps(0);
  g_fakeTicks += 1000;
  // The ticks fall at 0, 1000, up to 10000. The ten newest run from 1000 to 10000, so nine
  // intervals over 9 s give exactly 1; dividing ten ticks by 9 s would give about 1.11.
  Statistics::fps(0);  // 11 ticks one second apart: the 10 newest span 9 s
  EXPECT_DOUBLE_EQ(Statistics::getFps(0), 1.0);
  Statistics::Reset();
  EXPECT_DOUBLE_EQ(Statistics::getFps(0), 1.0);
  EXPECT_DOUBLE_EQ(Statistics::getFps(1), -1.0);
}

TEST_F(StatisticsTest, ExportWritesOneLinePerTimerInIdOrder) {
  // Each batch of 50 closes one window, so the history holds the two averages 2.5 and 3 in the
  // order they closed.
  for (int i = 0; i < 50; ++i) Statistics::Add(Statistics::PYRAMID, 2.5);
  for (int i = 0; i < 50; ++i) Statistics::Add(Statistics::PYRAMID, 3.0);
  const std::string path = testing::TempDir() + "orvex_stats_one.txt";
  ASSERT_TRUE(Statistics::ExportToFile(path));
  EXPECT_EQ(readFile(path), "PYRAMID : 2.5, 3, \n");

  // A timer with only an open window still gets its line, but with no values. TOTAL is added last
  // and yet comes first, because lines follow the ids. The file is replaced, not appended to.
  Statistics::Add(Statistics::F2F_ITER, 1.0);  // no completed window
  timeSample(Statistics::TOTAL, 1);
  ASSERT_TRUE(Statistics::ExportToFile(path));
  EXPECT_EQ(readFile(path), "TOTAL : \nPYRAMID : 2.5, 3, \nF2F_ITER : \n");
  std::remove(path.c_str());
}

TEST_F(StatisticsTest, ExportToAMissingDirectoryWritesNothing) {
  Statistics::Add(Statistics::PYRAMID, 1.0);
  EXPECT_FALSE(Statistics::ExportToFile(testing::TempDir() + "no_such_dir_orvex/x.txt"));
}

TEST(Statistics, TimerNamesFollowTheIds) {
  EXPECT_STREQ(Statistics::timerPeriodName(Statistics::TOTAL), "TOTAL");
  EXPECT_STREQ(Statistics::timerPeriodName(Statistics::TRACKING_TOTAL), "TRACKING_TOTAL");
  EXPECT_STREQ(Statistics::timerPeriodName(Statistics::RECOGNITION_EXTRACT_RECOGNIZE_PARTTERN),
               "RECOGNITION_EXTRACT_RECOGNIZE_PARTTERN");
  EXPECT_STREQ(Statistics::timerPeriodName(Statistics::RANSAC_INTER), "RANSAC_INTER");
  EXPECT_EQ(Statistics::RANSAC_INTER, 52);
  EXPECT_EQ(Statistics::F2F_ITER, 53);
  // 53 is the last id, so 54 is out of range and gives an empty string, not null.
  EXPECT_STREQ(Statistics::timerPeriodName(54), "");
}

TEST(StatisticsThreaded, ApplicationThreadSeesTheTrackingThreadsTimer) {
  Statistics::Reset();
  std::thread tracking([] {
    // Ten samples stay below 50, so the window is still open and its average can be read after the
    // join. This fails if the table is kept per thread.
    for (int i = 0; i < 10; ++i) Statistics::Add(Statistics::TRACKING_TOTAL, 7.0);
  });
  tracking.join();
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::TRACKING_TOTAL), 7.0);
  Statistics::Reset();
}

TEST(StatisticsThreaded, ConcurrentTimersAndReadersKeepTheTableWhole) {
  Statistics::Reset();
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([w] {
      // Each thread creates and feeds timers of its own, lazily, at once.
      for (int i = 0; i < 500; ++i) {
        // Writer w uses ids 10 + 5w to 14 + 5w, so writer 0 has 10 to 14 and writer 3 has 25 to
        // 29. No two writers share a timer here; INLIER is the one they all feed.
        const auto id = static_cast<Statistics::TIME_PERIOD>(10 + w * 5 + i % 5);
        Statistics::StartTimer(id);
        Statistics::StopTimer(id);
        Statistics::Add(Statistics::INLIER, 1.0);
        Statistics::fps(w);
      }
    });
  }
  std::thread reader([&] {
    while (!stop.load()) {
      Statistics::GetAveTime(Statistics::TRACKING_TOTAL);
      Statistics::getFps(0);
    }
  });
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  // 2000 additions of 1: exactly 40 completed windows, nothing pending.
  EXPECT_DOUBLE_EQ(Statistics::GetCurTime(Statistics::INLIER), 1.0);
  // A lost addition would leave the last window open with an average of 1 instead of -1.
  EXPECT_DOUBLE_EQ(Statistics::GetAveTime(Statistics::INLIER), -1.0);
  Statistics::Reset();
}

}  // namespace
}  // namespace orvexAR
