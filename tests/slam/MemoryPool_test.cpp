/*
 * Checks a pool that lends map points, keyframes and seeds out of arrays of fixed size. setSize
 * gives the three capacities in that order; from then on an allocate call takes an object out of a
 * free set and a release call puts it back, which the getRemain counts make visible. Apart from
 * the test of the shared instance, each test builds its own pool, so capacities and serials start
 * afresh. The last test makes the same calls from several threads at once.
 */
#include "slam/MemoryPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "features/records/Patch.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/records/Larva.h"

namespace orvexAR {
namespace {

TEST(MemoryPool, SingleInstance) {
  EXPECT_EQ(MemoryPool::getInstance(), MemoryPool::getInstance());
  EXPECT_NE(MemoryPool::getInstance(), nullptr);
}

// The serial counts loans, not slots: it runs from 1 to 3000, drops to 0 on release, and the next
// loan gets 3001 although it reuses an old address. Only a resize starts it at 1 again.
TEST(MemoryPool, MapPointsLowestAddressFirstWithStamps) {
  MemoryPool pool;
  EXPECT_EQ(pool.allocateMappoint(), nullptr);  // capacity 0
  pool.setSize(3000, 0, 0);
  EXPECT_EQ(pool.getRemainMappointCount(), 3000);
  std::vector<Mappoint*> lent;
  for (int i = 0; i < 3000; ++i) {
    Mappoint* p = pool.allocateMappoint();
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->poolSerial, i + 1);
    EXPECT_EQ(p->pointLevel, 2);
    lent.push_back(p);
  }
  EXPECT_EQ(pool.allocateMappoint(), nullptr);  // the 3001st
  // The vector keeps the order of lending, so sorted pointers mean that each loan took the lowest
  // free address.
  EXPECT_TRUE(std::is_sorted(lent.begin(), lent.end()));

  Mappoint* low = lent[0];
  // These values all differ from what a new loan should show, so the checks further down tell
  // which fields the pool clears and that position is not one of them.
  low->validity = 30;
  low->failureCount = 5;
  low->lastCollectedFrameId = 9;
  low->sourceKeyframeId = 4;
  low->birthFrameId = 7;
  low->lastUpdateFrameId = 3;
  low->isEdge = true;
  low->position = {1, 2, 3};
  // Index 10 goes back before index 0. If the oldest release were lent first, the next loan would
  // be index 10; getting low instead shows that release order does not decide.
  pool.releaseMappoint(lent[10]);
  pool.releaseMappoint(low);
  EXPECT_EQ(low->pointLevel, 0);
  EXPECT_EQ(low->poolSerial, 0);
  pool.releaseMappoint(low);  // twice: one free entry
  EXPECT_EQ(pool.getRemainMappointCount(), 2);

  Mappoint* again = pool.allocateMappoint();
  EXPECT_EQ(again, low);
  EXPECT_EQ(again->pointLevel, 2);
  EXPECT_EQ(again->validity, 0);
  EXPECT_EQ(again->failureCount, 0);
  EXPECT_EQ(again->lastCollectedFrameId, 0);
  EXPECT_EQ(again->sourceKeyframeId, 0);
  EXPECT_EQ(again->birthFrameId, 0);
  EXPECT_EQ(again->lastUpdateFrameId, 0);
  EXPECT_FALSE(again->isEdge);
  EXPECT_EQ(again->sourceFrame, nullptr);
  EXPECT_EQ(again->poolSerial, 3001);
  EXPECT_EQ(again->position, Eigen::Vector3f(1, 2, 3));  // left as the last user had it
  EXPECT_EQ(pool.allocateMappoint(), lent[10]);

  pool.setSize(10, 0, 0);  // every point is still lent: the old array is retired
  EXPECT_EQ(pool.allocateMappoint()->poolSerial, 1);
}

// An id belongs to one loan, not to the object: b follows a by one, and a gets an id above b's
// when it is lent again. A new user must set forward search itself, since that flag survives the
// release.
TEST(MemoryPool, KeyframesGetFreshIdsAndNoMeasurements) {
  MemoryPool pool;
  pool.setSize(0, 2, 0);
  Keyframe* a = pool.allocateKeyframe();
  Keyframe* b = pool.allocateKeyframe();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_LT(a, b);
  EXPECT_EQ(pool.allocateKeyframe(), nullptr);
  EXPECT_EQ(b->getKeyframeId(), a->getKeyframeId() + 1);
  Mappoint point;
  a->addMeasurement(&point, Measurement(1, 2, &point, a));
  a->setFixed(true);
  a->setEmergency(true);
  a->setForwardSearch(true);
  const int oldId = a->getKeyframeId();
  pool.releaseKeyframe(a);
  EXPECT_TRUE(a->getMeasurements().empty());
  EXPECT_EQ(pool.getRemainKeyframeCount(), 1);
  Keyframe* reused = pool.allocateKeyframe();
  EXPECT_EQ(reused, a);
  EXPECT_GT(reused->getKeyframeId(), b->getKeyframeId());
  EXPECT_NE(reused->getKeyframeId(), oldId);
  EXPECT_FALSE(reused->isFixed());
  EXPECT_FALSE(reused->isEmergency());
  EXPECT_TRUE(reused->useForwardSearch());  // kept from the previous user
}

TEST(MemoryPool, SeedsAliveWhileLent) {
  MemoryPool pool;
  pool.setSize(1, 0, 2);
  Larva* seed = pool.allocateLarva();
  ASSERT_NE(seed, nullptr);
  EXPECT_TRUE(seed->alive);
  EXPECT_EQ(seed->a, 10.0f);
  EXPECT_EQ(seed->b, 10.0f);
  // The one pooled point gives the seed a link to lose. After the release only the link is
  // checked, not whether the point went back as well.
  seed->point = pool.allocateMappoint();
  seed->birthNumber = 4;
  seed->emergency = true;
  seed->searched = true;
  pool.releaseLarva(seed);
  EXPECT_FALSE(seed->alive);
  EXPECT_EQ(seed->point, nullptr);
  EXPECT_EQ(seed->birthNumber, 0);
  EXPECT_FALSE(seed->emergency || seed->searched);
  EXPECT_EQ(pool.getRemainLarvaCount(), 2);
  EXPECT_EQ(pool.allocateLarva(), seed);
}

// A resize while objects are out: they stay valid until released, their
// release never enters the new free sets, and the new arrays start afresh.
TEST(MemoryPool, ResizeWithObjectsStillLent) {
  MemoryPool pool;
  pool.setSize(4, 2, 2);
  Mappoint* point = pool.allocateMappoint();
  Keyframe* keyframe = pool.allocateKeyframe();
  Larva* seed = pool.allocateLarva();
  point->ensurePatch();
  point->validity = 30;
  keyframe->allocate(640, 480);

  testing::internal::CaptureStdout();
  pool.setSize(3, 1, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pool.getRemainMappointCount(), 3);
  EXPECT_EQ(pool.getRemainKeyframeCount(), 1);
  EXPECT_EQ(pool.getRemainLarvaCount(), 1);
  EXPECT_EQ(point->validity, 30);  // still a live object
  EXPECT_EQ(keyframe->getLayerCount(), 5);
  EXPECT_TRUE(seed->alive);

  Mappoint* fresh = pool.allocateMappoint();
  EXPECT_EQ(fresh->poolSerial, 1);
  EXPECT_NE(fresh, point);
  pool.releaseMappoint(point);
  pool.releaseKeyframe(keyframe);
  pool.releaseLarva(seed);
  EXPECT_EQ(pool.getRemainMappointCount(), 2);  // not 3: the old point is not taken in
  EXPECT_EQ(pool.getRemainKeyframeCount(), 1);
  EXPECT_EQ(pool.getRemainLarvaCount(), 1);

  // This point never belonged to the pool: its release prints a message and leaves the free count
  // at 2.
  Mappoint stranger;
  testing::internal::CaptureStdout();
  pool.releaseMappoint(&stranger);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("OrvexAR-Native: "), std::string::npos);
  EXPECT_EQ(pool.getRemainMappointCount(), 2);
}

TEST(MemoryPoolThreaded, ConcurrentLendAndReturn) {
  MemoryPool pool;
  pool.setSize(64, 8, 32);
  constexpr int THREADS = 4;
  // The threads only count failures here; the total is compared once, after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(t + 1));
      std::vector<Mappoint*> points;
      std::vector<Larva*> seeds;
      for (int i = 0; i < 2000; ++i) {
        // Demand stays below capacity: four threads hold at most 12 points each (48 of 64), 5
        // seeds each (20 of 32) and one keyframe each (4 of 8).
        if (points.size() < 12 && (random() & 1)) {
          if (Mappoint* p = pool.allocateMappoint()) {
            if (p->pointLevel != 2) ++failures;
            p->failureCount = t;  // each point is ours alone while lent
            points.push_back(p);
          }
        } else if (!points.empty()) {
          Mappoint* p = points.back();
          points.pop_back();
          // Had the pool lent this point to two threads at once, the other thread's number could
          // stand here instead of t.
          if (p->failureCount != t) ++failures;
          pool.releaseMappoint(p);
        }
        if (Larva* s = pool.allocateLarva()) seeds.push_back(s);
        if (seeds.size() > 4) {
          pool.releaseLarva(seeds.front());
          seeds.erase(seeds.begin());
        }
        if (i % 100 == 0) {
          if (Keyframe* k = pool.allocateKeyframe()) pool.releaseKeyframe(k);
        }
        (void)pool.getRemainMappointCount();
      }
      // What is still held must go back before the thread ends, or the final counts would fall
      // short of 64 and 32.
      for (Mappoint* p : points) pool.releaseMappoint(p);
      for (Larva* s : seeds) pool.releaseLarva(s);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pool.getRemainMappointCount(), 64);
  EXPECT_EQ(pool.getRemainLarvaCount(), 32);
  EXPECT_EQ(pool.getRemainKeyframeCount(), 8);
}

}  // namespace
}  // namespace orvexAR
