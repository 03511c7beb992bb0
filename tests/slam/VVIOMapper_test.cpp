// The anchor mode's mapper on rendered room views: three drifting
// relocalisation tests in a row before a frame is kept, the drift check's
// tracker, the temporaries of emergency keyframes, a stopped pass, late
// keyframes in the queue, and the working map copied and described.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/Localizer.h"
#include "slam/MemoryPool.h"
#include "slam/VVIOMapper.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"
#include "tests/slam/DriftViews.h"
#include "tests/slam/VIOTrackerScene.h"

namespace orvexAR {
namespace {

using test::ScenePose;

TEST(VVIOMapperSetUp, LocalizerBorderOneAndTheStopFlag) {
  VVIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  ASSERT_NE(mapper.getLocalizer(), nullptr);
  EXPECT_EQ(mapper.getLocalizer()->getBorder(), 1);
  EXPECT_FLOAT_EQ(mapper.getLocalizer()->getInlierThreshold(), 3.0f);
  EXPECT_FALSE(mapper.isStopping());
  mapper.stop();
  EXPECT_TRUE(mapper.isStopping());
  mapper.clear();
  EXPECT_FALSE(mapper.isStopping());
  mapper.stop();
  ASSERT_TRUE(mapper.initialize());
  EXPECT_FALSE(mapper.isStopping());
}

TEST(VVIOMapperDriftRule, MoreThanTwelveHundredthsIsDrift) {
  struct Case {
    float distance;
    bool drift;
  };
  for (const Case& c : {Case{0.13f, true}, Case{0.12f, false}, Case{0.11f, false}}) {
    const SE3 tracked;
    const SE3 relocalized(SO3(), Eigen::Vector3f(0, 0, c.distance));
    EXPECT_EQ(VIOMapper::isDrift(relocalized, tracked, VVIOMapper::DRIFT_DISTANCE), c.drift) << c.distance;
  }
}

// ---- drift on rendered views ------------------------------------------------------

class VVIOMapperDrift : public test::DriftViews<VVIOMapper> {};

TEST_F(VVIOMapperDrift, ThirdDriftingTestInARowKeepsTheFrameTheCheckVerifies) {
  const ScenePose truth = test::tableView(test::sideEye(0.05));
  Frame drifted, steady, current;
  render(drifted, truth, shifted(truth, 0.3f), 10);
  render(steady, truth, test::toSE3(truth), 11);
  const ScenePose next = test::tableView(test::sideEye(0.055));
  render(current, next, shifted(next, 0.3f), 12);

  // Two drifting tests keep nothing; a close one resets the count.
  for (int k = 1; k <= 2; ++k) {
    mapper.tryLocalizingTest(&drifted);
    EXPECT_EQ(mapper.getDriftCount(), k);
    EXPECT_FALSE(mapper.hasKeptFrame());
  }
  EXPECT_FALSE(mapper.synchronize(&current));
  mapper.tryLocalizingTest(&steady);
  EXPECT_EQ(mapper.getDriftCount(), 0);
  for (int k = 1; k <= 2; ++k) mapper.tryLocalizingTest(&drifted);
  EXPECT_FALSE(mapper.hasKeptFrame());

  mapper.tryLocalizingTest(&drifted);
  EXPECT_EQ(mapper.getDriftCount(), 3);
  ASSERT_TRUE(mapper.hasKeptFrame());
  ASSERT_TRUE(mapper.synchronize(&current));
  const test::PoseError error = test::errorOf(current.getPose(), next);
  EXPECT_LT(error.centre, 0.03);
  EXPECT_LT(error.degrees, 2.5);
  EXPECT_EQ(mapper.getDriftCount(), 0);
  EXPECT_FALSE(mapper.hasKeptFrame());
}

// The drift check acts on the kept frame only with the verification's 50
// found points: a localizable map left with 45 live points fails it and
// keeps the count.
TEST_F(VVIOMapperDrift, DriftCheckNeedsFiftyFoundPoints) {
  const ScenePose truth = test::tableView(test::sideEye(0.05));
  Frame drifted, current;
  render(drifted, truth, shifted(truth, 0.3f), 10);
  const ScenePose next = test::tableView(test::sideEye(0.055));
  render(current, next, shifted(next, 0.3f), 12);
  for (int k = 1; k <= 3; ++k) mapper.tryLocalizingTest(&drifted);
  ASSERT_TRUE(mapper.hasKeptFrame());
  // Keep 45 points of the localizable map alive, drop the others.
  int alive = 0;
  for (Mappoint* p : localizable.getMappoints()) {
    if (p->pointLevel == 0) continue;
    if (++alive > 45) p->pointLevel = 0;
  }
  EXPECT_FALSE(mapper.synchronize(&current));
  EXPECT_EQ(mapper.getDriftCount(), 3);
}

// ---- seeding ------------------------------------------------------------------------

/// Two rendered keyframes, the key view and a side view, with few points
/// each, and a started-never mapper over them.
class Seeding : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetTrackerPool();
    test::setViewCamera(camera);
    key = test::tableView(test::keyEye());
    side = test::tableView(test::sideEye(0.08));
    keyView = test::roomScene().render(key, test::viewOptions());
    sideView = test::roomScene().render(side, test::viewOptions());
    ASSERT_TRUE(mapper.initialize());
    mapper.setCamera(&camera);
    mapper.setMap(&map);
  }
  void TearDown() override {
    mapper.clear();
    map.clear();
  }
  Keyframe* seededKeyframe() {
    Keyframe* k = test::addTrueKeyframe(map, camera, keyView, key, 1, 1, 16);
    mapper.addKeyframe(k);
    VIOMapper::process(&mapper);
    return k;
  }
  using SeedState = std::tuple<float, float, float, float>;
  std::vector<SeedState> seedStates() const {
    std::vector<SeedState> out;
    for (const Larva* l : mapper.getLarvas()) out.emplace_back(l->a, l->b, l->mu, l->sigma2);
    return out;
  }

  Camera camera;
  vxMap map;
  VVIOMapper mapper;
  ScenePose key, side;
  test::RoomFrame keyView, sideView;
};

TEST_F(Seeding, EmergencyKeyframeGivesTemporariesAtItsMeanDepthAndMeasuresNoSeed) {
  seededKeyframe();
  const int seeds = mapper.getLarvaCount();
  ASSERT_GT(seeds, 50);
  const std::vector<SeedState> before = seedStates();

  Keyframe* fake = test::addTrueKeyframe(map, camera, sideView, side, 2, 1, 16);
  fake->setEmergency(true);
  fake->setForwardSearch(false);
  mapper.addKeyframe(fake);
  VIOMapper::process(&mapper);

  EXPECT_EQ(mapper.getLarvaCount(), seeds);  // no seeds of its own
  EXPECT_EQ(seedStates(), before);          // and none measured in it
  ASSERT_GT(map.getTemporaries().size(), 50u);
  const Eigen::Vector3f centre = fake->getCenter();
  for (const Mappoint* p : map.getTemporaries()) {
    EXPECT_EQ(p->pointLevel, 1);
    EXPECT_EQ(p->sourceFrame, fake);
    EXPECT_NEAR((p->position - centre).norm(), fake->getMeanDepth(), 1e-4f);
  }
  EXPECT_TRUE(map.getCandidates().empty());

  // The same keyframe without the emergency mark measures the seeds.
  std::map<const Larva*, SeedState> old;
  for (const Larva* l : mapper.getLarvas()) old[l] = SeedState(l->a, l->b, l->mu, l->sigma2);
  Keyframe* plain = test::addTrueKeyframe(map, camera, sideView, side, 3, 1, 16);
  mapper.addKeyframe(plain);
  VIOMapper::process(&mapper);
  int changed = 0, kept = 0;
  for (const Larva* l : mapper.getLarvas()) {
    const auto it = old.find(l);
    if (it == old.end()) continue;
    ++kept;
    if (it->second != SeedState(l->a, l->b, l->mu, l->sigma2)) ++changed;
  }
  EXPECT_GT(changed + (seeds - kept), 0);
}

// A raised stop flag ends the pass right after its removal of dead seeds:
// nothing is measured; the same pass without it measures seeds.
TEST_F(Seeding, StopEndsThePassAfterItsRemovalOfDeadSeeds) {
  for (bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "running");
    SetUp();
    seededKeyframe();
    const int seeds = mapper.getLarvaCount();
    ASSERT_GT(seeds, 10);
    mapper.getLarvas().front()->alive = false;
    std::vector<SeedState> before = seedStates();
    before.erase(before.begin());
    if (stopped) mapper.stop();
    Frame frame;
    test::fillView(frame, sideView, side, 5);
    mapper.addFrame(&frame);
    VIOMapper::process(&mapper);
    const std::vector<SeedState> after = seedStates();
    if (stopped) {
      EXPECT_EQ(mapper.getLarvaCount(), seeds - 1);
      EXPECT_EQ(after, before);
    } else {
      EXPECT_LE(mapper.getLarvaCount(), seeds - 1);
      EXPECT_NE(after, before);
    }
    TearDown();
  }
}

TEST_F(Seeding, StopFlagEndsSeeding) {
  Keyframe* k = test::addTrueKeyframe(map, camera, keyView, key, 1, 1, 16);
  mapper.stop();
  // stop emptied the queue; a keyframe queued afterwards gets no seed.
  mapper.addKeyframe(k);
  VIOMapper::process(&mapper);
  EXPECT_EQ(mapper.getLarvaCount(), 0);
  mapper.clear();
  mapper.addKeyframe(k);
  VIOMapper::process(&mapper);
  EXPECT_GT(mapper.getLarvaCount(), 50);
}

// ---- queue ---------------------------------------------------------------------------

TEST(VVIOMapperQueue, LateKeyframeWaitsBehindTheFrames) {
  test::resetTrackerPool();
  vxMap map;
  VVIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setMap(&map);
  std::vector<std::unique_ptr<Frame>> frames;
  for (int i = 1; i <= 3; ++i) {
    frames.push_back(std::make_unique<Frame>());
    frames.back()->allocate(64, 48);
    frames.back()->setFrameId(i);
  }
  mapper.addFrame(frames[0].get());
  mapper.addFrame(frames[1].get());
  Keyframe* late = MemoryPool::getInstance()->allocateKeyframe();
  late->allocate(64, 48);
  late->setFrameId(9);
  ASSERT_TRUE(mapper.addLateKeyframe(late));
  std::vector<Frame*> waiting = mapper.getWaitingFrames();
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting[0]->getFrameId(), 1);
  EXPECT_EQ(waiting[1]->getFrameId(), 2);
  EXPECT_EQ(waiting[2], late);

  // addFrame keeps the length: the oldest frame goes, the keyframe stays.
  mapper.addFrame(frames[2].get());
  waiting = mapper.getWaitingFrames();
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting[0]->getFrameId(), 2);
  EXPECT_EQ(waiting[1], late);
  EXPECT_EQ(waiting[2]->getFrameId(), 3);
  EXPECT_TRUE(mapper.holdsKeyframe(late));
  mapper.removeLarvasFromKeyframe(late);
  EXPECT_FALSE(mapper.holdsKeyframe(late));
  mapper.clear();
  MemoryPool::getInstance()->releaseKeyframe(late);
}

// ---- copy and description -----------------------------------------------------------

TEST(VVIOMapperReproduce, DescribesTheWorkingMapExactlyEvenWhenTheMatcherRejects) {
  test::resetTrackerPool();
  Camera camera;
  test::setViewCamera(camera);
  const ScenePose key = test::tableView(test::keyEye());
  const test::RoomFrame view = test::roomScene().render(key, test::viewOptions());
  for (int points : {3, 0}) {
    SCOPED_TRACE(testing::Message() << points << " points");
    vxMap working, localizable;
    ASSERT_NE(test::addTrueKeyframe(working, camera, view, key, 1, points, 16), nullptr);
    VVIOMapper mapper;
    ASSERT_TRUE(mapper.initialize());
    mapper.setCamera(&camera);
    mapper.setMap(&working);
    mapper.setLocalizableMap(&localizable);
    // Whatever the localizable map held goes.
    ASSERT_NE(test::addTrueKeyframe(localizable, camera, view, key, 7, 5, 16), nullptr);
    ASSERT_TRUE(mapper.reproduce());
    ASSERT_TRUE(mapper.describeKeyframes(&localizable));
    EXPECT_TRUE(localizable.isLocalizable());
    EXPECT_NE(localizable.getMatcher(), nullptr);
    ASSERT_EQ(localizable.getFrames().size(), working.getFrames().size());
    EXPECT_EQ(localizable.getFrames()[0]->getFrameId(), 1);
    ASSERT_EQ(localizable.getMappoints().size(), working.getMappoints().size());
    for (size_t i = 0; i < working.getMappoints().size(); ++i) {
      EXPECT_EQ(localizable.getMappoints()[i]->position, working.getMappoints()[i]->position);
    }
    // The instant mapper's description of the same copy: the matcher decides.
    vxMap copy;
    ASSERT_TRUE(working.copyTo(&copy));
    VIOMapper instant;
    ASSERT_TRUE(instant.initialize());
    EXPECT_EQ(instant.describeKeyframes(&copy), points == 0);
    EXPECT_EQ(copy.getFeatures().size(), localizable.getFeatures().size());
    localizable.clear();
    working.clear();
    copy.clear();
  }
}

}  // namespace
}  // namespace orvexAR
