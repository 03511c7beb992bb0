/*
 * Checks how a map keeps its features, points and identity, using its public interface alone. The
 * smaller cases build their points and features inline, while the clear and copy cases start from
 * the fixture's hand-built map. Points are allocated with new and handed over without a delete
 * here, because the map owns them from then on, even after they leave its list.
 */
#include <gtest/gtest.h>

#include "features/match/Matcher.h"
#include "tests/imagetarget/MapFixture.h"

namespace orvexAR {
namespace {

TEST(Map, NewMapIsEmptyAndNotLocalizable) {
  Map map;
  EXPECT_EQ(map.getUuid(), "__null");
  EXPECT_EQ(map.getName(), "__null");
  EXPECT_EQ(map.getScale(), 1.0f);
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(map.isLocalizable());
  EXPECT_EQ(map.getMatcher(), nullptr);
}

TEST(Map, FeatureBlockCapacity) {
  std::vector<uint8_t> descriptor(36, 9);
  std::vector<Feature> features(10);
  std::vector<Feature*> list;
  for (Feature& f : features) {
    f.descriptor = descriptor.data();
    list.push_back(&f);
  }
  Map map;
  map.resetFeatures(8);
  map.addFeatures(std::vector<Feature*>(list.begin(), list.begin() + 3));
  ASSERT_EQ(map.getFeatures().size(), 3u);
  map.addFeatures(list);  // 3 + 10 > 8: unchanged
  EXPECT_EQ(map.getFeatures().size(), 3u);
  // 3 + 5 = 8 fills the block exactly, so the limit itself is allowed. A full block is still not
  // localizable until doneAddFeatures() closes it.
  map.addFeatures(std::vector<Feature*>(list.begin(), list.begin() + 5));
  ASSERT_EQ(map.getFeatures().size(), 8u);
  EXPECT_FALSE(map.isLocalizable());
  map.doneAddFeatures();
  EXPECT_TRUE(map.isLocalizable());
  // Copies live in the map's own block with their own descriptor bytes.
  EXPECT_NE(map.getFeatures()[7]->descriptor, descriptor.data());
  // Index 35 is the last byte of a 36-byte descriptor, so a copy cut short would show here.
  EXPECT_EQ(map.getFeatures()[7]->descriptor[35], 9);
  // The second accepted batch starts at index 3, so entry 7 is the copy of features[4].
  EXPECT_NE(map.getFeatures()[7], &features[4]);
}

TEST(Map, EvaluateAndCleanupPoints) {
  Map map;
  struct Case {
    bool searched, found, inlier;
    int expected;
  };
  // With evaluateMappoints(4, 10) an inlier gains 4, a searched point that was not found loses 10,
  // and one found but not an inlier loses half of that, 5. A point that was not searched keeps its
  // 30.
  const Case cases[] = {{true, false, false, 30 - 10}, {true, true, true, 30 + 4}, {false, false, false, 30},
                        {true, true, false, 30 - 5}};
  for (const Case& c : cases) {
    Mappoint* p = new Mappoint(0, 0, 0, 0, 1);
    p->searched = c.searched;
    p->found = c.found;
    p->inlier = c.inlier;
    map.addMappoint(p);
  }
  map.evaluateMappoints(4, 10);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(map.getMappoints()[i]->validity, cases[i].expected) << i;

  Mappoint* dropped = map.getMappoints()[1];
  // Zero is already low enough for cleanupMappoints() to take the point out; the other three stay
  // at 20, 30 and 25.
  dropped->validity = 0;
  map.cleanupMappoints();
  EXPECT_EQ(map.getMappoints().size(), 3u);
  EXPECT_EQ(dropped->pointLevel, 0);  // still owned by the map, freed with it
}

TEST(Map, FindMappointUsesExactUnitPlanePosition) {
  Map map;
  map.addMappoint(new Mappoint(0.25f, -0.125f, 0, 0, 1));
  EXPECT_NE(map.findMappoint(0.25f, -0.125f), nullptr);
  // Floats near 0.25 are about 3e-8 apart, so adding 1e-7 does give a different value, and a
  // lookup with a tolerance would wrongly match it.
  EXPECT_EQ(map.findMappoint(0.25f + 1e-7f, -0.125f), nullptr);
}

TEST(Map, ClearKeepsMatcherAndIdentity) {
  auto map = test::makeFixtureMap(20, MATCH_TYPE_LINEAR);
  map->setUuid(test::kFixtureUuid);
  map->clear();
  EXPECT_NE(map->getMatcher(), nullptr);
  EXPECT_TRUE(map->empty());
  EXPECT_TRUE(map->getFeatures().empty());
  EXPECT_TRUE(map->getMappoints().empty());
  EXPECT_FALSE(map->isLocalizable());
  EXPECT_EQ(map->getUuid(), test::kFixtureUuid);
}

TEST(Map, CopyToRelinksPointsAndZeroFillsUnmatchedDescriptors) {
  auto map = test::makeFixtureMap(20, MATCH_TYPE_DOUBLE);
  // Feature 0's point leaves the list: its copy has no point and zero bytes.
  std::vector<Mappoint*> points(map->getMappoints().begin() + 1, map->getMappoints().end());
  map->setMappoints(points);
  Map copy;
  map->copyTo(&copy);
  ASSERT_EQ(copy.getFrames().size(), 1u);
  ASSERT_EQ(copy.getMappoints().size(), 19u);
  ASSERT_EQ(copy.getFeatures().size(), 20u);
  EXPECT_EQ(copy.getKeyframePoses().size(), 1u);
  EXPECT_STREQ(copy.getMatcher()->getName(), "SPILL ");
  EXPECT_EQ(copy.getMappoints()[0]->sourceFrame, copy.getFrame(0));
  EXPECT_EQ(copy.getFeatures()[0]->mappoint, nullptr);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(copy.getFeatures()[0]->descriptor[i], 0);
  // Dropping point 0 moved the rest down by one, so feature 5 now belongs to point 4 of the copy.
  EXPECT_EQ(copy.getFeatures()[5]->mappoint, copy.getMappoints()[4]);
  EXPECT_EQ(std::memcmp(copy.getFeatures()[5]->descriptor, map->getFeatures()[5]->descriptor, 36), 0);
  EXPECT_TRUE(copy.isLocalizable());
  // The copy writes: the keyframe mapper saves its copy.
  EXPECT_FALSE(test::fileBytes(copy).empty());
}

}  // namespace
}  // namespace orvexAR
