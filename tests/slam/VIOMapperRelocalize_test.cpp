// The instant mapper's relocalisation side: which queued frames are tested,
// the drift rule, the kept frame and the drift check on rendered room views
// against a described copy of a true-geometry map, and the description's
// acceptance by the matcher.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/Localizer.h"
#include "slam/MemoryPool.h"
#include "slam/VIOMapper.h"
#include "slam/vxMap.h"
#include "tests/slam/DriftViews.h"
#include "tests/slam/VIOTrackerScene.h"

namespace orvexAR {
namespace {

using test::ScenePose;

// ---- which frames are tested ----------------------------------------------------

/// Records the frames the thread step tests instead of localising them.
class RecordingMapper : public VIOMapper {
 public:
  void tryLocalizingTest(Frame* frame) override { tested.push_back(frame->getFrameId()); }
  std::vector<int> tested;
};

TEST(VIOMapperLocalizingTest, EveryThirdQueuedFrameIsTestedUnlessDropped) {
  struct Case {
    const char* name;
    const char* calls;  ///< f: addFrame (ids 1, 2, ...), s: one thread step, c: clear
    std::vector<int> tested;
  } cases[] = {
      {"stepped after each frame", "fsfsfsfsfsfsfsfsfs", {3, 6, 9}},
      {"the marked third frame dropped by the queue", "fffffsssfsfs", {6}},
      {"clear restarts the count", "fsfscfsfsfs", {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxMap map;
    RecordingMapper mapper;
    ASSERT_TRUE(mapper.initialize());
    mapper.setMap(&map);
    std::vector<std::unique_ptr<Frame>> frames;
    for (const char* p = c.calls; *p; ++p) {
      if (*p == 'f') {
        frames.push_back(std::make_unique<Frame>());
        frames.back()->allocate(64, 48);
        frames.back()->setFrameId(static_cast<int>(frames.size()));
        mapper.addFrame(frames.back().get());
        EXPECT_FALSE(frames.back()->isLocalizingTest());
      } else if (*p == 's') {
        VIOMapper::process(&mapper);
      } else {
        mapper.clear();
      }
    }
    EXPECT_EQ(mapper.tested, c.tested);
  }
}

TEST(VIOMapperLocalizingTest, InitializeSetsTheLocalizerUp) {
  VIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  ASSERT_NE(mapper.getLocalizer(), nullptr);
  EXPECT_EQ(mapper.getLocalizer()->getBorder(), 0);
  EXPECT_EQ(mapper.getLocalizer()->getMinInlierCount(), 20);
  EXPECT_FLOAT_EQ(mapper.getLocalizer()->getInlierThreshold(), 3.0f);
  EXPECT_EQ(mapper.getDriftCount(), 0);
  EXPECT_FALSE(mapper.hasKeptFrame());
}

// ---- drift on rendered views ------------------------------------------------------

class VIOMapperDrift : public test::DriftViews<VIOMapper> {};

TEST_F(VIOMapperDrift, DriftingTestKeepsAFrameThatTheDriftCheckVerifiesOnce) {
  const ScenePose truth = test::tableView(test::sideEye(0.05));
  Frame drifted;
  render(drifted, truth, shifted(truth, 0.3f), 10);
  mapper.tryLocalizingTest(&drifted);
  EXPECT_LT(test::errorOf(mapper.getLocalizer()->getPose(), truth).centre, 0.03);
  EXPECT_EQ(mapper.getDriftCount(), 1);
  ASSERT_TRUE(mapper.hasKeptFrame());

  // A test close to the tracked pose resets the count, the kept frame stays.
  Frame steady;
  render(steady, truth, test::toSE3(truth), 11);
  mapper.tryLocalizingTest(&steady);
  EXPECT_EQ(mapper.getDriftCount(), 0);
  EXPECT_TRUE(mapper.hasKeptFrame());
  EXPECT_FALSE(mapper.synchronize(&steady));  // below the drift limit

  mapper.tryLocalizingTest(&drifted);
  ASSERT_EQ(mapper.getDriftCount(), 1);
  const ScenePose next = test::tableView(test::sideEye(0.055));
  Frame current;
  render(current, next, shifted(next, 0.3f), 12);
  ASSERT_TRUE(mapper.synchronize(&current));
  const test::PoseError error = test::errorOf(current.getPose(), next);
  // Back near the truth (the tracked pose was 0.3 off), within 2.5% of the
  // 1.2 m scene depth.
  EXPECT_LT(error.centre, 0.03);
  EXPECT_LT(error.degrees, 2.5);
  EXPECT_EQ(mapper.getDriftCount(), 0);
  EXPECT_FALSE(mapper.hasKeptFrame());
  EXPECT_FALSE(mapper.synchronize(&current));
}

TEST_F(VIOMapperDrift, FailedVerificationDropsTheKeptFrameAndKeepsTheCount) {
  const ScenePose truth = test::tableView(test::sideEye(0.05));
  Frame drifted;
  render(drifted, truth, shifted(truth, 0.3f), 10);
  mapper.tryLocalizingTest(&drifted);
  ASSERT_TRUE(mapper.hasKeptFrame());
  Frame black;
  black.allocate(test::VIEW_WIDTH, test::VIEW_HEIGHT);
  black.setFrameId(11);
  EXPECT_FALSE(mapper.synchronize(&black));
  EXPECT_FALSE(mapper.hasKeptFrame());
  EXPECT_EQ(mapper.getDriftCount(), 1);
  // No kept frame: false whatever the count.
  EXPECT_FALSE(mapper.synchronize(&drifted));
  // A failed localisation changes nothing.
  mapper.tryLocalizingTest(&black);
  EXPECT_EQ(mapper.getDriftCount(), 1);
  EXPECT_FALSE(mapper.hasKeptFrame());
}

TEST(VIOMapperDriftRule, MoreThanATenthIsDrift) {
  struct Case {
    float distance;
    bool drift;
  };
  for (const Case& c : {Case{0.11f, true}, Case{0.1f, false}, Case{0.0f, false}, Case{2.0f, true}}) {
    const SE3 tracked(SO3(), Eigen::Vector3f(0.5f, -0.25f, 1.0f));
    const SE3 relocalized(SO3(), tracked.getTranslation() + Eigen::Vector3f(0, c.distance, 0));
    EXPECT_EQ(VIOMapper::isDrift(relocalized, tracked), c.drift) << c.distance;
  }
}

// ---- description ----------------------------------------------------------------

TEST(VIOMapperDescribe, TheMatcherDecidesAndEmergencyKeyframesAreSkipped) {
  test::resetTrackerPool();
  Camera camera;
  test::setViewCamera(camera);
  const ScenePose key = test::tableView(test::keyEye());
  const test::RoomFrame view = test::roomScene().render(key, test::viewOptions());
  VIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());

  vxMap none;
  EXPECT_FALSE(mapper.describeKeyframes(&none));  // no keyframe

  // Growing point counts: accepted exactly when 20 features or more came out.
  bool sawRejected = false, sawAccepted = false;
  for (int points = 1; points <= 14; ++points) {
    vxMap map;
    ASSERT_NE(test::addTrueKeyframe(map, camera, view, key, 1, points, 16), nullptr);
    const bool described = mapper.describeKeyframes(&map);
    const size_t features = map.getFeatures().size();
    EXPECT_EQ(described, features >= 20) << points << " points, " << features << " features";
    EXPECT_EQ(map.isLocalizable(), described);
    EXPECT_EQ(map.getMatcher() != nullptr, described);
    EXPECT_GT(features, 0u);  // a rejected map keeps its features
    (described ? sawAccepted : sawRejected) = true;
  }
  EXPECT_TRUE(sawRejected);
  EXPECT_TRUE(sawAccepted);

  vxMap emergency;
  Keyframe* k = test::addTrueKeyframe(emergency, camera, view, key, 1, 0, 16);
  ASSERT_NE(k, nullptr);
  k->setEmergency(true);
  EXPECT_FALSE(mapper.describeKeyframes(&emergency));
  EXPECT_TRUE(emergency.getFeatures().empty());
  EXPECT_FALSE(emergency.isLocalizable());
}

}  // namespace
}  // namespace orvexAR
