#include "cloud/CloudTrackablePool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

TEST(CloudData, KeepsItsFields) {
  const CloudData data("poster", 0.25f, std::string("m\0x", 3));
  EXPECT_EQ(data.getCloudName(), "poster");
  EXPECT_FLOAT_EQ(data.getCloudRealWidth(), 0.25f);
  EXPECT_EQ(data.getCloudMetaData(), std::string("m\0x", 3));
}

TEST(CloudTrackablePool, LookupAddReplaceAndClear) {
  CloudTrackablePool pool;
  EXPECT_EQ(pool.getCloudData("never_added"), nullptr);

  pool.addCloudData("target", std::make_unique<CloudData>("first", 1.f, "a"));
  auto held = pool.getCloudData("target");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->getCloudName(), "first");

  // A second record under the same name replaces the first; a reader that still
  // holds the first keeps a valid record.
  pool.addCloudData("target", std::make_unique<CloudData>("second", 2.f, "b"));
  ASSERT_NE(pool.getCloudData("target"), nullptr);
  EXPECT_EQ(pool.getCloudData("target")->getCloudName(), "second");
  EXPECT_EQ(pool.getCloudData("target")->getCloudMetaData(), "b");
  EXPECT_EQ(held->getCloudName(), "first");

  // Names are compared exactly.
  EXPECT_EQ(pool.getCloudData("Target"), nullptr);
  EXPECT_EQ(pool.getCloudData("target "), nullptr);

  pool.clear();
  EXPECT_EQ(pool.getCloudData("target"), nullptr);
}

TEST(CloudTrackablePool, NullRecordLeavesThePoolUnchanged) {
  CloudTrackablePool pool;
  pool.addCloudData("kept", std::make_unique<CloudData>("cloud", 1.f, "meta"));
  pool.addCloudData("kept", nullptr);
  pool.addCloudData("absent", nullptr);
  ASSERT_NE(pool.getCloudData("kept"), nullptr);
  EXPECT_EQ(pool.getCloudData("kept")->getCloudName(), "cloud");
  EXPECT_EQ(pool.getCloudData("absent"), nullptr);
}

TEST(CloudTrackablePool, InstanceIsOneObject) {
  EXPECT_EQ(CloudTrackablePool::getInstance().get(), CloudTrackablePool::getInstance().get());
}

TEST(CloudTrackablePoolThreaded, FirstUseAndReadsWhileWriting) {
  // Several threads make the first call together, then one keeps replacing a
  // record while the others read it.
  constexpr int kReaders = 4;
  constexpr int kWrites = 2000;
  std::atomic<bool> go{false};
  std::vector<CloudTrackablePool*> seen(kReaders + 1, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    auto pool = CloudTrackablePool::getInstance();
    seen[0] = pool.get();
    for (int i = 0; i < kWrites; ++i) {
      const std::string n = std::to_string(i);
      pool->addCloudData("threaded_target",
                         std::make_unique<CloudData>("name" + n, 1.f, "meta" + n));
    }
    done = true;
  });
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      while (!go) std::this_thread::yield();
      auto pool = CloudTrackablePool::getInstance();
      seen[r + 1] = pool.get();
      while (!done) {
        const auto record = pool->getCloudData("threaded_target");
        if (!record) continue;
        // Name and metadata of one record always belong together.
        if (record->getCloudName().substr(4) != record->getCloudMetaData().substr(4)) ++badReads;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(badReads.load(), 0);
  CloudTrackablePool::getInstance()->clear();
}

}  // namespace
}  // namespace orvexAR
