// The instant mapper's drift test on its own thread beside the drift check
// on the tracking thread: the mapping thread localises every third queued
// frame and swaps a kept frame in under the queue lock while the tracking
// thread queues frames, takes kept frames out (synchronize) and reads the
// count. A kept frame or drift count touched outside the queue lock is a
// race that ThreadSanitizer reports.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "slam/VIOMapper.h"
#include "slam/vxMap.h"
#include "tests/slam/VIOTrackerScene.h"

namespace orvexAR {
namespace {

using test::ScenePose;

TEST(VIOMapperRelocalizeThreaded, DriftTestsAndChecksMeetOnlyUnderTheQueueLock) {
  test::resetTrackerPool();
  Camera camera;
  test::setViewCamera(camera);
  vxMap map, localizable;
  const ScenePose key = test::tableView(test::keyEye());
  const ScenePose side = test::tableView(test::sideEye(0.12));
  test::addTrueKeyframe(map, camera, test::roomScene().render(key, test::viewOptions()), key, 1, 0, 12);
  test::addTrueKeyframe(map, camera, test::roomScene().render(side, test::viewOptions()), side, 2, 0, 12);
  ASSERT_TRUE(map.copyTo(&localizable));
  VIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  mapper.setMap(&map);
  mapper.setLocalizableMap(&localizable);
  ASSERT_TRUE(mapper.describeKeyframes(&localizable));

  // Tracked 0.3 off the truth: every tested frame counts as drift.
  const ScenePose truth = test::tableView(test::sideEye(0.05));
  const cv::Mat gray = test::roomScene().render(truth, test::viewOptions()).gray;
  SE3 tracked = test::toSE3(truth);
  tracked.getTranslation() += Eigen::Vector3f(0.3f, 0.0f, 0.0f);
  Frame queued, current;
  test::fillFrame(queued, gray);
  test::fillFrame(current, gray);

  mapper.start();
  int verified = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 1; i <= 60 && (verified < 2 || i < 30) && std::chrono::steady_clock::now() < until; ++i) {
    queued.setFrameId(i);
    queued.setPose(tracked);
    mapper.addFrame(&queued);
    current.setFrameId(i);
    current.setPose(tracked);
    if (mapper.synchronize(&current)) {
      ++verified;
      EXPECT_LT(test::errorOf(current.getPose(), truth).centre, 0.03);
    }
    EXPECT_GE(mapper.getDriftCount(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  mapper.stop();
  EXPECT_GT(verified, 0);
  mapper.clear();
  EXPECT_EQ(mapper.getDriftCount(), 0);
}

}  // namespace
}  // namespace orvexAR
