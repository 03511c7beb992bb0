/*
 * Tests how a map holds, relates, culls, copies and gives back keyframes and points lent by one
 * process-wide pool, and also its header reading, attributes and lock. An observation lives in two
 * places, the keyframe's measurements and the map's relations with their friend counts, and many
 * checks ask whether these still agree. The pool is shared state: a test sizes it before
 * borrowing, and the free counts afterwards show whether the map returned what it held. A table of
 * edge cases pins single rules, and a seeded random run then replays them against a separate
 * model.
 */
#include "slam/vxMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "features/match/MatcherFactory.h"
#include "features/records/Feature.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Plane.h"
#include "slam/MemoryPool.h"

namespace orvexAR {
namespace {

// The names are fixed, so each case overwrites the file of the one before it.
std::string tempPath(const char* name) { return ::testing::TempDir() + name; }

// The stream closes when the function returns, so the bytes are complete when a reader opens the
// file. The explicit length keeps embedded zeros.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the number in the machine's own byte order, the form in which these tests expect the
// version at the start of a current file.
std::string int32Bytes(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(&s[0], &v, 4);
  return s;
}

const std::string kUuid = "0123456789ABCDEF0123456789ABCDEF";

TEST(vxMap, KeyframesInInsertionOrderGoBackToThePool) {
  auto pool = MemoryPool::getInstance();
  // No points and four keyframes, so the free count alone shows what the map holds.
  pool->setSize(0, 4, 0);
  {
    vxMap map;
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.getUuid(), "__null");
    Keyframe* a = pool->allocateKeyframe();
    Keyframe* b = pool->allocateKeyframe();
    // `b` goes in first although `a` was allocated first, so a list sorted by id or address would
    // fail the order checks.
    map.addFrame(b);
    map.addFrame(a);
    map.addFrame(nullptr);  // tolerated by the destructor
    EXPECT_FALSE(map.empty());
    ASSERT_EQ(map.getFrames().size(), 3u);
    EXPECT_EQ(map.getFrame(0), b);
    EXPECT_EQ(map.getFrame(1), a);
    // 4 - 2: the null entry counts in the map's list but was never borrowed from the pool.
    EXPECT_EQ(pool->getRemainKeyframeCount(), 2);
  }
  EXPECT_EQ(pool->getRemainKeyframeCount(), 4);
}

TEST(vxMap, LoadReadsBothHeaderForms) {
  struct Case {
    const char* name;
    std::string bytes;
    int version;
  };
  // The current file has 4 + 32 + 64 = 100 bytes and the older one 7 + 8 + 32 + 64 = 111, so each
  // holds a whole header and little else.
  const std::vector<Case> cases = {
      {"current header", int32Bytes(40100) + kUuid + std::string(64, '\0'), 40100},
      {"older header", std::string("VERSION") + std::string(8, 'x') + kUuid + std::string(64, '\0'), 20000},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath("vxmap_header.map");
    writeFile(path, c.bytes);
    // The version is read through a handle of its own, closed before `load` opens the file again
    // from the start.
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(vxMap::getMapVersion(f), c.version) << c.name;
    std::fclose(f);

    vxMap map;
    // The body ends inside the keyframe items, so the load fails, but the
    // header is taken.
    EXPECT_FALSE(map.load(FileInfo(path, false))) << c.name;
    // Version and identifier are kept from the header although the load failed.
    EXPECT_EQ(map.getVersion(), c.version) << c.name;
    EXPECT_EQ(map.getUuid(), kUuid) << c.name;
  }
}

TEST(vxMap, LoadFailsOnMissingOrShortFiles) {
  vxMap map;
  EXPECT_FALSE(map.load(FileInfo(tempPath("vxmap_does_not_exist.map"), false)));
  // The cast picks the overload that takes a FILE pointer; it must refuse null by returning false.
  EXPECT_FALSE(map.load(static_cast<FILE*>(nullptr)));

  // Files of 0, 4 and 14 bytes. None holds a complete header, so the identifier must stay
  // "__null", also across the three loads into the same map.
  for (const std::string& bytes : {std::string(), std::string("VERS"), int32Bytes(40100) + "short uuid"}) {
    const std::string path = tempPath("vxmap_short.map");
    writeFile(path, bytes);
    EXPECT_FALSE(map.load(FileInfo(path, false))) << bytes.size();
    EXPECT_EQ(map.getUuid(), "__null") << bytes.size();
  }
}

// ------------------------------------------------------------------------
// Points, relations, friends, culling, copying and clearing.

/// Lends pool objects and builds observations the way the trackers do.
class vxMapContent : public ::testing::Test {
 protected:
  // Every test of the fixture starts with 64 points and 16 keyframes free, numbers the checks
  // below count against.
  void SetUp() override { MemoryPool::getInstance()->setSize(64, 16, 0); }

  // Lends a keyframe and adds it to the map, which returns it to the pool later. A non-negative id
  // replaces the one from the pool; tests that depend on age use this.
  Keyframe* keyframe(vxMap& map, int id = -1) {
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    // Null from an empty pool leaves before the map is touched, so no null entry gets into its
    // list.
    if (k == nullptr) return nullptr;
    if (id >= 0) k->setKeyframeid(id);
    map.addFrame(k);
    return k;
  }
  /// A searchable map point (state 4, search counter 30) born in `source`.
  Mappoint* point(vxMap& map, Keyframe* source, Eigen::Vector3f position = Eigen::Vector3f(0, 0, 1)) {
    Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
    if (p == nullptr) return nullptr;
    // State 4 matters: relating a point in state 0 or 2 does nothing, and the observations built
    // on it would be missing.
    p->pointLevel = 4;
    p->validity = 30;
    p->position = position;
    p->sourceFrame = source;
    // The id is copied now. Renumbering the source keyframe later does not change the age the cull
    // computes for this point.
    p->sourceKeyframeId = source != nullptr ? source->getKeyframeId() : 0;
    map.addMappoint(p);
    return p;
  }
  /// The keyframe measures the point (naming both) and is related to it.
  static void observe(vxMap& map, Mappoint* p, Keyframe* k) {
    // Both halves are needed: the measurement is stored in the keyframe, the relation and friend
    // counts in the map. Doing one without the other leaves them contradicting each other.
    k->addMeasurement(p, Measurement(1.0f, 2.0f, p, k));
    map.relate(p, k);
  }
  static bool contains(const std::vector<Mappoint*>& points, const Mappoint* p) {
    return std::find(points.begin(), points.end(), p) != points.end();
  }
};

TEST_F(vxMapContent, EdgeCasesOfRelatingRemovingAndCulling) {
  auto pool = MemoryPool::getInstance();
  struct Case {
    const char* name;
    std::function<void(vxMap&)> run;
  };
  // Each case gets an empty map and a full pool, and the loop at the end repeats the consistency
  // and leak checks for all of them.
  const std::vector<Case> cases = {
      {"relate in state 0 or 2 changes nothing",
       [&](vxMap& map) {
         Keyframe* a = keyframe(map);
         Keyframe* b = keyframe(map);
         // The point is in the map and has a source, so the state alone keeps both calls from
         // having an effect.
         for (int state : {0, 2}) {
           Mappoint* p = point(map, a);
           p->pointLevel = state;
           map.relate(p, a);
           map.relate(p, b);
           EXPECT_TRUE(map.getRelationOfMappoint(p).empty()) << state;
         }
         EXPECT_EQ(map.getFriendCount(a, b), 0);
       }},
      {"a twice-related keyframe is listed twice and counts (k, k)",
       [&](vxMap& map) {
         Keyframe* a = keyframe(map);
         Mappoint* p = point(map, a);
         observe(map, p, a);
         EXPECT_EQ(map.getFriendCount(a, a), 0);
         // The second call pairs `a` with the `a` already listed and raises the count in both
         // directions. Here these are the same cell, so 0 becomes 2.
         map.relate(p, a);
         EXPECT_EQ(map.getRelationOfMappoint(p).size(), 2u);
         EXPECT_EQ(map.getFriendCount(a, a), 2);
       }},
      {"3 observers: removing one deletes the point; 4: it stays",
       [&](vxMap& map) {
         std::vector<Keyframe*> k;
         for (int i = 0; i < 4; ++i) k.push_back(keyframe(map));
         Mappoint* three = point(map, k[0], {1, 0, 1});
         Mappoint* four = point(map, k[0], {2, 0, 1});
         for (int i = 0; i < 3; ++i) observe(map, three, k[static_cast<size_t>(i)]);
         for (int i = 0; i < 4; ++i) observe(map, four, k[static_cast<size_t>(i)]);
         // The limit is three remaining observers: `three` falls from 3 to 2 and is deleted,
         // `four` falls from 4 to 3 and stays.
         map.removeFrame(k[1]);
         EXPECT_FALSE(contains(map.getMappoints(), three));
         EXPECT_TRUE(contains(map.getMappoints(), four));
         EXPECT_EQ(k[2]->getMeasurements().count(three), 0u);
         EXPECT_EQ(map.getRelationOfMappoint(four).size(), 3u);
       }},
      {"search counter 0: deleted whatever its observers",
       [&](vxMap& map) {
         std::vector<Keyframe*> k;
         for (int i = 0; i < 5; ++i) k.push_back(keyframe(map));
         Mappoint* p = point(map, k[0]);
         // Four observers would remain, enough to keep the point, so its deletion can come only
         // from the counter being 0.
         p->validity = 0;
         for (Keyframe* kf : k) observe(map, p, kf);
         map.removeFrame(k[4]);
         EXPECT_TRUE(map.getMappoints().empty());
         EXPECT_EQ(map.getFriendCount(k[0], k[1]), 0);
       }},
      {"cull: 2 observers kept until the last keyframe is 8 ids ahead",
       [&](vxMap& map) {
         Keyframe* a = keyframe(map, 10);
         Keyframe* b = keyframe(map, 11);
         Mappoint* p = point(map, a);
         observe(map, p, a);
         observe(map, p, b);
         // The age is the id of the last keyframe in the list minus the point's stored source id:
         // 17 - 10 = 7 keeps the point, 18 - 10 = 8 makes it old, and an old point needs three
         // observers.
         b->setKeyframeid(17);
         map.cleanUp();
         EXPECT_TRUE(contains(map.getMappoints(), p));
         b->setKeyframeid(18);
         map.cleanUp();
         EXPECT_FALSE(contains(map.getMappoints(), p));
         EXPECT_EQ(a->getMeasurements().count(p), 0u);
         EXPECT_EQ(map.getFriendCount(a, b), 0);
       }},
      {"cull: x = 100.0 kept, 100.01 and not-a-number dropped",
       [&](vxMap& map) {
         Keyframe* a = keyframe(map);
         // The limit applies to the absolute value of each axis and includes 100 itself. The
         // points have no observers, but their source is the last keyframe, so their age is 0 and
         // the position alone decides.
         Mappoint* edge = point(map, a, {100.0f, 0, 1});
         Mappoint* beyond = point(map, a, {0, -100.01f, 1});
         Mappoint* nan = point(map, a, {0, 0, std::nanf("")});
         map.cleanUp();
         EXPECT_TRUE(contains(map.getMappoints(), edge));
         EXPECT_FALSE(contains(map.getMappoints(), beyond));
         EXPECT_FALSE(contains(map.getMappoints(), nan));
       }},
      {"friends: 11 shared points are not enough, 12 are",
       [&](vxMap& map) {
         Keyframe* a = keyframe(map);
         Keyframe* b = keyframe(map);
         // One keyframe pair gains 1 per shared point. At 11 neither is listed; the twelfth makes
         // each a friend of the other.
         for (int i = 0; i < 11; ++i) {
           Mappoint* p = point(map, a);
           observe(map, p, a);
           observe(map, p, b);
         }
         EXPECT_TRUE(map.getFriends(a).empty());
         Mappoint* p = point(map, a);
         observe(map, p, a);
         observe(map, p, b);
         EXPECT_EQ(map.getFriends(a), std::vector<Keyframe*>{b});
         EXPECT_EQ(map.getFriends(b), std::vector<Keyframe*>{a});
       }},
      {"a removed keyframe that is not in the map is unrelated and returned",
       [&](vxMap& map) {
         Keyframe* a = keyframe(map);
         Keyframe* b = keyframe(map);
         Keyframe* c = keyframe(map);
         // Never added to the map, yet related to the point. Removing it must undo the relation
         // and return it to the pool even though the keyframe list has no entry for it.
         Keyframe* stray = pool->allocateKeyframe();
         Mappoint* p = point(map, a);
         for (Keyframe* k : {a, b, c, stray}) observe(map, p, k);
         // Taken just before the removal, so the count must rise by exactly one; returning the
         // keyframe twice or not at all would show.
         const int free = pool->getRemainKeyframeCount();
         map.removeFrame(stray);
         EXPECT_EQ(pool->getRemainKeyframeCount(), free + 1);
         EXPECT_EQ(map.getRelationOfMappoint(p).size(), 3u);
         EXPECT_EQ(map.getFriendCount(a, stray), 0);
       }},
      {"empty map",
       [&](vxMap& map) {
         // Searching, culling and copying all have to cope with no keyframes, and copying nothing
         // counts as success.
         EXPECT_EQ(map.getFurtestFrame(Eigen::Vector3f::Zero()), nullptr);
         map.cleanUp();
         vxMap target;
         EXPECT_TRUE(map.copyTo(&target));
         EXPECT_TRUE(target.empty());
         EXPECT_TRUE(target.getMappoints().empty());
       }},
      {"farthest keyframe: first of equal distances, none when all are 0",
       [&](vxMap& map) {
         Keyframe* a = keyframe(map);
         // A single keyframe at the query point has distance 0, and only a distance above 0 is
         // accepted as farthest.
         EXPECT_EQ(map.getFurtestFrame(Eigen::Vector3f::Zero()), nullptr);
         Keyframe* b = keyframe(map);
         Keyframe* c = keyframe(map);
         SE3 pose;
         // Both translations have length 2 and no rotation, so the camera centres are equally far
         // from the origin. The first in the list wins.
         pose.setTranslation(Eigen::Vector3f(0, 0, -2));
         b->setPose(pose);
         pose.setTranslation(Eigen::Vector3f(0, 2, 0));
         c->setPose(pose);
         EXPECT_EQ(map.getFurtestFrame(Eigen::Vector3f::Zero()), b);
         EXPECT_NE(a, nullptr);
       }},
      {"feature capacity: an overflowing list adds nothing",
       [&](vxMap& map) {
         // These records and their descriptor bytes die with the lambda, while the map lives on in
         // the loop; the map must not keep pointers into them.
         std::vector<Feature> records(3);
         std::vector<uint8_t> bytes(3 * 36, 7);
         std::vector<Feature*> two, one;
         for (int i = 0; i < 3; ++i) records[static_cast<size_t>(i)].descriptor = &bytes[static_cast<size_t>(i) * 36];
         two = {&records[0], &records[1]};
         one = {&records[2]};
         map.resetFeatures(2);
         map.addFeatures(one);
         // One feature is stored and two more would make 3 for a capacity of 2. The list is
         // refused as a whole, not filled up to the limit.
         map.addFeatures(two);
         EXPECT_EQ(map.getFeatures().size(), 1u);
         map.resetFeatures(0);
         map.addFeatures(one);
         EXPECT_TRUE(map.getFeatures().empty());
         EXPECT_FALSE(map.isLocalizable());
         // Adding features does not make the map localizable; this call does, even with an empty
         // list.
         map.doneAddFeatures();
         EXPECT_TRUE(map.isLocalizable());
         // The capacity was just set to 0, so replacing the list has to make its own room for the
         // two features.
         map.setFeatures(two);
         ASSERT_EQ(map.getFeatures().size(), 2u);
         // Another address with the same bytes: the descriptors were copied into storage of the
         // map's own.
         EXPECT_NE(map.getFeatures()[0]->descriptor, records[0].descriptor);
         EXPECT_EQ(map.getFeatures()[1]->descriptor[35], 7);
         EXPECT_TRUE(map.isLocalizable());
       }},
      {"copyTo with too few pool points clears the target and fails",
       [&](vxMap& map) {
         Keyframe* a = keyframe(map);
         while (pool->getRemainMappointCount() > 1) observe(map, point(map, a), a);
         Mappoint* last = point(map, a);  // leaves the pool empty
         observe(map, last, a);
         // The copy borrows from the same pool as its source. All 64 points are lent, so it must
         // fail and hand back whatever it had taken so far.
         vxMap target;
         EXPECT_FALSE(map.copyTo(&target));
         EXPECT_TRUE(target.empty());
         EXPECT_TRUE(target.getMappoints().empty());
         EXPECT_EQ(pool->getRemainMappointCount(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block ends the map before the pool is counted, so each case must leave 64 points
      // and 16 keyframes free.
      vxMap map;
      c.run(map);
      EXPECT_TRUE(map.verifyMeasurements());
      EXPECT_TRUE(map.verifyRelation());
    }
    EXPECT_EQ(pool->getRemainMappointCount(), 64);
    EXPECT_EQ(pool->getRemainKeyframeCount(), 16);
  }
}

// A keyframe that went back to the pool leaves nothing behind: lent again,
// it has no co-visibility, and the points born in it that stayed name no
// source keyframe.
TEST_F(vxMapContent, RemovedKeyframeLeavesNoFriendsOrSourcePointers) {
  vxMap map;
  std::vector<Keyframe*> k;
  for (int i = 0; i < 5; ++i) k.push_back(keyframe(map));
  std::vector<Mappoint*> shared;
  // Twelve points are just enough for friendship, and five observers leave four after the removal,
  // so the points survive with their source keyframe gone.
  for (int i = 0; i < 12; ++i) {
    Mappoint* p = point(map, k[0]);
    for (Keyframe* kf : k) observe(map, p, kf);
    shared.push_back(p);
  }
  ASSERT_EQ(map.getFriends(k[1]).size(), 4u);
  map.removeFrame(k[0]);
  for (Mappoint* p : shared) {
    ASSERT_TRUE(contains(map.getMappoints(), p));
    // The pool reuses addresses, so a pointer left here would later name an unrelated keyframe.
    EXPECT_EQ(p->sourceFrame, nullptr);
  }
  // Both directions must go, the keyframe's own row and its entry in the rows of the four others.
  EXPECT_EQ(map.getFriendTable().count(k[0]), 0u);
  for (size_t i = 1; i < k.size(); ++i) EXPECT_EQ(map.getFriendTable().at(k[i]).count(k[0]), 0u);

  Keyframe* again = MemoryPool::getInstance()->allocateKeyframe();
  ASSERT_EQ(again, k[0]);  // the lowest free address comes back
  // The same address is a new keyframe now; counts left from its earlier use would give it friends
  // it never had.
  EXPECT_TRUE(map.getFriends(again).empty());
  EXPECT_EQ(map.getFriendTable().count(again), 0u);  // asking creates no row
  map.addFrame(again);
  EXPECT_TRUE(map.verifyRelation());

  map.clear();
  EXPECT_TRUE(map.getFriendTable().empty());
  EXPECT_TRUE(map.getRelations().empty());
}

// Candidates and temporaries found in a frame made a keyframe are measured
// there without a relation; dropping them erases those measurements.
TEST_F(vxMapContent, DroppedPointsLeaveNoMeasurementsBehind) {
  auto pool = MemoryPool::getInstance();
  vxMap map;
  Keyframe* born = keyframe(map);
  Keyframe* seen = keyframe(map);
  // An emergency keyframe kept in a separate list, so erasing a point's measurements has to cover
  // that list as well as the ordinary one.
  Keyframe* fake = pool->allocateKeyframe();
  fake->setEmergency(true);
  map.addFakeFrame(fake);

  Mappoint* candidate = pool->allocateMappoint();
  candidate->sourceFrame = born;
  map.addCandidate(candidate);
  Mappoint* temporary = pool->allocateMappoint();
  temporary->pointLevel = 1;
  temporary->sourceFrame = fake;
  map.addTemporary(temporary);
  Mappoint* dropped = pool->allocateMappoint();
  map.addCandidate(dropped);
  // Three points measured by two keyframes and never related. The relations can't tell who
  // measured them, so dropping one means looking through the keyframes themselves.
  for (Mappoint* p : {candidate, temporary, dropped}) {
    seen->addMeasurement(p, Measurement(0, 0, p, seen));
    fake->addMeasurement(p, Measurement(0, 0, p, fake));
  }

  map.releaseMappoint(dropped);  // a tracker's drop
  EXPECT_EQ(seen->getMeasurements().count(dropped), 0u);
  EXPECT_EQ(fake->getMeasurements().count(dropped), 0u);
  EXPECT_EQ(map.getCandidates().count(dropped), 0u);

  map.removeFrame(born);  // its candidate goes with it
  EXPECT_TRUE(map.getCandidates().empty());
  EXPECT_EQ(seen->getMeasurements().count(candidate), 0u);

  map.removeFakeFrame(fake);  // and its temporary
  EXPECT_TRUE(map.getTemporaries().empty());
  EXPECT_TRUE(seen->getMeasurements().empty());
  EXPECT_TRUE(map.getFakeFrames().empty());
  EXPECT_TRUE(map.verifyMeasurements());
  // All three points are back. Of the keyframes, `born` and `fake` were returned and `seen` is
  // still held, hence 15 of 16.
  EXPECT_EQ(pool->getRemainMappointCount(), 64);
  EXPECT_EQ(pool->getRemainKeyframeCount(), 15);
}

// Every copied measurement names its own point and keyframe, so the copy
// is as describable as the source; copies keep their source keyframe (and
// its id) when it was copied, and none when it was not.
TEST_F(vxMapContent, CopyNamesItsOwnPointsAndKeyframes) {
  vxMap source;
  Keyframe* a = keyframe(source);
  Keyframe* b = keyframe(source);
  Keyframe* emergency = keyframe(source);
  emergency->setEmergency(true);
  SE3 pose;
  pose.setTranslation(Eigen::Vector3f(0.5f, 0, 0));
  b->setPose(pose);
  b->setFixed(true);
  std::vector<Mappoint*> points;
  // Points 0 to 3 are born in `a`, 4 and 5 in the emergency keyframe, which is not copied; those
  // two must arrive without a source.
  for (int i = 0; i < 6; ++i) {
    Mappoint* p = point(source, i < 4 ? a : emergency, Eigen::Vector3f(static_cast<float>(i), 0, 1));
    observe(source, p, a);
    observe(source, p, b);
    points.push_back(p);
  }
  points[1]->validity = -9999;  // no longer searched: not copied
  for (int i = 0; i < 20; ++i) observe(source, point(source, a), a);  // mere extra points

  // Counts the measurements whose stored point and frame are the very objects they are filed
  // under. A copy that kept pointers into the source map would not be counted.
  auto describable = [](const vxMap& map) {
    int n = 0;
    for (Frame* f : map.getFrames()) {
      for (const auto& m : f->getMeasurements()) n += m.second.mappoint == m.first && m.second.frame == f;
    }
    return n;
  };
  // The number the copy should reach, computed on the source by leaving out emergency keyframes
  // and points with negative validity. Here `a` contributes 5 + 20 and `b` 5, together 30.
  auto describableOfCopied = [&](const vxMap& map) {
    int n = 0;
    for (Frame* f : map.getFrames()) {
      const Keyframe* k = static_cast<const Keyframe*>(f);
      if (k->isEmergency()) continue;
      for (const auto& m : f->getMeasurements()) n += m.first->validity >= 0 && m.second.mappoint == m.first;
    }
    return n;
  };

  vxMap target;
  ASSERT_TRUE(source.copyTo(&target));
  ASSERT_EQ(target.getFrames().size(), 2u);
  EXPECT_EQ(describable(target), describableOfCopied(source));
  EXPECT_GT(describable(target), 0);
  EXPECT_TRUE(target.verifyMeasurements());
  EXPECT_TRUE(target.verifyRelation());

  Keyframe* a2 = static_cast<Keyframe*>(target.getFrame(0));
  Keyframe* b2 = static_cast<Keyframe*>(target.getFrame(1));
  // The copies are new pool objects but take over the ids, which the cull needs to judge the age
  // of the points.
  EXPECT_EQ(a2->getKeyframeId(), a->getKeyframeId());
  EXPECT_TRUE(b2->isFixed());
  EXPECT_FLOAT_EQ(b2->getCenter().x(), b->getCenter().x());
  EXPECT_EQ(target.getFriendCount(a2, b2), 5);  // points 0 and 2 to 5 are seen by both
  int bornInA = 0;
  for (Mappoint* copy : target.getMappoints()) {
    if (copy->sourceFrame == a2) {
      ++bornInA;
      EXPECT_EQ(copy->sourceKeyframeId, a->getKeyframeId());
    } else {
      EXPECT_EQ(copy->sourceFrame, nullptr);  // born in the emergency keyframe
    }
  }
  // Points 0, 2 and 3, as point 1 was not copied, plus the 20 extra ones.
  EXPECT_EQ(bornInA, 3 + 20);

  // The copy culls as the source does: its young points born in a stay.
  target.cleanUp();
  // None of these 23 points has three observers, so they outlive the cull only by being young.
  // That depends on the ids having been copied with the points and keyframes.
  int stayed = 0;
  for (Mappoint* copy : target.getMappoints()) stayed += copy->sourceFrame == a2;
  EXPECT_EQ(stayed, bornInA);
}

// Random sequences of map operations, checked after every step against a
// model of which points live and which keyframes observe them, against
// friend counts and relations recomputed from the keyframes' measurements,
// and against the pool's counts.
TEST_F(vxMapContent, RandomOperationsKeepTheMapConsistent) {
  auto pool = MemoryPool::getInstance();
  // Must equal the sizes set in SetUp, since the pool checks subtract from them.
  constexpr int POINTS = 64;
  constexpr int KEYFRAMES = 16;

  // Just the observers are modelled; validity, position and source are read from the live point
  // when a rule needs them.
  struct ModelPoint {
    std::set<Keyframe*> observers;
  };

  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // `n` must be at least 1, since n - 1 would wrap around for 0. The branches below therefore
    // check for empty containers before they pick.
    auto pick = [&](size_t n) { return static_cast<size_t>(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    std::map<Mappoint*, ModelPoint> model;
    // Made anew for each seed, so the pool is full again when the next sequence starts.
    vxMap map;

    auto keyframes = [&] {
      std::vector<Keyframe*> out;
      for (Frame* f : map.getFrames()) out.push_back(static_cast<Keyframe*>(f));
      return out;
    };

    // Friend counts and relations recomputed from scratch; the pool's counts.
    auto check = [&](vxMap& m, const char* step) {
      SCOPED_TRACE(step);
      ASSERT_TRUE(m.verifyMeasurements());
      ASSERT_TRUE(m.verifyRelation());
      std::map<Keyframe*, std::map<Keyframe*, int>> friends;
      std::set<Mappoint*> inList(m.getMappoints().begin(), m.getMappoints().end());
      ASSERT_EQ(inList.size(), m.getMappoints().size()) << "a point listed twice";
      for (Mappoint* p : m.getMappoints()) {
        std::set<Keyframe*> measuring;
        for (Frame* f : m.getFrames()) {
          if (f->getMeasurements().count(p) != 0) measuring.insert(static_cast<Keyframe*>(f));
        }
        const auto& list = m.getRelationOfMappoint(p);
        // Equal sets alone would hide a keyframe listed twice; the size comparison on the next
        // line catches that.
        ASSERT_EQ(std::set<Keyframe*>(list.begin(), list.end()), measuring);
        ASSERT_EQ(list.size(), measuring.size());
        std::vector<Keyframe*> v(list.begin(), list.end());
        // Every pair of observers counts once in each direction: three observers make 3 pairs and
        // 6 increments.
        for (size_t i = 0; i < v.size(); ++i) {
          for (size_t j = i + 1; j < v.size(); ++j) {
            ++friends[v[i]][v[j]];
            ++friends[v[j]][v[i]];
          }
        }
        if (p->sourceFrame != nullptr) {
          ASSERT_NE(std::find(m.getFrames().begin(), m.getFrames().end(), p->sourceFrame), m.getFrames().end());
        }
      }
      // The table may keep entries that have dropped to 0, so a pair missing from the recomputed
      // counts is expected to be 0 and not absent.
      for (const auto& row : m.getFriendTable()) {
        for (const auto& count : row.second) {
          const auto r = friends.find(row.first);
          const int expected = r == friends.end() || r->second.count(count.first) == 0 ? 0 : r->second.at(count.first);
          ASSERT_EQ(count.second, expected);
        }
      }
      // The opposite direction: the loop above visits only pairs in the table and would miss one
      // the map forgot to enter.
      for (const auto& row : friends) {
        for (const auto& count : row.second) ASSERT_EQ(m.getFriendCount(row.first, count.first), count.second);
      }
    };
    auto checkModel = [&](const char* step) {
      SCOPED_TRACE(step);
      // Equal sizes plus every modelled point being found make the two sets identical.
      ASSERT_EQ(std::set<Mappoint*>(map.getMappoints().begin(), map.getMappoints().end()).size(), model.size());
      for (const auto& entry : model) {
        ASSERT_TRUE(contains(map.getMappoints(), entry.first));
        const auto& list = map.getRelationOfMappoint(entry.first);
        ASSERT_EQ(std::set<Keyframe*>(list.begin(), list.end()), entry.second.observers);
      }
    };
    // Whatever is neither free nor held by the map must be in a copy that is still alive; the
    // extras stand for that.
    auto poolCounts = [&](int extraPoints, int extraKeyframes) {
      ASSERT_EQ(pool->getRemainMappointCount(), POINTS - static_cast<int>(model.size()) - extraPoints);
      ASSERT_EQ(pool->getRemainKeyframeCount(), KEYFRAMES - static_cast<int>(map.getFrames().size()) - extraKeyframes);
    };

    // Out of 100: 12 add a keyframe, 28 a point, 30 an observation, 8 withdraw one, 10 remove a
    // keyframe, 6 cull, 5 copy and 1 clears. With no points in the model, the draws for observing
    // and withdrawing fall through to removing a keyframe.
    for (int step = 0; step < 250; ++step) {
      const int op = static_cast<int>(pick(100));
      std::vector<Keyframe*> ks = keyframes();
      // An empty map is sent here whatever was drawn, so the other branches can rely on at least
      // one keyframe.
      if (op < 12 || ks.empty()) {
        // With all 16 keyframes lent the pool gives null, and the step changes nothing.
        if (Keyframe* k = pool->allocateKeyframe()) {
          SE3 pose;
          pose.setTranslation(Eigen::Vector3f(static_cast<float>(pick(7)), 0, 0));
          k->setPose(pose);
          map.addFrame(k);
        }
      } else if (op < 40) {
        Keyframe* source = ks[pick(ks.size())];
        // One point in twenty lies at z = 150, beyond the limit of 100, so that the next cull has
        // something to drop.
        if (Mappoint* p = point(map, source, Eigen::Vector3f(static_cast<float>(step), 0, chance(0.05) ? 150.0f : 1.0f))) {
          // Validity 0 separates two rules: the cull keeps such a point (0 or more), while
          // removing one of its observers deletes it (0 or less).
          if (chance(0.1)) p->validity = 0;
          observe(map, p, source);
          model[p].observers.insert(source);
        }
      } else if (op < 70 && !model.empty()) {
        auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(pick(model.size())));
        Keyframe* k = ks[pick(ks.size())];
        // The insertion reports whether the keyframe is new to the point; a repeated relate would
        // list it twice and break the expected counts.
        if (it->second.observers.insert(k).second) observe(map, it->first, k);  // no repeated relate
      } else if (op < 78 && !model.empty()) {
        auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(pick(model.size())));
        if (!it->second.observers.empty()) {
          auto o = std::next(it->second.observers.begin(),
                             static_cast<std::ptrdiff_t>(pick(it->second.observers.size())));
          Keyframe* k = *o;
          // This takes back the relation and the friend counts but not the measurement, so the
          // caller has to erase that itself. A point may end up with no observers and still stay
          // in the map.
          map.unrelate(it->first, k);
          k->getMeasurements().erase(it->first);  // as a tracker does
          it->second.observers.erase(o);
        }
      } else if (op < 88) {
        Keyframe* f = ks[pick(ks.size())];
        // The model is updated before the map, because the loop reads the validity of points that
        // `removeFrame` may hand back to the pool. Only points the keyframe observed can be
        // deleted; those it did not observe stay.
        for (auto it = model.begin(); it != model.end();) {
          Mappoint* p = it->first;
          if (it->second.observers.erase(f) != 0 && (p->validity <= 0 || it->second.observers.size() < 3)) {
            it = model.erase(it);
          } else {
            ++it;
          }
        }
        map.removeFrame(f);
      } else if (op < 94) {
        // The age is measured from the last keyframe in the list. As above, the model decides
        // first, while the points are still on loan.
        const int lastId = ks.back()->getKeyframeId();
        for (auto it = model.begin(); it != model.end();) {
          Mappoint* p = it->first;
          const bool old = lastId - p->sourceKeyframeId >= 8;
          // The stored source id outlives the source keyframe, so points whose source was removed
          // still age.
          const bool keep = p->validity >= 0 && (!old || it->second.observers.size() >= 3) &&
                            p->position.cwiseAbs().maxCoeff() <= 100.0f;
          it = keep ? std::next(it) : model.erase(it);
        }
        map.cleanUp();
      } else if (op < 99) {
        // A copy takes only points with non-negative validity whose source keyframe is still in
        // the map, and so can be smaller than the model.
        vxMap copy;
        size_t expected = 0;
        for (const auto& entry : model) {
          expected += entry.first->validity >= 0 && entry.first->sourceFrame != nullptr;
        }
        // Decides beforehand whether the pool can supply the copy, so success and failure are both
        // predicted and not just accepted.
        if (static_cast<size_t>(pool->getRemainMappointCount()) >= expected &&
            pool->getRemainKeyframeCount() >= static_cast<int>(ks.size())) {
          ASSERT_TRUE(map.copyTo(&copy));
          ASSERT_EQ(copy.getMappoints().size(), expected);
          ASSERT_EQ(copy.getFrames().size(), ks.size());
          check(copy, "copy");
          // The copy is still alive here and its points and keyframes are missing from the pool;
          // when the branch ends they return, and the check with no extras below must hold again.
          poolCounts(static_cast<int>(expected), static_cast<int>(ks.size()));
        } else {
          ASSERT_FALSE(map.copyTo(&copy));
          ASSERT_TRUE(copy.getMappoints().empty());
          ASSERT_TRUE(copy.empty());
        }
      } else {
        map.clear();
        model.clear();
      }
      check(map, "map");
      checkModel("model");
      poolCounts(0, 0);
    }
  }
  // The map of the last seed is gone by now, so everything has to be back.
  EXPECT_EQ(pool->getRemainMappointCount(), POINTS);
  EXPECT_EQ(pool->getRemainKeyframeCount(), KEYFRAMES);
}

TEST(vxMap, AttributesAndOwnedParts) {
  vxMap map;
  EXPECT_FALSE(map.isPoseConverted());
  SE3 pose;
  // Even a shift of 1e-7 must count as a conversion, so the flag can't come from a comparison with
  // a coarse tolerance.
  pose.setTranslation(Eigen::Vector3f(0, 0, 1e-7f));
  map.setConvertPose(pose);
  EXPECT_TRUE(map.isPoseConverted());
  map.setInvConvertPose(pose);
  // After both setters received z = 1e-7, the getter must give the inverse translation, -1e-7.
  EXPECT_FLOAT_EQ(map.getInvConvertPose().getTranslation().z(), -1e-7f);
  float align[16];
  for (int i = 0; i < 16; ++i) align[i] = static_cast<float>(i);
  map.setAlignMatrix(align);
  // The last of the 16 elements shows that the matrix was taken over to its end.
  EXPECT_EQ(map.getAlignMatrix()[15], 15.0f);
  // The map owns planes and matchers; a replaced matcher is deleted (the
  // leak check of the sanitizer run sees any that is not).
  map.addPlane(new Plane());
  map.setMatcher(MatcherFactory::createN(MATCH_TYPE_LINEAR));
  map.setMatcher(MatcherFactory::createN(MATCH_TYPE_SPILL));
  // Setting the matcher the map already owns must not delete it, or the map would be left with a
  // dangling pointer.
  map.setMatcher(map.getMatcher());
  map.setScale(2.0f);
  map.setName("room");
  // Clearing drops the content and the conversion pose; matcher, scale and name belong to the map
  // itself and survive.
  map.clear();
  EXPECT_TRUE(map.getPlanes().empty());
  EXPECT_FALSE(map.isPoseConverted());
  EXPECT_NE(map.getMatcher(), nullptr);
  EXPECT_EQ(map.getScale(), 2.0f);
  EXPECT_EQ(map.getName(), "room");
}

// The tracking thread inserts keyframes under the map lock while another
// thread copies the list under the same lock.
TEST(vxMapThreaded, CopiesUnderTheMapLockSeeWholeInsertions) {
  auto pool = MemoryPool::getInstance();
  pool->setSize(0, 100, 0);
  vxMap map;
  // Atomic because one thread writes it while the other polls it without the lock.
  std::atomic<bool> done{false};
  std::thread tracker([&] {
    for (int i = 0; i < 100; ++i) {
      Keyframe* kf = pool->allocateKeyframe();
      if (kf == nullptr) break;
      // Held only while the keyframe is added; borrowing from the pool happens before, so the
      // reader waits as briefly as possible.
      std::lock_guard<std::mutex> guard(map.getMapLock());
      map.addFrame(kf);
    }
    // Reached also when the pool runs out early, so the polling loop below always ends.
    done = true;
  });
  size_t seen = 0;
  while (!done) {
    std::vector<Frame*> copy;
    {
      std::lock_guard<std::mutex> guard(map.getMapLock());
      // Copied under the lock because an insertion may move the vector's storage. The checks then
      // work on the copy and leave the tracker free to go on.
      copy = map.getFrames();
    }
    // The tracker only adds, so a shorter list than last time would mean a half-finished insertion
    // was seen.
    EXPECT_GE(copy.size(), seen);
    seen = copy.size();
    for (Frame* f : copy) ASSERT_NE(f, nullptr);
  }
  // After the join no other thread touches the map, so its list can be read without the lock.
  tracker.join();
  EXPECT_EQ(map.getFrames().size(), 100u);
}

}  // namespace
}  // namespace orvexAR
