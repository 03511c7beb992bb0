// Mapping-thread core: the depth-filter update in closed form, the waiting
// queue, planting, ageing and evicting seeds, the epipolar walk, the search
// on rendered room views beside OpenCV, and seeds converging to the
// rendered depths.

#include "slam/VIOMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "features/records/Patch.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "slam/MemoryPool.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"

namespace orvexAR {
namespace {

// ---- depth-filter update -------------------------------------------------

Larva seedOf(float mu, float sigma2, float a, float b, float zRange) {
  Larva l;
  l.mu = mu;
  l.sigma2 = sigma2;
  l.a = a;
  l.b = b;
  l.zRange = zRange;
  return l;
}

// An outlier range of 1e6 makes the uniform density about 1e-6, while the inlier density here is
// about 1e3, so the inlier weight is practically 1. The update then reduces to the product of two
// Gaussians: variance 1 / (10000 + 5000) = 6.7e-5 and mean 7501 / 15000 = 0.50007, with a going
// from 10 to 11 and b staying at 10.
TEST(VIOMapperFilter, InlierWeightGivesProductAndOneMoreInlier) {
  Larva l = seedOf(0.5f, 1e-4f, 10.0f, 10.0f, 1e6f);
  const float x = 0.5002f, tau2 = 2e-4f;
  const float s2 = 1.0f / (1.0f / 1e-4f + 1.0f / tau2);
  const float m = s2 * (0.5f / 1e-4f + x / tau2);
  VIOMapper::updateLarva(x, tau2, &l);
  EXPECT_NEAR(l.a, 11.0f, 11.0f * 1e-4f);
  EXPECT_NEAR(l.b, 10.0f, 10.0f * 1e-4f);
  EXPECT_NEAR(l.mu, m, m * 1e-4f);
  EXPECT_NEAR(l.sigma2, s2, s2 * 1e-2f);  // s2 + m^2 - m^2 in single precision
}

// The measurement lies 1.0 from the mean while the variance sum is 2e-4, so the inlier density
// underflows to zero and the outlier weight is 1. The estimate must stay put and the miss must go
// to b: 10 becomes 11.
TEST(VIOMapperFilter, OutlierWeightKeepsEstimateAndCountsMiss) {
  Larva l = seedOf(0.5f, 1e-4f, 10.0f, 10.0f, 2.0f);
  VIOMapper::updateLarva(1.5f, 1e-4f, &l);
  EXPECT_NEAR(l.a, 10.0f, 1e-3f);
  EXPECT_NEAR(l.b, 11.0f, 11.0f * 1e-4f);
  EXPECT_NEAR(l.mu, 0.5f, 0.5f * 1e-4f);
  EXPECT_NEAR(l.sigma2, 1e-4f, 1e-4f * 1e-2f);
}

// Between the two, the inlier weight is the normal density whose deviation
// argument is the variance sum itself.
TEST(VIOMapperFilter, WeightUsesVarianceSumAsDeviation) {
  // These values put the weight clearly between the two extremes. With a variance sum of 0.02 and
  // an offset of 0.03 the density is about 6.48, giving weights of 3.24 against 0.25, or 0.93 for
  // the inlier. The product mean is 0.515, so the new mean is about 0.5139.
  const float mu = 0.5f, sigma2 = 0.01f, tau2 = 0.01f, a = 10, b = 10, zRange = 2.0f, x = 0.53f;
  Larva l = seedOf(mu, sigma2, a, b, zRange);
  VIOMapper::updateLarva(x, tau2, &l);
  const double sum = sigma2 + tau2;
  const double pdf = std::exp(-(x - mu) * (x - mu) / (2 * sum * sum)) / (sum * std::sqrt(2 * M_PI));
  double C1 = a / (a + b) * pdf, C2 = b / (a + b) / zRange;
  // The weights are divided by their sum before use, because the mean and both moments below are
  // mixtures and need weights that add up to 1.
  const double n = C1 + C2;
  C1 /= n;
  C2 /= n;
  const double s2 = 1.0 / (1.0 / sigma2 + 1.0 / tau2);
  const double m = s2 * (mu / sigma2 + x / tau2);
  const double muNew = C1 * m + C2 * mu;
  EXPECT_NEAR(l.mu, muNew, std::fabs(muNew) * 1e-4);
  // f and e are the first and second moments of the inlier ratio, mixed from the hit case (a + 1)
  // and the miss case (b + 1). The new a and b are those of the Beta distribution with these two
  // moments. With a weight of 1 and a = b = 10, f = 11/21 and e = 132/462, which gives back a = 11
  // and b = 10.
  const double f = C1 * (a + 1) / (a + b + 1) + C2 * a / (a + b + 1);
  const double e = C1 * (a + 1) * (a + 2) / ((a + b + 1) * (a + b + 2)) + C2 * a * (a + 1) / ((a + b + 1) * (a + b + 2));
  const double aNew = (e - f) / (f - e / f);
  EXPECT_NEAR(l.a, aNew, aNew * 1e-3);
  EXPECT_NEAR(l.b, aNew * (1 - f) / f, aNew * 1e-3);
}

// Each case breaks the closed form in its own way. A zero variance, for example, makes the product
// variance 0 and the weighted sum infinite, so the mean is 0 times infinity, not a number. The
// comparisons are exact because a rejected update must leave all four values untouched, not merely
// close.
TEST(VIOMapperFilter, NonFiniteResultsLeaveTheSeed) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float x, tau2, sigma2;
  } cases[] = {
      {"nan variance", 0.5f, nan, 1e-3f},
      {"zero variance", 0.5f, 0.0f, 1e-3f},
      {"infinite measurement", inf, 1e-3f, 1e-3f},
      {"nan measurement", nan, 1e-3f, 1e-3f},
      {"zero seed variance", 0.5f, 1e-3f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Larva l = seedOf(0.5f, c.sigma2, 10, 10, 2.0f);
    VIOMapper::updateLarva(c.x, c.tau2, &l);
    EXPECT_EQ(l.mu, 0.5f);
    EXPECT_EQ(l.sigma2, c.sigma2);
    EXPECT_EQ(l.a, 10.0f);
    EXPECT_EQ(l.b, 10.0f);
  }
}

// ---- queue -----------------------------------------------------------------

class VIOMapperQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mapper.initialize());
    // Frame ids run from 100 to 105 and the keyframe has 99, so each id in a waiting list names
    // one object.
    for (int i = 0; i < 6; ++i) {
      frames[i].allocate(64, 48);
      frames[i].setFrameId(100 + i);
    }
    keyframe.allocate(64, 48);
    keyframe.setFrameId(99);
  }
  // Reads the queue from oldest to newest as plain numbers. Keyframes are negated so that one list
  // shows both the order and the kind; this needs ids other than zero, since zero has no sign.
  std::vector<int> waitingIds() {
    std::vector<int> ids;
    for (Frame* f : mapper.getWaitingFrames()) ids.push_back(f->isKeyframe() ? -f->getFrameId() : f->getFrameId());
    return ids;
  }
  VIOMapper mapper;
  Frame frames[6];
  Keyframe keyframe;
};

TEST_F(VIOMapperQueue, WaitingFramesAsTheQueueRulesSay) {
  struct Case {
    const char* name;
    const char* calls;  ///< k: addKeyframe, 0-5: addFrame(frames[i])
    std::vector<int> waiting;  ///< frame ids, keyframes negated
  } cases[] = {
      {"three frames leave the two newest", "012", {101, 102}},
      {"a waiting keyframe stays with the newest frame", "k012", {-99, 102}},
      {"a keyframe drops the waiting frames", "01k", {-99}},
      {"one frame", "3", {103}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one mapper, so the queue is emptied first; frames left waiting by the case
    // before would otherwise show up in this one's list.
    mapper.clear();
    for (const char* p = c.calls; *p; ++p) {
      if (*p == 'k') {
        EXPECT_TRUE(mapper.addKeyframe(&keyframe));
      } else {
        // The digit in the call string is the index into frames, so '2' queues the frame with id
        // 102.
        EXPECT_TRUE(mapper.addFrame(&frames[*p - '0']));
      }
    }
    EXPECT_EQ(waitingIds(), c.waiting);
  }
}

TEST_F(VIOMapperQueue, EveryThirdFrameIsMarkedAndCopiesAreReused) {
  for (int i = 1; i <= 9; ++i) {
    // Six frames serve nine calls, so ids come round again: calls 1 and 7 both use frames[1]. The
    // mark must therefore follow the mapper's own count of calls, not the frame or its id.
    Frame& f = frames[i % 6];
    // The flag is cleared before the call so that the check after it proves addFrame leaves the
    // caller's frame unmarked.
    f.setLocalizingTest(false);
    mapper.addFrame(&f);
    EXPECT_FALSE(f.isLocalizingTest()) << i;  // the mark is on the mapper's copy only
    const std::vector<Frame*> waiting = mapper.getWaitingFrames();
    ASSERT_FALSE(waiting.empty());
    EXPECT_NE(waiting.back(), &f);  // a copy, not the tracker's frame
    EXPECT_EQ(waiting.back()->getFrameId(), f.getFrameId());
    EXPECT_EQ(waiting.back()->isLocalizingTest(), i % 3 == 0);
  }
  // Two wait, one is being filled: never more copies than that.
  EXPECT_LE(mapper.getOwnedFrameCount(), 3);
  while (Frame* f = mapper.fetchWaitingFrame()) (void)f;
  // The loop above already ended on a null, so this fetch shows that an empty queue keeps
  // answering null instead of failing.
  EXPECT_EQ(mapper.fetchWaitingFrame(), nullptr);
  EXPECT_FALSE(mapper.isWaitingFrame());
  mapper.clear();
  EXPECT_EQ(mapper.getFrameCounter(), 0);
}

// The fixture sets neither a map nor a camera, so the step has to find the queue empty and return
// before it needs either of them, with the busy state off again.
TEST_F(VIOMapperQueue, EmptyQueueStepDoesNothing) {
  VIOMapper::process(&mapper);
  EXPECT_FALSE(mapper.isBusy());
  EXPECT_EQ(mapper.getLarvaCount(), 0);
}

// ---- seeds on a rendered keyframe -------------------------------------------

class VIOMapperSeeds : public ::testing::Test {
 protected:
  // The keyframe view is rendered once for the whole suite. Tests share the render and its pose,
  // so a test that altered them would change the outcome of the tests after it.
  static void SetUpTestSuite() {
    const test::RoomScene& scene = test::roomScene();
    keyPose_ = test::tableView(test::keyEye());
    keyRender_ = new test::RoomFrame(scene.render(keyPose_, test::viewOptions()));
  }
  static void TearDownTestSuite() {
    delete keyRender_;
    keyRender_ = nullptr;
  }
  void SetUp() override {
    // The pool is one instance for the whole process. Setting its size to 3000 points, 16
    // keyframes and 1000 seeds before each test gives the known totals that the remaining-count
    // checks subtract from.
    MemoryPool::getInstance()->setSize(3000, 16, 1000);
    test::setViewCamera(camera);
    ASSERT_TRUE(mapper.initialize());
    mapper.setCamera(&camera);
  }
  // Seeds are cleared here, before the fixture's destructor releases the keyframes, because the
  // points of the seeds still name their source keyframe.
  void TearDown() override { mapper.clear(); }
  /// A pool keyframe showing the keyframe render.
  Keyframe* makeKeyframe(int id) {
    // The keyframe is also entered in the fixture's list, which is what returns it to the pool. A
    // test that takes a keyframe from the pool directly has to add it to that list itself.
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    test::fillView(*k, *keyRender_, keyPose_, id);
    keyframes.push_back(k);
    return k;
  }
  ~VIOMapperSeeds() override {
    for (Keyframe* k : keyframes) MemoryPool::getInstance()->releaseKeyframe(k);
  }

  static test::ScenePose keyPose_;
  static test::RoomFrame* keyRender_;
  Camera camera;
  VIOMapper mapper;
  std::vector<Keyframe*> keyframes;
};

test::ScenePose VIOMapperSeeds::keyPose_;
test::RoomFrame* VIOMapperSeeds::keyRender_ = nullptr;

// Depths of 1 make the starting values easy to follow: the mean is the inverse of the mean depth,
// 1, the range is 2, and the deviation is a sixth of the range, so the variance is 4/36. The equal
// counts a = b = 10 start the inlier ratio at one half.
TEST_F(VIOMapperSeeds, UnitDepthKeyframePlantsTheInitialSeeds) {
  Keyframe* k = makeKeyframe(7);
  k->setMeanDepth(1.0f);
  k->setMinDepth(1.0f);
  k->setForwardSearch(true);
  mapper.addNewLarvas(k);
  ASSERT_GT(mapper.getLarvaCount(), 200);  // 20 x 15 cells, most with a corner
  EXPECT_EQ(mapper.getKeyframeCounter(), 1);
  for (const Larva* l : mapper.getLarvas()) {
    EXPECT_EQ(l->birthNumber, 1);
    EXPECT_FLOAT_EQ(l->mu, 1.0f);
    EXPECT_FLOAT_EQ(l->zRange, 2.0f);
    EXPECT_FLOAT_EQ(l->sigma2, 4.0f / 36.0f);
    EXPECT_EQ(l->a, 10.0f);
    EXPECT_EQ(l->b, 10.0f);
    EXPECT_FALSE(l->searched);
    EXPECT_TRUE(l->alive);
    ASSERT_NE(l->point, nullptr);
    const Mappoint* p = l->point;
    EXPECT_EQ(p->sourceFrame, k);
    EXPECT_EQ(p->sourceKeyframeId, k->getKeyframeId());
    EXPECT_EQ(p->birthFrameId, 7);
    float x = 0, y = 0;
    camera.unproject(x, y, p->sourcePixel.x(), p->sourcePixel.y());
    EXPECT_FLOAT_EQ(p->sourceUnitPlane.x(), x);
    EXPECT_FLOAT_EQ(p->sourceUnitPlane.y(), y);
    // The bearing has unit length, whereas the unit-plane point has z = 1. Both belong to the same
    // ray, which is why dividing by z gives back x. A seed's inverse depth is therefore measured
    // along the ray, not along the optical axis.
    EXPECT_NEAR(l->bearing.norm(), 1.0f, 1e-6f);
    EXPECT_NEAR(l->bearing.x() / l->bearing.z(), x, 1e-6f);
  }
}

TEST_F(VIOMapperSeeds, OldestSeedsAreEvictedBeyond350) {
  mapper.addNewLarvas(makeKeyframe(1));
  const int first = mapper.getLarvaCount();
  ASSERT_GT(first, 60);
  mapper.addNewLarvas(makeKeyframe(2));
  ASSERT_GT(first + mapper.getLarvaCount(), 352);
  // The list settles at 351 seeds, and the checks below follow from that: the newest birth number
  // is at the back, and each seed holds one pool seed and one pool point, leaving 649 and 2649.
  EXPECT_EQ(mapper.getLarvaCount(), 351);
  EXPECT_EQ(mapper.getLarvas().back()->birthNumber, 2);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainLarvaCount(), 1000 - 351);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainMappointCount(), 3000 - 351);
}

// Planting needs a point and a seed together, so the smaller pool sets the number. With 5 seeds
// and 3000 points, 2995 points must remain afterwards; with 7 points and 1000 seeds, none remain.
TEST_F(VIOMapperSeeds, EmptyPoolsLimitTheSeeds) {
  struct Case {
    const char* name;
    int mappoints, larvas, seeds;
  } cases[] = {{"seed pool of 5", 3000, 5, 5}, {"point pool of 7", 7, 1000, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: seeds go back first, then the keyframes their points refer to, and only
    // then is the pool resized. The list is emptied as well, or the fixture's destructor would
    // release the same keyframes a second time.
    mapper.clear();
    for (Keyframe* k : keyframes) MemoryPool::getInstance()->releaseKeyframe(k);
    keyframes.clear();
    MemoryPool::getInstance()->setSize(c.mappoints, 16, c.larvas);
    mapper.addNewLarvas(makeKeyframe(1));
    EXPECT_EQ(mapper.getLarvaCount(), c.seeds);
    // Points without a seed went back.
    EXPECT_EQ(MemoryPool::getInstance()->getRemainMappointCount(), c.mappoints - c.seeds);
  }
}

/// A frame of one grey level: no seed is ever found in it.
void fillFlat(Frame& frame, const test::ScenePose& pose, int id) {
  test::fillFrame(frame, cv::Mat(test::VIEW_HEIGHT, test::VIEW_WIDTH, CV_8UC1, cv::Scalar(128)));
  frame.setPose(test::toSE3(pose));
  frame.setFrameId(id);
}

TEST_F(VIOMapperSeeds, SeedNeverFoundKeepsEstimateAndDiesOfAge) {
  Keyframe* k = makeKeyframe(0);
  mapper.addNewLarvas(k);
  const int count = mapper.getLarvaCount();
  ASSERT_GT(count, 0);
  std::map<const Larva*, std::pair<float, float>> before;
  // The seed addresses can serve as keys because the seeds stay alive through the three frames
  // that follow; the checks look them up again before any seed dies of age.
  for (const Larva* l : mapper.getLarvas()) before[l] = {l->mu, l->sigma2};
  Frame flat;
  const test::ScenePose pose = test::tableView(test::sideEye(0.05));
  for (int id = 1; id <= 3; ++id) {
    fillFlat(flat, pose, id);
    mapper.tryToFlyLarvas(&flat);
  }
  int missed = 0;
  for (const Larva* l : mapper.getLarvas()) {
    EXPECT_EQ(l->mu, before[l].first);
    EXPECT_EQ(l->sigma2, before[l].second);
    missed += l->b == 13.0f;  // in view and inside the image in all three
  }
  // Three misses take b from 10 to 13. Not every seed is counted, since the view is 5 cm to the
  // side and some seeds fall outside the image, where a failed search must not count as a miss;
  // hence three quarters.
  EXPECT_GT(missed, count * 3 / 4);
  // The keyframe has frame id 0, so the id is also the age of its seeds. An age of 300 is still
  // kept and 301 is the first that removes them, together with their points.
  fillFlat(flat, pose, 300);
  mapper.tryToFlyLarvas(&flat);
  EXPECT_EQ(mapper.getLarvaCount(), count);
  fillFlat(flat, pose, 301);
  mapper.tryToFlyLarvas(&flat);
  EXPECT_EQ(mapper.getLarvaCount(), 0);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainMappointCount(), 3000);
}

TEST_F(VIOMapperSeeds, SeedsLiveFiveKeyframesAfterTheirBirth) {
  mapper.addNewLarvas(makeKeyframe(0));
  Frame flat;
  fillFlat(flat, test::tableView(test::sideEye(0.05)), 1);
  struct Case {
    int keyframesSinceBirth;
    bool alive;
  } cases[] = {{0, true}, {5, true}, {6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyframesSinceBirth);
    ASSERT_GT(mapper.getLarvaCount(), 0);
    Larva* l = mapper.getLarvas().front();
    // Moving the birth number back stands in for adding keyframes. One keyframe has been planted,
    // so the counter is 1 and the cases use birth numbers 1, -4 and -5; only the last is more than
    // five keyframes old.
    l->birthNumber = mapper.getKeyframeCounter() - c.keyframesSinceBirth;
    mapper.tryToFlyLarvas(&flat);
    // A seed that died is back in the pool, so its address is only compared with the front of the
    // list and never read through.
    const bool listed = !mapper.getLarvas().empty() && mapper.getLarvas().front() == l;
    EXPECT_EQ(listed, c.alive);
  }
}

TEST_F(VIOMapperSeeds, RemovedKeyframeTakesItsSeeds) {
  Keyframe* k = makeKeyframe(0);
  mapper.addNewLarvas(k);
  ASSERT_GT(mapper.getLarvaCount(), 0);
  mapper.addKeyframe(k);
  // Removal has two effects to check: the keyframe leaves the waiting queue, and seeds still
  // listed are marked dead. The next tryToFlyLarvas pass then takes the dead seeds out of the list
  // and returns them to the pool.
  mapper.removeLarvasFromKeyframe(k);
  EXPECT_FALSE(mapper.isWaitingFrame());
  for (const Larva* l : mapper.getLarvas()) EXPECT_FALSE(l->alive);
  Frame flat;
  fillFlat(flat, test::tableView(test::sideEye(0.05)), 1);
  mapper.tryToFlyLarvas(&flat);
  EXPECT_EQ(mapper.getLarvaCount(), 0);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainLarvaCount(), 1000);
}

// ---- epipolar walk -----------------------------------------------------------

TEST(VIOMapperSegment, StepsAndMidpointAsTheWalkSays) {
  VIOMapper mapper;
  struct Case {
    const char* name;
    float length;
    bool edge;
    bool ok;
    int candidates;
  } cases[] = {
      {"70 px: 100 steps", 70.0f, true, true, 101},
      {"71 px: too many steps", 71.0f, true, false, 0},
      {"2.0 px: two steps", 2.0f, true, true, 3},
      {"1.9 px: the midpoint", 1.9f, true, true, 1},
      {"1.9 px corner: the cross round the midpoint", 1.9f, false, true, 5},
  };
  // 70 px in 100 steps is 0.7 px a step, and both ends count, hence 101 candidates. At that
  // spacing 71 px would need more than 100 steps and is refused. An edge point keeps repeated
  // pixels, since 101 candidates fall on just 71 columns.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Vector3f nearPixel(20.0f, 50.0f, 1.0f);
    const Eigen::Vector3f farPixel(20.0f + c.length, 50.0f, 1.0f);
    std::vector<Eigen::Vector2i> out;
    EXPECT_EQ(mapper.epipolarCandidates(nearPixel, farPixel, c.edge, 160, 120, out), c.ok);
    if (!c.ok) continue;
    ASSERT_EQ(static_cast<int>(out.size()), c.candidates);
    EXPECT_EQ(out.front().y(), 50);
    if (c.length == 2.0f) {
      // The two steps are stretched over the whole segment, giving columns 20, 21 and 22, so the
      // far end is itself a candidate. Steps of a fixed 0.7 px would stop at 21.4.
      EXPECT_EQ(out.back().x(), 22);
    }
    if (c.length == 1.9f) {
      // The midpoint is 20.95, so the pixel has to be rounded to 21; cutting off the fraction
      // would give 20. For a corner this centre comes first, ahead of its four neighbours.
      EXPECT_EQ(out.front().x(), 21);
    }
  }
  // Corner points take each pixel once: a horizontal walk of 70 px covers
  // the 71 columns of its row and the rows above and below.
  std::vector<Eigen::Vector2i> out;
  ASSERT_TRUE(mapper.epipolarCandidates({20, 50, 1}, {90, 50, 1}, false, 160, 120, out));
  // The two extra candidates are the pixels left of column 20 and right of column 90 in the middle
  // row, added by the crosses at the two ends: 213 + 2 = 215.
  EXPECT_EQ(out.size(), 71u * 3u + 2u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Ends that are not numbers or lie absurdly far away must be refused before a step count or a
  // pixel index is made from them, as converting such a float to an integer is undefined.
  EXPECT_FALSE(mapper.epipolarCandidates({nan, 50, 1}, {90, 50, 1}, false, 160, 120, out));
  EXPECT_FALSE(mapper.epipolarCandidates({20, 50, 1}, {1e30f, 50, 1}, false, 160, 120, out));
}


// ---- search and convergence on rendered views --------------------------------

/// Distance along the seed's bearing to the rendered surface at its source
/// pixel; 0 where the render has none (or at a depth edge).
float trueDistance(const test::RoomFrame& render, const Larva* l) {
  const Mappoint* p = l->point;
  const int x = static_cast<int>(p->sourcePixel.x()), y = static_cast<int>(p->sourcePixel.y());
  float lo = 1e9f, hi = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int xx = std::clamp(x + dx, 0, render.depth.cols - 1), yy = std::clamp(y + dy, 0, render.depth.rows - 1);
      const float d = render.depth.at<float>(yy, xx);
      if (!std::isfinite(d)) return 0;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
  }
  // Depths in the 3x3 block that differ by more than 2% mean a depth edge or a steep slant, where
  // a one-pixel shift would change the truth too much. Depths of 1.00 and 1.03 are rejected, 1.00
  // and 1.01 pass.
  if (hi > lo * 1.02f) return 0;
  // The render stores depth along the optical axis, so it is divided by the bearing's z to get the
  // length along the ray: a depth of 1.0 at z = 0.8 is a distance of 1.25.
  return render.depth.at<float>(y, x) / l->bearing.z();
}

// On two rendered views 8 cm apart, the search picks the best NCC of the
// candidate pixels as OpenCV's matchTemplate scores them with the search's
// own template, and its depth is that of cv::triangulatePoints on the same
// rays.
TEST_F(VIOMapperSeeds, RenderedSearchMatchesOpenCV) {
  Keyframe* k = makeKeyframe(0);
  mapper.addNewLarvas(k);
  const test::ScenePose curPose = test::tableView(test::sideEye(0.08));
  const test::RoomFrame cur = test::roomScene().render(curPose, test::viewOptions());
  // Goes from the keyframe's camera frame to the current one. With it as the search camera's pose,
  // the keyframe frame plays the part of the world, which is why a position below is simply the
  // bearing times the distance.
  const SE3 T_cur_ref = test::toSE3(curPose) * test::toSE3(keyPose_).inverse();
  Camera search;
  search.setParameter(&camera);
  search.setPose(T_cur_ref);
  GrayImage* reference = k->getStandardLayer();
  cv::Mat curGray = cur.gray.clone();
  GrayImage current(curGray.cols, curGray.rows, curGray.data, false);

  int tried = 0, found = 0, sameBest = 0, nearTruth = 0;
  for (Larva* l : mapper.getLarvas()) {
    const float d = trueDistance(*keyRender_, l);
    if (d <= 0) continue;
    Mappoint* p = l->point;
    // The seed is set to the rendered truth and searched within 5% on either side, so the test
    // judges the search itself and not the quality of the starting depth.
    l->mu = 1.0f / d;
    p->reset();
    p->position = l->bearing * d;
    search.project(1.0f, p);
    if (!search.isInImage(p, 8)) continue;
    ++tried;
    float depth = 0;
    Eigen::Vector3f nearPixel, farPixel;
    if (!mapper.epipolarSearchMappoint(reference, &current, &search, l, 0.0f, d / 1.05f, d * 1.05f, depth, nearPixel,
                                       farPixel)) {
      continue;
    }
    ++found;
    // OpenCV's best over the same candidates, with the same template.
    std::vector<Eigen::Vector2i> candidates;
    // The search returned the two segment ends it used, so the same call with the same edge flag
    // yields the same pixels in the same order. The order counts because the comparison below
    // stops early.
    ASSERT_TRUE(mapper.epipolarCandidates(nearPixel, farPixel, p->isEdge, current.getWidth(), current.getHeight(),
                                          candidates));
    // The matrix is only a view of the patch's pixels, so it has to be made after the search,
    // which is what puts the template there.
    const cv::Mat templ(Patch::width, Patch::width, CV_8UC1, p->patch->pixels.data());
    // A score must exceed 0.3 to count as a match. If none does, bestAt stays at -1 and the seed
    // is not counted as an agreement.
    float best = 0.3f;
    Eigen::Vector2i bestAt(-1, -1);
    for (const Eigen::Vector2i& c : candidates) {
      cv::Mat score;
      cv::matchTemplate(curGray(cv::Rect(c.x() - 4, c.y() - 4, 8, 8)), templ, score, cv::TM_CCOEFF_NORMED);
      const float s = score.at<float>(0, 0);
      if (s > best) {
        best = s;
        bestAt = c;
        // The first score above 0.95 ends the walk even if a later pixel would score higher.
        // Without this stop the two sides could pick different pixels on repeated texture.
        if (s > 0.95f) break;
      }
    }
    // The refinement moves the integer match by less than a pixel.
    sameBest += bestAt.x() >= 0 && (p->foundPosition - bestAt.cast<float>()).norm() < 1.0f;
    // The same rays triangulated by OpenCV.
    float x = 0, y = 0;
    camera.unproject(x, y, p->foundPosition.x(), p->foundPosition.y());
    const Eigen::Matrix4f T = T_cur_ref.getMatrix();
    // The first view is the identity and the second the relative pose, so OpenCV works on
    // unit-plane coordinates and returns the point in the keyframe's camera frame. Its norm is
    // then the same distance along the bearing that the search reports.
    cv::Mat P1 = cv::Mat::eye(3, 4, CV_64F), P2(3, 4, CV_64F);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) P2.at<double>(r, c) = T(r, c);
    cv::Mat a(2, 1, CV_64F), b(2, 1, CV_64F), X;
    a.at<double>(0) = l->bearing.x() / l->bearing.z();
    a.at<double>(1) = l->bearing.y() / l->bearing.z();
    b.at<double>(0) = x;
    b.at<double>(1) = y;
    cv::triangulatePoints(P1, P2, a, b, X);
    const Eigen::Vector3d Xr(X.at<double>(0) / X.at<double>(3), X.at<double>(1) / X.at<double>(3),
                             X.at<double>(2) / X.at<double>(3));
    // Where the rays meet at a clear angle the two triangulations agree;
    // for the far walls (a few pixels of parallax) they weigh a ray's
    // residual differently.
    if (d < 2.0f) {
      EXPECT_NEAR(depth, Xr.norm(), 0.005 * Xr.norm());
    }
    // Within half a pixel along the segment of the rendered depth.
    nearTruth += std::fabs(1.0f / depth - 1.0f / d) * 320.0f * 0.08f < 0.5f;
  }
  ASSERT_GT(tried, 100);
  EXPECT_GT(found, tried * 3 / 4);
  EXPECT_GE(sameBest, found * 95 / 100);
  EXPECT_GT(nearTruth, found * 9 / 10);
}

// A keyframe looking down at the table and 30 frames moving sideways by
// 1 cm a frame: the converged seeds lie within three deviations of the
// rendered inverse depth, also with a fifth of the seeds' neighbourhoods
// scrambled in every frame.
TEST_F(VIOMapperSeeds, SeedsConvergeToRenderedDepths) {
  vxMap map;
  mapper.setMap(&map);
  const Eigen::Vector3d topEye = test::room::tableCentre() + Eigen::Vector3d(0.25, 0.0, 0.75);
  const test::ScenePose keyPose = test::tableView(topEye);
  const test::RoomFrame keyRender = test::roomScene().render(keyPose, test::viewOptions());
  Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
  test::fillView(*k, keyRender, keyPose, 0);
  keyframes.push_back(k);
  {
    std::lock_guard<std::mutex> lock(map.getMapLock());
    map.addFrame(k);
  }
  mapper.addNewLarvas(k);
  ASSERT_GT(mapper.getLarvaCount(), 150);
  // Keyed by the point rather than the seed, because the point lives on as a map candidate after
  // the seed has been converted.
  std::map<const Mappoint*, float> truth;  // rendered inverse depth per point
  // Judged: the seeds whose rendered inverse depth lies in their first
  // search range (mean +- deviation); the walk never looks outside it.
  for (const Larva* l : mapper.getLarvas()) {
    const float d = trueDistance(keyRender, l);
    if (d > 0 && std::fabs(1.0f / d - l->mu) < std::sqrt(l->sigma2)) truth[l->point] = 1.0f / d;
  }
  std::mt19937 random(7);
  cv::RNG scramble(7);
  std::map<const Mappoint*, float> deviationAtConversion;
  Frame frame;
  for (int i = 1; i <= 30; ++i) {
    const test::ScenePose pose = test::tableView(topEye + Eigen::Vector3d(0.0, 0.01 * i, 0.0));
    test::RoomFrame render = test::roomScene().render(pose, test::viewOptions());
    // Scramble a fifth of the seeds' true neighbourhoods in this frame.
    Camera cam;
    cam.setParameter(&camera);
    cam.setPose(test::toSE3(pose));
    std::map<const Mappoint*, const Larva*> seedOfPoint;
    for (const Larva* l : mapper.getLarvas()) {
      seedOfPoint[l->point] = l;
      if (std::uniform_real_distribution<float>(0, 1)(random) >= 0.2f) continue;
      auto t = truth.find(l->point);
      if (t == truth.end()) continue;
      // Dividing the unit bearing by the inverse depth gives the point in the keyframe's camera
      // frame; the inverse pose takes it to the world, and the current camera then shows where the
      // seed's patch really appears.
      const Eigen::Vector3f world = k->getPose().inverse() * (l->bearing / t->second);
      const Eigen::Vector3f pix = cam.project(world);
      const int x = static_cast<int>(pix.x()), y = static_cast<int>(pix.y());
      // The scrambled block reaches 5 px to each side, so a margin of 6 keeps it inside the image;
      // a rectangle over the border would make OpenCV throw.
      if (x < 6 || y < 6 || x + 6 >= test::VIEW_WIDTH || y + 6 >= test::VIEW_HEIGHT) continue;
      // The block shares its pixels with the render, so filling it changes the image that fillView
      // hands to the frame afterwards.
      cv::Mat block = render.gray(cv::Rect(x - 5, y - 5, 11, 11));
      scramble.fill(block, cv::RNG::UNIFORM, 0, 255);
    }
    test::fillView(frame, render, pose, i);
    // Each seed's deviation just before the pass that converts it.
    std::map<const Mappoint*, float> sigmaBefore;
    for (const Larva* l : mapper.getLarvas()) sigmaBefore[l->point] = l->sigma2;
    // The candidates are noted before the pass so that those converted by this very frame can be
    // told from earlier ones.
    std::set<const Mappoint*> candidatesBefore(map.getCandidates().begin(), map.getCandidates().end());
    mapper.tryToFlyLarvas(&frame);
    for (const auto& entry : seedOfPoint) {
      if (map.getCandidates().count(const_cast<Mappoint*>(entry.first)) == 0 || candidatesBefore.count(entry.first))
        continue;
      deviationAtConversion[entry.first] = std::sqrt(entry.second->sigma2);
    }
  }
  int judged = 0, within = 0;
  for (const Mappoint* p : map.getCandidates()) {
    auto t = truth.find(p);
    if (t == truth.end() || deviationAtConversion.count(p) == 0) continue;
    // Candidates hold world positions, so the point is brought back into the keyframe's camera
    // frame; the inverse of its norm is then comparable with the stored truth.
    const Eigen::Vector3f c = k->getPose() * p->position;
    const float inverse = 1.0f / c.norm();
    ++judged;
    within += std::fabs(inverse - t->second) <= 3.0f * deviationAtConversion[p];
  }
  ASSERT_GT(judged, 50);
  EXPECT_GE(within, judged * 95 / 100) << within << " of " << judged;
}

// A new point is searched in the keyframes that share points with its
// source keyframe and moved nearer the rendered surface.
TEST_F(VIOMapperSeeds, ConnectMovesNewPointsNearerTheSurface) {
  vxMap map;
  mapper.setMap(&map);
  Keyframe* source = makeKeyframe(0);
  std::vector<Keyframe*> friends;
  for (double side : {-0.08, 0.08}) {
    const test::ScenePose pose = test::tableView(test::sideEye(side));
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    test::fillView(*k, test::roomScene().render(pose, test::viewOptions()), pose, 1);
    keyframes.push_back(k);
    friends.push_back(k);
  }
  {
    std::lock_guard<std::mutex> lock(map.getMapLock());
    map.addFrame(source);
    for (Keyframe* k : friends) map.addFrame(k);
    // The 12 points seen by the source and both side views are what links the three keyframes;
    // connect searches in keyframes that share points with the source, so without them it would
    // have nowhere to look.
    for (int i = 0; i < 12; ++i) {
      Mappoint* shared = MemoryPool::getInstance()->allocateMappoint();
      shared->pointLevel = 4;
      map.addMappoint(shared);
      map.relate(shared, source);
      for (Keyframe* k : friends) map.relate(shared, k);
    }
  }
  mapper.addNewLarvas(source);
  std::vector<std::pair<Larva*, float>> picked;
  for (Larva* l : mapper.getLarvas()) {
    const float d = trueDistance(*keyRender_, l);
    if (d > 0 && !l->point->isEdge && picked.size() < 60) picked.push_back({l, d});
  }
  ASSERT_GT(picked.size(), 30u);
  int nearer = 0;
  double before = 0, after = 0;
  for (auto& [l, d] : picked) {
    const Eigen::Vector3f truth = source->getPose().inverse() * (l->bearing * d);
    // The seed is deliberately put 4% too far along its ray, about 4 cm at a distance of 1 m, so
    // that connect has an error to remove. becomePupa turns this wrong depth into the point's
    // starting position.
    l->mu = 1.0f / (d * 1.04f);  // 4% too far
    Mappoint* p = mapper.becomePupa(l);
    const float e0 = (p->position - truth).norm();
    EXPECT_TRUE(mapper.connect(p));
    const float e1 = (p->position - truth).norm();
    before += e0;
    after += e1;
    nearer += e1 < e0;
    // The point was never added to the map, so the test has to return it to the pool itself.
    MemoryPool::getInstance()->releaseMappoint(p);
  }
  // The converted seeds are back in the pool; clearing the mapper returns
  // them again, which changes nothing.
  EXPECT_GT(nearer, static_cast<int>(picked.size()) * 3 / 4);
  EXPECT_LT(after, 0.5 * before);
}

TEST(VIOMapperRefine, GaussNewtonReachesTheObservedPoint) {
  Camera camera;
  test::setViewCamera(camera);
  VIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  Keyframe k[3];
  std::map<Keyframe*, Measurement> observations;
  Mappoint p;
  const Eigen::Vector3f truth(0.1f, -0.05f, 0.8f);
  for (int i = 0; i < 3; ++i) {
    // Three cameras at -5, 0 and +5 cm give exact, noise-free observations of the true point. The
    // sideways spread is what fixes the depth; a single view would leave the point free to slide
    // along its ray.
    k[i].setPose(test::toSE3(test::tableView(test::sideEye(0.05 * (i - 1)))));
    Camera c;
    c.setParameter(&camera);
    c.setPose(k[i].getPose());
    const Eigen::Vector3f pix = c.project(truth);
    observations[&k[i]] = Measurement(pix.x(), pix.y(), &p, &k[i]);
  }
  // The start is about 5.4 cm from the truth, with an error on all three axes, so the depth has to
  // be corrected as well as the lateral position.
  p.position = truth + Eigen::Vector3f(0.03f, 0.02f, -0.04f);
  const float chi2 = mapper.optimizePosition(&p, observations);
  EXPECT_LT((p.position - truth).norm(), 1e-3f);
  EXPECT_LT(chi2, 1e-2f);
  // A measurement that is not a number gives no finite step: none is taken.
  observations[&k[1]].u = std::numeric_limits<float>::quiet_NaN();
  const Eigen::Vector3f start = p.position;
  mapper.optimizePosition(&p, observations);
  // The comparison is exact: the position must be the very one from before the call, not one a
  // rejected step has moved slightly.
  EXPECT_EQ(p.position, start);
}

// A segment end behind the current camera fails the search instead of
// walking a mirrored segment.
TEST(VIOMapperSearch, SegmentEndBehindTheCameraFails) {
  MemoryPool::getInstance()->setSize(8, 2, 2);
  Camera camera;
  test::setViewCamera(camera);
  VIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  cv::Mat texture(test::VIEW_HEIGHT, test::VIEW_WIDTH, CV_8UC1);
  cv::RNG(5).fill(texture, cv::RNG::UNIFORM, 0, 255);
  // Blurring turns the pixel noise into smooth texture, so a patch still correlates when it is
  // shifted by a fraction of a pixel. The fixed generator seed keeps the image the same in each
  // run.
  cv::GaussianBlur(texture, texture, cv::Size(0, 0), 2.0);
  GrayImage image(texture.cols, texture.rows, texture.data, false);
  Mappoint point;
  Larva larva;
  larva.point = &point;
  larva.bearing = Eigen::Vector3f(0, 0, 1);
  point.sourcePixel = Eigen::Vector2f(160, 120);
  // The rays through the pixels one to the right and one below the source pixel are filled in by
  // hand, since this point was not made by addNewLarvas.
  camera.unproject(point.rightUnitPlane.x(), point.rightUnitPlane.y(), 161, 120);
  camera.unproject(point.downUnitPlane.x(), point.downUnitPlane.y(), 160, 121);
  Camera search;
  search.setParameter(&camera);
  struct Case {
    const char* name;
    float forward, nearDepth, farDepth;
    bool ok;
  } cases[] = {{"both ends in front", 0.0f, 1.9f, 2.1f, true}, {"near end behind", 1.0f, 0.5f, 2.1f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The current camera 2 cm aside of the reference and `forward` ahead.
    search.setPose(SE3(SO3(), Eigen::Vector3f(0.02f, 0.0f, -c.forward)));
    point.reset();
    point.position = larva.bearing * 2.0f;
    search.project(1.0f, &point);
    float depth = 0;
    Eigen::Vector3f nearPixel, farPixel;
    const bool ok =
        mapper.epipolarSearchMappoint(&image, &image, &search, &larva, 0, c.nearDepth, c.farDepth, depth, nearPixel, farPixel);
    EXPECT_EQ(ok, c.ok);
  }
}

// Two points get identical, exact observations in two views 10 cm apart and differ only in the
// refined flag. The refined one is triangulated, marked initialised and counted; the other must be
// passed over with its position still at zero.
TEST(VIOMapperReconstruct, LinearTriangulationOfRefinedPoints) {
  Camera camera;
  test::setViewCamera(camera);
  VIOMapper mapper;
  ASSERT_TRUE(mapper.initialize());
  mapper.setCamera(&camera);
  Keyframe source;
  source.setPose(test::toSE3(test::tableView(test::sideEye(0.0))));
  const SE3 pose = test::toSE3(test::tableView(test::sideEye(0.1)));
  const Eigen::Vector3f truth(0.05f, 0.02f, 0.76f);
  Camera c;
  c.setParameter(&camera);
  Mappoint refined, unrefined;
  for (Mappoint* p : {&refined, &unrefined}) {
    p->sourceFrame = &source;
    // One camera object serves both views, so its pose must be set before each projection: first
    // the source pose for the unit-plane point, then the current pose for the found pixel.
    c.setPose(source.getPose());
    const Eigen::Vector3f s = c.project(truth);
    camera.unproject(p->sourceUnitPlane.x(), p->sourceUnitPlane.y(), s.x(), s.y());
    c.setPose(pose);
    p->foundPosition = c.project(truth).head<2>();
  }
  refined.refined = true;
  std::vector<Mappoint*> points{&refined, &unrefined};
  EXPECT_EQ(mapper.reconstruct(pose, points), 1);
  EXPECT_LT((refined.position - truth).norm(), 2e-3f);
  EXPECT_TRUE(refined.initialised);
  EXPECT_FALSE(unrefined.initialised);
  EXPECT_EQ(unrefined.position, Eigen::Vector3f::Zero());
}
}  // namespace
}  // namespace orvexAR
