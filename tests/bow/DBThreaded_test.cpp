// The database under its two users: one thread adds keyframes while another
// queries and saves.

#include "Tracker/BoW/DB.h"
#include "tests/bow/BoWFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace reloctoolkit {
namespace {

// Forty entries, each with its own random descriptors but the same 120 keypoints, so only the
// descriptors tell one entry from another.
TEST(DBThreaded, AddWhileAnotherThreadQueries) {
  DB db;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(db.loadVocabulary("/nonexistent/vocabulary.voc", true));
  testing::internal::GetCapturedStdout();
  constexpr int kEntries = 40;
  std::mt19937 rng(51);
  std::vector<DescriptorList> frames;
  std::vector<std::vector<xy>> points;
  for (int e = 0; e < kEntries; ++e) {
    frames.push_back(test::randomDescriptors(rng, 120));
    std::vector<xy> k;
    // x stays below 640 (119 * 5 = 595), so all 120 points differ; y wraps once, at i = 69, where
    // 483 becomes 3.
    for (int i = 0; i < 120; ++i) k.push_back({i * 5 % 640, i * 7 % 480, 0});
    points.push_back(k);
  }
  std::atomic<bool> done{false};
  std::atomic<int> added{0};
  std::thread adder([&] {
    for (int e = 0; e < kEntries; ++e) {
      int id;
      EXPECT_TRUE(db.add(id, points[e], frames[e]));
      EXPECT_EQ(id, e);
      added = e + 1;
    }
    done = true;
  });
  int queries = 0;
  // Runs until the adder has finished, and for at least five queries even if it finishes first.
  while (!done || queries < 5) {
    const int e = queries % kEntries;
    // Read before the query: added is raised only after add has returned, so a true value means
    // entry e must be found. Read afterwards, it could count an entry that arrived too late for
    // the query.
    const bool present = e < added;
    QueryResults results;
    ASSERT_TRUE(db.query2(results, points[e], frames[e], 3, 0));
    if (present) {
      ASSERT_FALSE(results.empty());
      EXPECT_EQ(results.front().first, e);  // the keyframe itself has the most inliers
    }
    ASSERT_TRUE(db.query(results, frames[e], 3));
    ++queries;
  }
  adder.join();
  EXPECT_EQ(db.entryCount(), kEntries);
  QueryResults results;
  ASSERT_TRUE(db.query2(results, points[7], frames[7], 3, 0));
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front().first, 7);
  EXPECT_EQ(results.front().second, 120.0);
}

}  // namespace
}  // namespace reloctoolkit
