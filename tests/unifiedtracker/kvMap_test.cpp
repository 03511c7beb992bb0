// The scene map in memory: keyframe access, point deletion, candidates,
// anchors and clearing.

#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "features/records/Feature.h"
#include "tests/unifiedtracker/SceneMapFixture.h"

#include <gtest/gtest.h>

namespace orvexAR {
namespace {

using namespace orvexAR::test;

TEST(kvMap, FramesAndPoints) {
  kvMap map;
  EXPECT_EQ(map.getFrame(0), nullptr);
  kvFrame* k = makeKeyframe(128, 96, 0, firstRotation(), Eigen::Vector3d::Zero());
  EXPECT_EQ(map.addFrame(k), 1);
  EXPECT_EQ(map.getFrame(0), k);
  EXPECT_EQ(map.getFrame(-1), nullptr);
  EXPECT_EQ(map.getFrame(1), nullptr);

  kvPoint* p = map.createMappoint();
  EXPECT_EQ(p->state, kvPoint::NEW);
  EXPECT_EQ(map.getMappointCount(), 0);  // created, not yet added
  EXPECT_EQ(map.addMappoint(p), 1);
  map.deletePoint(p);
  map.deletePoint(p);  // a second deletion moves nothing twice
  EXPECT_EQ(p->state, kvPoint::DELETED);
  EXPECT_EQ(map.getMappointCount(), 1);
  EXPECT_EQ(map.getMappoints()[0], p);
}

TEST(kvMap, RemovePtFrameRef) {
  kvMap map;
  kvFrame* a = makeKeyframe(128, 96, 0, firstRotation(), Eigen::Vector3d(0, 0, 1));
  kvFrame* b = makeKeyframe(128, 96, 1, firstRotation(), Eigen::Vector3d(0, 0, 1));
  kvFrame* c = makeKeyframe(128, 96, 2, firstRotation(), Eigen::Vector3d(0, 0, 1));
  map.addFrame(a);
  map.addFrame(b);
  map.addFrame(c);

  // Two observations: the point goes and both measurements lose it.
  kvPoint* two = addPoint(map, Eigen::Vector3d(0, 0, 1), kvPoint::NEW, 0.1, 9.0);
  kvMea* ma = addMeasurement(a, two, 64, 48, 0, false, 0);
  kvMea* mb = addMeasurement(b, two, 64, 48, 0, false, 0);
  a->setKeyframe();
  EXPECT_EQ(a->getKeyMeasurement(0), ma);
  map.removePtFrameRef(a, ma);
  EXPECT_EQ(two->state, kvPoint::DELETED);
  EXPECT_EQ(ma->point, nullptr);
  EXPECT_EQ(mb->point, nullptr);
  EXPECT_TRUE(two->observations.empty());
  EXPECT_EQ(a->getKeyMeasurement(0), nullptr);

  // Three observations: the point stays and drops the one in frame a.
  kvPoint* three = addPoint(map, Eigen::Vector3d(0, 0, 2), kvPoint::GOOD, 0.1, 9.0);
  kvMea* na = addMeasurement(a, three, 10, 10, 0, false, 0);
  kvMea* nb = addMeasurement(b, three, 10, 10, 0, false, 0);
  addMeasurement(c, three, 10, 10, 0, false, 0);
  map.removePtFrameRef(a, na);
  EXPECT_EQ(three->state, kvPoint::GOOD);
  EXPECT_EQ(three->observations.size(), 2u);
  EXPECT_EQ(three->findFrameRef(a), nullptr);
  EXPECT_EQ(nb->point, three);
  map.removePtFrameRef(a, na);  // no point any more: nothing
  EXPECT_EQ(three->observations.size(), 2u);
}

/// A candidate as the mapper makes it: a seed measurement in keyframe and
/// more in the overlapping keyframes, none in a frame's list.
kvPoint* candidate(kvMap& map, kvFrame* reference, const std::vector<kvFrame*>& overlapping) {
  kvPoint* p = map.createMappoint();
  map.addMappoint(p);
  kvMea* seed = new kvMea();
  seed->frame = reference;
  seed->point = p;
  seed->descriptor = new uint8_t[kvMea::DESCRIPTOR_BYTES]();
  p->addFrameRef(seed);
  for (kvFrame* k : overlapping) {
    kvMea* m = new kvMea();
    m->frame = k;
    m->point = p;
    p->addFrameRef(m);
  }
  map.newCandidatePoint(p, 0.5);
  return p;
}

TEST(kvMap, CandidatesFreeEveryObservation) {
  // Run under the leak checker: nothing a candidate holds may leak.
  kvMap map;
  kvFrame* a = makeKeyframe(128, 96, 0, firstRotation(), Eigen::Vector3d::Zero());
  kvFrame* b = makeKeyframe(128, 96, 1, firstRotation(), Eigen::Vector3d::Zero());
  kvFrame* c = makeKeyframe(128, 96, 2, firstRotation(), Eigen::Vector3d::Zero());
  map.addFrame(a);
  map.addFrame(b);
  map.addFrame(c);
  kvFrame* d = makeKeyframe(128, 96, 3, firstRotation(), Eigen::Vector3d::Zero());
  map.addFrame(d);
  kvPoint* gone = candidate(map, a, {b, c});
  kvPoint* kept = candidate(map, a, {b});
  kvPoint* joined = candidate(map, b, {c});
  candidate(map, c, {a, d});  // left for clear
  ASSERT_EQ(map.getCandidates().size(), 4u);
  EXPECT_EQ(gone->state, kvPoint::CANDIDATE);
  EXPECT_EQ(map.getCandidates().front().second, gone->observations.back());

  EXPECT_TRUE(map.deleteCandidatePoint(gone));
  EXPECT_FALSE(map.deleteCandidatePoint(gone));
  EXPECT_EQ(gone->state, kvPoint::DELETED);
  EXPECT_TRUE(gone->observations.empty());
  EXPECT_EQ(map.getCandidates().size(), 3u);

  // A keyframe no candidate's newest observation lies in changes nothing.
  map.addCandidatePointToFrame(a);
  EXPECT_EQ(map.getCandidates().size(), 3u);
  // The newest observation of `joined` is in c: its seed joins b's list.
  kvMea* seed = joined->observations.back();
  map.addCandidatePointToFrame(c);
  EXPECT_EQ(joined->state, kvPoint::NEW);
  EXPECT_EQ(map.getCandidates().size(), 2u);
  ASSERT_EQ(b->measurementCount(), 1u);
  EXPECT_EQ(b->getMeasurements()[0], seed);
  // The measurement in c is the point's only; the test frees it.
  delete joined->observations.front();
  joined->observations.pop_front();

  map.deleteCandidate(map.getCandidates().front());
  EXPECT_EQ(kept->state, kvPoint::DELETED);
  EXPECT_EQ(map.getCandidates().front().second, nullptr);
  map.clear();
  EXPECT_TRUE(map.getCandidates().empty());
}

TEST(kvMap, ClearMappointsFreesCandidatesToo) {
  kvMap map;
  kvFrame* a = makeKeyframe(128, 96, 0, firstRotation(), Eigen::Vector3d::Zero());
  map.addFrame(a);
  candidate(map, a, {a});
  addPoint(map, Eigen::Vector3d(1, 2, 3), kvPoint::GOOD, 0.1, 9.0);
  map.clearMappoints();
  EXPECT_TRUE(map.getCandidates().empty());
  EXPECT_EQ(map.getMappointCount(), 0);
  EXPECT_EQ(map.getFrames().size(), 1u);
}

TEST(kvMap, RemoveTagAnchor) {
  struct Case {
    float offset;
    size_t left;
  };
  for (const Case& c : {Case{0.0001f, 1}, Case{0.0002f, 2}, Case{0.0f, 1}}) {
    SCOPED_TRACE(c.offset);
    kvMap map;
    map.addTagAnchor(anchor("a", 0.0f, 0.0f, 0.0f));
    map.addTagAnchor(anchor("b", 5.0f, 0.0f, 0.0f));
    const float position[3] = {c.offset, 0.0f, 0.0f};
    map.removeTagAnchor(position);
    ASSERT_EQ(map.getAnchors().size(), c.left);
    EXPECT_EQ(map.getAnchors().back().getName(), "b");
  }
  // Several anchors at one place all go; none at a place is no error.
  kvMap map;
  for (int i = 0; i < 3; ++i) map.addTagAnchor(anchor("same", 1.0f, 2.0f, 3.0f));
  const float there[3] = {1.0f, 2.0f, 3.0f};
  map.removeTagAnchor(there);
  map.removeTagAnchor(there);
  EXPECT_TRUE(map.getAnchors().empty());
}

TEST(kvMap, ClearKeepsConvertPoseAndName) {
  kvMap map;
  buildGoldenMap(map);
  map.setName("scene.3dmap");
  map.setInitializingProgress(50.0f);
  const SE3 convert = map.getConvertPose();
  std::vector<Feature> features(3);
  std::vector<Feature*> list{&features[0], &features[1], &features[2]};
  map.setFeatures(list);
  EXPECT_EQ(map.getFeatures().size(), 3u);
  map.addFeatures(list);  // no room: nothing
  EXPECT_EQ(map.getFeatures().size(), 3u);

  map.clear();
  const float box[6] = {0, 0, 0, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(map.getBoundingBox()[i], box[i]);
  EXPECT_EQ(map.getConvertPose().getMatrix(), convert.getMatrix());
  EXPECT_EQ(map.getName(), "scene.3dmap");
  EXPECT_EQ(map.getInitializingProgress(), 0.0f);
  EXPECT_TRUE(map.getFrames().empty());
  EXPECT_TRUE(map.getMappoints().empty());
  EXPECT_TRUE(map.getAnchors().empty());
  EXPECT_TRUE(map.getFeatures().empty());
}

}  // namespace
}  // namespace orvexAR
