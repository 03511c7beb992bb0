// The image-target mode's extended tracking through the wrapper's calls:
// entering it, seeding the visual-odometry map once per threshold crossing,
// the hand-over above 20 candidates with the frame's measurements rebound,
// losses in either stage returning to recognition with everything stopped
// and emptied, and, beside the tracking thread, a planar loss while the
// mapper runs and pause and resume from the application's thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "imagetarget/SuperImageLogic.h"
#include "slam/MemoryPool.h"
#include "slam/VOMapper.h"
#include "slam/VOTracker.h"
#include "slam/vxMap.h"
#include "tests/imagetarget/TargetScenes.h"

namespace orvexAR {
namespace {

using test::View;

constexpr int W = 640;
constexpr int H = 480;

cv::Mat renderAt(const cv::Mat& photo, const test::ViewPose& pose) {
  test::PlaneRenderer renderer(photo, 1.0);
  return renderer.render(test::PinholeIntrinsics{W, W, (W - 1) / 2.0, (H - 1) / 2.0}, pose.R, pose.t, W, H, {});
}

class ExtendedTrackingTest : public testing::Test {
 protected:
  void SetUp() override {
    Frame::setStandardSize(test::kStandardWidth, test::kStandardHeight);
    photo = test::loadTestImage("graf1.png");
    ASSERT_FALSE(photo.empty()) << "is graf1.png fetched?";
    ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
    mode.addMap(FileInfo("{\"image\":\"add_image\",\"image_path\":\"" + test::testDataPath("graf1.png") +
                             "\",\"image_width\":0.2}",
                         false));
    mode.boot();
    ASSERT_EQ(mode.getMapCount(), 1);
    mode.enableExtendedTracking();
  }
  void track(cv::Mat gray) {
    if (!gray.isContinuous()) gray = gray.clone();
    published = mode.trackFrame(gray.data, W, H, COLOR_FORMAT_GRAY8, nullptr);
  }
  void trackView(double distance) { track(renderAt(photo, test::viewPose(photo, View{10, 30, distance, 0}))); }
  /// Finds the target at 1.5 widths, then backs away in small steps until
  /// the map is seeded; false when it never is.
  bool seed() {
    for (int i = 0; i < 8 && mode.getState() != 6; ++i) trackView(1.5);
    if (mode.getState() != 6) return false;
    for (double d = 1.6; d < 3.6 && !mode.isTransitionPrepared(); d += 0.1) {
      trackView(d);
      if (mode.getState() != 6) return false;
      lastDistance = d;
    }
    return mode.isTransitionPrepared();
  }
  /// Candidates the tracking thread adds for the hand-over count.
  void addCandidates(int n) {
    vxMap* map = mode.getExtendedMap();
    std::lock_guard<std::mutex> lock(map->getCandidateLock());
    for (int i = 0; i < n; ++i) {
      Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
      ASSERT_NE(p, nullptr);
      p->pointLevel = 2;
      p->position = Eigen::Vector3f(0.0f, 0.0f, 100.0f + static_cast<float>(map->getCandidates().size()));
      map->addCandidate(p);
    }
  }

  cv::Mat photo;
  SuperImageLogic mode;
  std::vector<Trackable*> published;
  double lastDistance = 0;
};

TEST_F(ExtendedTrackingTest, EnteringMakesTheObjectsOnceAndSizesThePool) {
  EXPECT_EQ(mode.getTrackingKind(), SuperImageLogic::EXTENDED);
  EXPECT_EQ(mode.getState(), 2);
  ASSERT_NE(mode.getVOMapper(), nullptr);
  ASSERT_NE(mode.getVOTracker(), nullptr);
  ASSERT_NE(mode.getExtendedMap(), nullptr);
  EXPECT_EQ(mode.getMap(), mode.getExtendedMap());
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  EXPECT_EQ(pool->getRemainKeyframeCount(), 22);
  EXPECT_EQ(pool->getRemainMappointCount(), 3000);
  EXPECT_EQ(pool->getRemainLarvaCount(), 1000);
  for (int i = 0; i < 8 && mode.getState() != 6; ++i) trackView(1.5);
  ASSERT_EQ(mode.getState(), 6);
  // The second switch changes nothing.
  VOMapper* mapper = mode.getVOMapper();
  mode.enableExtendedTracking();
  EXPECT_EQ(mode.getState(), 6);
  EXPECT_EQ(mode.getVOMapper(), mapper);
  // Leaving deletes them; getMap answers null outside the mode.
  mode.enableNormalTracking();
  EXPECT_EQ(mode.getVOMapper(), nullptr);
  EXPECT_EQ(mode.getExtendedMap(), nullptr);
  EXPECT_EQ(mode.getMap(), nullptr);
}

TEST_F(ExtendedTrackingTest, DistanceSeedsTheMapOncePerCrossing) {
  ASSERT_TRUE(seed());
  EXPECT_GT(lastDistance, 3.0);
  EXPECT_EQ(mode.getState(), 6);
  vxMap* map = mode.getExtendedMap();
  std::vector<Frame*> keyframes;
  size_t points = 0;
  {
    std::lock_guard<std::mutex> lock(map->getMapLock());
    keyframes = map->getFrames();
    points = map->getMappoints().size();
    for (const Mappoint* p : map->getMappoints()) {
      EXPECT_EQ(p->pointLevel, 4);
      EXPECT_EQ(p->sourceFrame, keyframes.front());
    }
  }
  ASSERT_EQ(keyframes.size(), 2u);
  EXPECT_GE(points, 12u);
  // Tracked frames beyond the threshold do not seed again.
  mode.pause();
  for (int i = 0; i < 3; ++i) {
    trackView(lastDistance + 0.05 * i);
    ASSERT_EQ(mode.getState(), 6);
  }
  std::lock_guard<std::mutex> lock(map->getMapLock());
  EXPECT_EQ(map->getFrames(), keyframes);
  EXPECT_EQ(map->getMappoints().size(), points);
}

TEST_F(ExtendedTrackingTest, HandOverAboveTwentyCandidatesThenLossReturnsToRecognition) {
  ASSERT_TRUE(seed());
  mode.pause();  // the candidate count is the test's alone from here on
  vxMap* map = mode.getExtendedMap();
  {
    std::lock_guard<std::mutex> lock(map->getCandidateLock());
    const size_t grown = map->getCandidates().size();
    ASSERT_LE(grown, 20u) << "the mapper grew more than the test counts on";
  }
  struct Step {
    int total;
    bool handedOver;
  };
  for (const Step& step : {Step{20, false}, Step{21, true}}) {
    SCOPED_TRACE(step.total);
    size_t have = 0;
    {
      std::lock_guard<std::mutex> lock(map->getCandidateLock());
      have = map->getCandidates().size();
    }
    addCandidates(step.total - static_cast<int>(have));
    trackView(lastDistance);
    EXPECT_EQ(mode.isHandedOver(), step.handedOver);
    EXPECT_EQ(mode.getState(), 6);
  }
  // The frame handed over measures the seeded points only.
  Frame* previous = mode.getVOTracker()->getPrevFrame();
  ASSERT_NE(previous, nullptr);
  {
    std::lock_guard<std::mutex> lock(map->getMapLock());
    const std::set<Mappoint*> seeded(map->getMappoints().begin(), map->getMappoints().end());
    ASSERT_GE(previous->getMeasurements().size(), 8u);
    for (const auto& entry : previous->getMeasurements()) EXPECT_EQ(seeded.count(entry.first), 1u);
  }
  EXPECT_EQ(published.size(), 1u);

  // Black frames: the odometry fails and the mode starts again.
  mode.resume();
  const cv::Mat black(H, W, CV_8UC1, cv::Scalar(0));
  track(black);
  EXPECT_EQ(mode.getState(), 2);
  EXPECT_FALSE(mode.isHandedOver());
  EXPECT_FALSE(mode.isTransitionPrepared());
  EXPECT_EQ(mode.getCurrentMapIndex(), -1);
  EXPECT_EQ(mode.getVOTracker()->getMode(), VO_MODE_IDLE);
  EXPECT_EQ(mode.getVOMapper()->getLarvaCount(), 0);
  EXPECT_TRUE(mode.getVOMapper()->getWaitingFrames().empty());
  EXPECT_TRUE(map->getFrames().empty());
  EXPECT_TRUE(map->getMappoints().empty());
  EXPECT_TRUE(map->getCandidates().empty());
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  EXPECT_EQ(pool->getRemainKeyframeCount(), 22);
  EXPECT_EQ(pool->getRemainMappointCount(), 3000);
  EXPECT_EQ(pool->getRemainLarvaCount(), 1000);
  // And finds the target again.
  for (int i = 0; i < 8 && mode.getState() != 6; ++i) trackView(1.5);
  EXPECT_EQ(mode.getState(), 6);
}

// Beside the tracking thread (ThreadSanitizer in CI): a planar loss while
// the mapper works on the seeded map, and pause and resume from the
// application's thread.
class ExtendedTrackingThreaded : public ExtendedTrackingTest {};

TEST_F(ExtendedTrackingThreaded, PlanarLossWithTheMapperRunningAndPauseResumeBeside) {
  std::atomic<bool> done{false};
  std::thread application([&] {
    while (!done.load()) {
      mode.pause();
      mode.resume();
      std::this_thread::yield();
    }
  });
  const cv::Mat black(H, W, CV_8UC1, cv::Scalar(0));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(seed());
    // Frames for the running mapper, then the target is gone.
    trackView(lastDistance);
    track(black);
    EXPECT_EQ(mode.getState(), 2);
    EXPECT_FALSE(mode.isTransitionPrepared());
    EXPECT_EQ(mode.getVOMapper()->getLarvaCount(), 0);
    EXPECT_TRUE(mode.getExtendedMap()->getFrames().empty());
    EXPECT_EQ(MemoryPool::getInstance()->getRemainKeyframeCount(), 22);
  }
  done = true;
  application.join();
}

}  // namespace
}  // namespace orvexAR
