/*
 * Runs registered work on the process-wide `MultiThread` pool and counts the calls. Work is
 * registered under an option, `create` starts the workers, `process` has each of them run that
 * option's work once and returns when all are done, and `join` ends them. Pool and registrations
 * are static, so the fixture resets both after each test.
 */
#include "runtime/thread/MultiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace orvexAR {
namespace {

struct PassData {
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;  ///< guarded by mutex
};

// Runs on several workers at once: the counter is atomic, while the set needs the lock.
void recordCall(void* data) {
  auto* d = static_cast<PassData*>(data);
  d->calls++;
  std::lock_guard<std::mutex> lock(d->mutex);
  d->threads.insert(std::this_thread::get_id());
}

class MultiThreadThreaded : public testing::Test {
 protected:
  void TearDown() override {
    // The workers end before their work is taken away. Some of it refers to local variables of the
    // finished test.
    MultiThread::join();
    for (int option : {2, 3, 4}) MultiThread::registerWork(option, nullptr);
  }
};

TEST_F(MultiThreadThreaded, EveryWorkerRunsTheRegisteredWorkOncePerPass) {
  MultiThread::registerWork(MultiThread::OPTION_MATCHER_MATCH, &recordCall);
  MultiThread::create(4);
  for (int pass = 1; pass <= 50; ++pass) {
    // Lives on the stack for one pass, so `process` must not return while a worker still uses it.
    PassData data;
    MultiThread::process(MultiThread::OPTION_MATCHER_MATCH, &data);
    ASSERT_EQ(data.calls.load(), 4) << "pass " << pass;
    // Four different ids show that no worker ran twice in place of another.
    EXPECT_EQ(data.threads.size(), 4u);
  }
}

TEST_F(MultiThreadThreaded, OptionsRunTheirOwnWork) {
  std::atomic<int> describe{0}, matcher{0}, indexer{0};
  MultiThread::registerWork(MultiThread::OPTION_DESCRIBE, [&](void*) { describe++; });
  MultiThread::registerWork(MultiThread::OPTION_MATCHER_MATCH, [&](void*) { matcher++; });
  MultiThread::registerWork(MultiThread::OPTION_INDEXER_MATCH, [&](void*) { indexer++; });
  MultiThread::create(3);
  MultiThread::process(2, nullptr);
  MultiThread::process(4, nullptr);
  MultiThread::process(4, nullptr);
  MultiThread::process(0, nullptr);  // runs nothing
  MultiThread::process(7, nullptr);  // unknown: runs nothing
  EXPECT_EQ(describe.load(), 3);
  EXPECT_EQ(matcher.load(), 0);
  // Two passes with three workers each make 6.
  EXPECT_EQ(indexer.load(), 6);
}

TEST_F(MultiThreadThreaded, SecondCreateKeepsTheFirstPool) {
  MultiThread::registerWork(MultiThread::OPTION_DESCRIBE, &recordCall);
  MultiThread::create(2);
  MultiThread::create(5);
  PassData data;
  MultiThread::process(MultiThread::OPTION_DESCRIBE, &data);
  // Two calls, not five or seven: the second `create` added no workers.
  EXPECT_EQ(data.calls.load(), 2);
}

TEST_F(MultiThreadThreaded, JoinRightAfterCreateEndsEveryWorker) {
  // Workers may not have reached the start barrier yet: join must still
  // wake and end all of them.
  for (int round = 0; round < 50; ++round) {
    MultiThread::create(4);
    EXPECT_TRUE(MultiThread::isRunning());
    MultiThread::join();
    EXPECT_FALSE(MultiThread::isRunning());
  }
}

TEST_F(MultiThreadThreaded, JoinAndProcessWithoutAPoolDoNothing) {
  MultiThread::join();
  PassData data;
  MultiThread::registerWork(MultiThread::OPTION_DESCRIBE, &recordCall);
  MultiThread::process(MultiThread::OPTION_DESCRIBE, &data);
  EXPECT_EQ(data.calls.load(), 0);
  // Zero workers means no pool at all.
  MultiThread::create(0);
  EXPECT_FALSE(MultiThread::isRunning());
}

TEST_F(MultiThreadThreaded, PoolCanBeCreatedAgainAfterJoin) {
  MultiThread::registerWork(MultiThread::OPTION_INDEXER_MATCH, &recordCall);
  MultiThread::create(2);
  MultiThread::join();
  MultiThread::create(3);
  PassData data;
  MultiThread::process(MultiThread::OPTION_INDEXER_MATCH, &data);
  EXPECT_EQ(data.calls.load(), 3);
}

}  // namespace
}  // namespace orvexAR
