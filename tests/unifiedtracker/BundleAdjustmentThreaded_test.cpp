#include "Tracker/UnifiedTracker/BundleAdjustment.h"
#include "foundation/Configuration.h"
#include "tests/support/BundleSceneMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace orvexAR::test {
namespace {

// The mapper thread runs prepared adjustments while the tracking thread adds
// points and measurements to the map (under the keyframe lock and the
// frames' measurement locks, as the mapper's seeds do) and syncs the
// results back under the keyframe lock.
TEST(BundleAdjustmentThreaded, AsynchronousRunBesideMapChanges) {
  SceneOptions options;
  options.cameras = 6;
  options.points = 120;
  options.outlierRate = 0.03;
  options.seed = 21;
  const SyntheticScene scene = makeScene(options);
  std::vector<ScenePose> cameras;
  std::vector<Eigen::Vector3d> points;
  perturbScene(scene, 0.002, 0.01, 0.01, 4, cameras, points);
  SceneMap m(scene, cameras, points);
  kvMap& map = *m.map;

  BundleAdjustment adjuster(Configuration::Slam::slam_ba_threshold, Configuration::Slam::slam_ba_huber_width);
  std::atomic<bool> stop{false};
  std::thread mapper([&] {
    while (!stop.load(std::memory_order_acquire)) {
      if (adjuster.getState() == BundleAdjustment::PREPARED) {
        adjuster.doLocalBA();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });

  const std::vector<kvFrame*> set(m.frames.begin() + 3, m.frames.end());
  int synced = 0;
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(adjuster.prepareLocalBA(set, &map));
    while (adjuster.getState() != BundleAdjustment::DONE) {
      // The tracking thread goes on growing the map meanwhile.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      std::lock_guard<std::mutex> hold(map.keyframeMutex());
      kvPoint* p = map.createMappoint();
      p->position = Eigen::Vector3d(0.01 * round, 0.0, 6.0);
      map.addMappoint(p);
      for (kvFrame* f : {m.frames[0], m.frames[4]}) {
        kvMea* mea = new kvMea();
        mea->frame = f;
        mea->point = p;
        SE3d pose;
        ASSERT_TRUE(f->getPose(pose));
        mea->f() = (pose * p->position).normalized();
        f->addFeature(mea);
        p->addFrameRef(mea);
      }
    }
    std::lock_guard<std::mutex> hold(map.keyframeMutex());
    synced += adjuster.sync(&map);
  }
  stop.store(true, std::memory_order_release);
  mapper.join();
  EXPECT_EQ(synced, 4);
  EXPECT_EQ(adjuster.getState(), BundleAdjustment::IDLE);
}

}  // namespace
}  // namespace orvexAR::test
