// Visual-odometry mapper: the immediate search of a new keyframe's seeds in
// the map's other keyframes, emergency seeds made temporaries at once, a
// new keyframe cutting the seeding short, seeds released the first time a
// pass meets them too old, removal at once and the keyframe counter over a
// restart; on rendered room views.

#include "slam/VOMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <opencv2/core.hpp>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/MemoryPool.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"

namespace orvexAR {
namespace {

/// A mapper whose seeding and passes see a waiting keyframe once `budget`
/// questions have been asked (the flag the tracking thread raises).
class InterruptedMapper : public VOMapper {
 public:
  int budget = 1 << 30;
  int asked = 0;

 protected:
  bool isPassInterrupted() const override {
    auto* self = const_cast<InterruptedMapper*>(this);
    return ++self->asked > budget || VOMapper::isPassInterrupted();
  }
};

class VOMapperSeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryPool::getInstance()->setSize(3000, 22, 1000);
    test::setViewCamera(camera);
    ASSERT_TRUE(mapper.initialize());
    mapper.setCamera(&camera);
    mapper.setMap(&map);
  }
  void TearDown() override {
    mapper.clear();
    map.clear();
  }
  /// A pool keyframe showing the table from `eye`; `inMap` adds it to the map.
  Keyframe* makeKeyframe(const Eigen::Vector3d& eye, int id, bool inMap) {
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    const test::ScenePose pose = test::tableView(eye);
    test::fillView(*k, test::roomScene().render(pose, test::viewOptions()), pose, id);
    k->assignKeyframeId();
    if (inMap) {
      std::lock_guard<std::mutex> lock(map.getMapLock());
      map.addFrame(k);
    } else {
      loose.push_back(k);
    }
    return k;
  }
  ~VOMapperSeeds() override {
    for (Keyframe* k : loose) MemoryPool::getInstance()->releaseKeyframe(k);
  }
  /// A frame of one grey level: no seed is ever found in it.
  static void fillFlat(Frame& frame, const Eigen::Vector3d& eye, int id) {
    test::fillFrame(frame, cv::Mat(test::VIEW_HEIGHT, test::VIEW_WIDTH, CV_8UC1, cv::Scalar(128)));
    frame.setPose(test::toSE3(test::tableView(eye)));
    frame.setFrameId(id);
  }

  Camera camera;
  vxMap map;
  InterruptedMapper mapper;
  std::vector<Keyframe*> loose;  ///< keyframes the map does not hold
};

TEST_F(VOMapperSeeds, ImmediateSearchConvergesSeedsIntoCandidates) {
  int id = 1;
  for (double side : {-0.6, -0.4, -0.2, 0.2, 0.4, 0.6}) makeKeyframe(test::sideEye(side), id++, true);
  Keyframe* k = makeKeyframe(test::keyEye(), id, true);
  mapper.addNewLarvas(k);
  const std::set<Mappoint*>& candidates = map.getCandidates();
  ASSERT_GT(candidates.size(), 20u);
  std::set<const Mappoint*> seeded;
  for (const Larva* l : mapper.getLarvas()) seeded.insert(l->point);
  for (const Mappoint* p : candidates) {
    EXPECT_EQ(p->sourceFrame, k);
    EXPECT_EQ(p->pointLevel, 2);
    EXPECT_EQ(seeded.count(p), 0u) << "a converged seed joined the list";
  }
  // Seeds that were not found in a keyframe counted the miss.
  int missed = 0;
  for (const Larva* l : mapper.getLarvas()) missed += l->b > 10.0f;
  EXPECT_GT(missed, 0);
  // Every lent seed is listed, every lent point is a seed's or a candidate.
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  EXPECT_EQ(pool->getRemainLarvaCount(), 1000 - mapper.getLarvaCount());
  EXPECT_EQ(pool->getRemainMappointCount(),
            3000 - mapper.getLarvaCount() - static_cast<int>(candidates.size()));
}

TEST_F(VOMapperSeeds, EmergencySeedsBecomeTemporariesWithoutAPass) {
  makeKeyframe(test::sideEye(0.2), 1, true);
  Keyframe* first = makeKeyframe(test::keyEye(), 2, true);
  mapper.addNewLarvas(first);
  std::vector<float> misses;
  for (const Larva* l : mapper.getLarvas()) misses.push_back(l->b);
  ASSERT_FALSE(misses.empty());
  const size_t candidatesBefore = map.getCandidates().size();

  Keyframe* emergency = makeKeyframe(test::sideEye(0.1), 3, true);
  emergency->setEmergency(true);
  const int pointsBefore = MemoryPool::getInstance()->getRemainMappointCount();
  mapper.addNewLarvas(emergency);
  // No pass over the emergency keyframe: the old seeds are untouched.
  ASSERT_EQ(static_cast<size_t>(mapper.getLarvaCount()), misses.size());
  size_t i = 0;
  for (const Larva* l : mapper.getLarvas()) EXPECT_EQ(l->b, misses[i++]);
  EXPECT_EQ(map.getCandidates().size(), candidatesBefore);
  const std::set<Mappoint*>& temporaries = map.getTemporaries();
  ASSERT_GT(temporaries.size(), 50u);
  EXPECT_EQ(static_cast<int>(temporaries.size()), pointsBefore - MemoryPool::getInstance()->getRemainMappointCount());
  for (const Mappoint* p : temporaries) {
    EXPECT_EQ(p->pointLevel, 1);
    EXPECT_EQ(p->sourceFrame, emergency);
  }
}

TEST_F(VOMapperSeeds, WaitingKeyframeCutsTheImmediateSearchShort) {
  makeKeyframe(test::sideEye(-0.2), 1, true);
  makeKeyframe(test::sideEye(0.2), 2, true);
  struct Case {
    const char* name;
    bool emergency;
  } cases[] = {{"plain keyframe", false}, {"emergency keyframe", true}};
  int id = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mapper.clear();
    Keyframe* k = makeKeyframe(test::keyEye(), id++, false);
    k->setEmergency(c.emergency);
    mapper.asked = 0;
    mapper.budget = 0;  // the flag is up from the first question on
    const size_t temporaries = map.getTemporaries().size();
    mapper.addNewLarvas(k);
    mapper.budget = 1 << 30;
    EXPECT_TRUE(map.getCandidates().empty());
    if (c.emergency) {
      EXPECT_EQ(mapper.getLarvaCount(), 0);
      EXPECT_GT(map.getTemporaries().size(), temporaries + 50);
    } else {
      ASSERT_GT(mapper.getLarvaCount(), 50);
      for (const Larva* l : mapper.getLarvas()) {
        EXPECT_EQ(l->b, 10.0f);  // never searched
        EXPECT_FLOAT_EQ(l->mu, 1.0f / k->getMeanDepth());
      }
    }
  }
}

TEST_F(VOMapperSeeds, PassReleasesTooOldSeedsWhenItMeetsThem) {
  Keyframe* k = makeKeyframe(test::keyEye(), 0, true);
  mapper.addNewLarvas(k);
  const int count = mapper.getLarvaCount();
  ASSERT_GT(count, 10);
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  Frame flat;
  struct Case {
    const char* name;
    int keyframesSinceBirth;
    int frameId;
    bool released;
  } cases[] = {{"5 keyframes", 5, 1, false},   {"6 keyframes", 6, 1, true},
               {"300 frames", 0, 300, false},  {"301 frames", 0, 301, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = mapper.getLarvaCount();
    Larva* oldest = mapper.getLarvas().front();
    oldest->birthNumber = mapper.getKeyframeCounter() - c.keyframesSinceBirth;
    const int frames = oldest->point->birthFrameId;
    fillFlat(flat, test::sideEye(0.05), frames + c.frameId);
    // Only the oldest seed is old enough (the others were born this frame).
    for (Larva* l : mapper.getLarvas()) {
      if (l != oldest) l->point->birthFrameId = flat.getFrameId();
    }
    mapper.tryToFlyLarvas(&flat);
    EXPECT_EQ(mapper.getLarvaCount(), before - (c.released ? 1 : 0));
    EXPECT_EQ(pool->getRemainLarvaCount(), 1000 - mapper.getLarvaCount());
    EXPECT_EQ(pool->getRemainMappointCount(), 3000 - mapper.getLarvaCount());
    if (!c.released) oldest->birthNumber = mapper.getKeyframeCounter();
  }
}

TEST_F(VOMapperSeeds, RemovalTakesOnlyTheKeyframesSeeds) {
  Keyframe* a = makeKeyframe(test::keyEye(), 0, true);
  Keyframe* b = makeKeyframe(test::sideEye(0.3), 1, false);
  Keyframe* none = makeKeyframe(test::sideEye(0.1), 2, false);
  mapper.addNewLarvas(a);
  const int ofA = mapper.getLarvaCount();
  {
    // b's own seeds only: the map holds a alone, whose seeds pass over b.
    mapper.budget = 0;
    mapper.asked = 0;
    mapper.addNewLarvas(b);
    mapper.budget = 1 << 30;
  }
  const int both = mapper.getLarvaCount();
  ASSERT_GT(both, ofA);
  mapper.removeLarvasFromKeyframe(none);
  EXPECT_EQ(mapper.getLarvaCount(), both);
  mapper.removeLarvasFromKeyframe(a);
  EXPECT_EQ(mapper.getLarvaCount(), both - ofA);
  for (const Larva* l : mapper.getLarvas()) EXPECT_EQ(l->point->sourceFrame, b);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainLarvaCount(), 1000 - (both - ofA));
}

TEST_F(VOMapperSeeds, RestartKeepsTheKeyframeCounter) {
  mapper.addNewLarvas(makeKeyframe(test::keyEye(), 0, true));
  mapper.addNewLarvas(makeKeyframe(test::sideEye(0.3), 1, false));
  const int counter = mapper.getKeyframeCounter();
  ASSERT_EQ(counter, 2);
  mapper.clear();
  EXPECT_EQ(mapper.getLarvaCount(), 0);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainLarvaCount(), 1000);
  mapper.addNewLarvas(makeKeyframe(test::sideEye(-0.3), 2, false));
  EXPECT_EQ(mapper.getKeyframeCounter(), counter + 1);
  ASSERT_GT(mapper.getLarvaCount(), 0);
  for (const Larva* l : mapper.getLarvas()) EXPECT_EQ(l->birthNumber, counter + 1);
}

}  // namespace
}  // namespace orvexAR
