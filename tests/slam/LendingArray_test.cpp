#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/records/Larva.h"

namespace orvexAR {
namespace {

using Store = pool_detail::LendingArray<Mappoint>;

TEST(LendingArray, LendsLowestAddressFirstAndEmptiesOut) {
  Store store;
  EXPECT_EQ(store.lend(), nullptr);  // capacity 0
  store.resize(4);
  std::vector<Mappoint*> lent;
  for (int i = 0; i < 4; ++i) lent.push_back(store.lend());
  EXPECT_EQ(store.lend(), nullptr);
  EXPECT_TRUE(std::is_sorted(lent.begin(), lent.end()));
  EXPECT_EQ(lent[1] - lent[0], 1);
  EXPECT_EQ(store.remaining(), 0);

  // Returning two objects: the lower one comes out first again.
  EXPECT_EQ(store.release(lent[2]), Store::Outcome::Returned);
  EXPECT_EQ(store.release(lent[1]), Store::Outcome::Returned);
  EXPECT_EQ(store.release(lent[1]), Store::Outcome::Returned);  // twice: still one entry
  EXPECT_EQ(store.remaining(), 2);
  EXPECT_EQ(store.lend(), lent[1]);
  EXPECT_EQ(store.lend(), lent[2]);
  EXPECT_EQ(store.lend(), nullptr);
}

TEST(LendingArray, ForeignObjectsAreRefused) {
  Store store;
  store.resize(2);
  Mappoint outside;
  EXPECT_EQ(store.release(&outside), Store::Outcome::Foreign);
  EXPECT_EQ(store.release(nullptr), Store::Outcome::Foreign);
  EXPECT_EQ(store.remaining(), 2);
}

TEST(LendingArray, ResizeKeepsLentObjectsAliveUntilTheyComeBack) {
  Store store;
  store.resize(3);
  Mappoint* a = store.lend();
  Mappoint* b = store.lend();
  a->validity = 77;
  a->ensurePatch();  // the retired array must still destroy owned templates

  store.resize(2);
  EXPECT_EQ(store.retiredCount(), 1);
  EXPECT_EQ(store.remaining(), 2);
  EXPECT_EQ(a->validity, 77);  // still alive and usable

  // A late release of an old object never enters the new free set.
  EXPECT_EQ(store.release(a), Store::Outcome::Retired);
  EXPECT_EQ(store.remaining(), 2);
  EXPECT_EQ(store.retiredCount(), 1);
  EXPECT_EQ(store.release(a), Store::Outcome::Retired);  // twice: nothing more
  EXPECT_EQ(store.retiredCount(), 1);
  EXPECT_EQ(store.release(b), Store::Outcome::Retired);
  EXPECT_EQ(store.retiredCount(), 0);  // the old array is gone now
  EXPECT_EQ(store.remaining(), 2);

  // A resize with nothing lent retires nothing.
  store.resize(5);
  EXPECT_EQ(store.retiredCount(), 0);
  EXPECT_EQ(store.capacity(), 5);
}

TEST(LendingArray, TwoResizesWithObjectsOutOfEach) {
  using SeedStore = pool_detail::LendingArray<Larva>;
  SeedStore store;
  store.resize(2);
  Larva* first = store.lend();
  store.resize(2);
  Larva* second = store.lend();
  store.resize(0);
  EXPECT_EQ(store.retiredCount(), 2);
  EXPECT_EQ(store.lend(), nullptr);
  EXPECT_EQ(store.release(second), SeedStore::Outcome::Retired);
  EXPECT_EQ(store.retiredCount(), 1);
  EXPECT_EQ(store.release(first), SeedStore::Outcome::Retired);
  EXPECT_EQ(store.retiredCount(), 0);
}

}  // namespace
}  // namespace orvexAR
