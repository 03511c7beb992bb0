/*
 * Checks two forest matchers by rebuilding their answers by brute force. The matcher under test
 * supplies its own trees through forest(), leafNearest walks the same four leaves and picks the
 * nearest member, and the result must equal what match() wrote, so these checks hold for whatever
 * splits a seed produces. Training has to succeed before a match can report anything, and a query
 * that finds nothing leaves its output pair alone. The recall tests at the end measure how often
 * the trees reach the true nearest neighbour at a fixed seed.
 */
#include "features/match/DoubleForestMatcher.h"
#include "features/match/RSForestMatcher.h"
#include "features/records/MatchPair.h"
#include "foundation/image/ImageKernels.h"
#include "tests/support/FeatureSets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace orvexAR {
namespace {

using test::FeatureSet;

/// Nearest member of the four leaves a query reaches, counting only members
/// met in at least minHits leaves, first met first; -1 without candidate.
int32_t leafNearest(const SpillForest& f, const std::vector<Feature*>& list, const uint8_t* q, int minHits) {
  // Members are kept in the order they are first met, because the strict comparison below gives a
  // tie to the earlier one. If members 7 and 3 are met in that order at equal distance, 7 wins;
  // sorting them would change the expected answer.
  std::vector<int32_t> order;
  std::vector<int> hits(list.size(), 0);
  int visits = 0;
  for (int t = 0; t < 4; ++t) {
    const int32_t l = f.findLeaf(t, q, visits);
    if (l < 0) continue;
    const RSLeaf leaf = f.leaf(l);
    for (int32_t k = 0; k < leaf.count; ++k) {
      // The old count is tested before the increment, so a member held by three leaves enters
      // order once and ends with hits of 3.
      if (hits[size_t(leaf.members[k])]++ == 0) order.push_back(leaf.members[k]);
    }
  }
  int32_t best = -1, bestDistance = 0;
  for (int32_t m : order) {
    if (hits[size_t(m)] < minHits) continue;
    const int32_t d = neon_compare_desc(36, q, list[size_t(m)]->descriptor);
    if (best < 0 || d < bestDistance) best = m, bestDistance = d;
  }
  return best;
}

// Position maps an index in the filtered list back to the full set. With polarities 0, 1, 1, 0 and
// polarity 1 asked for, the result has two features and position is {1, 2}, so local member 1 is
// feature 2 of the set.
std::vector<Feature*> ofPolarity(const FeatureSet& set, uint8_t polarity, std::vector<int>& position) {
  std::vector<Feature*> out;
  position.clear();
  for (size_t i = 0; i < set.size(); ++i) {
    if (set.list()[i]->polarity == polarity) {
      out.push_back(set.list()[i]);
      position.push_back(int(i));
    }
  }
  return out;
}

TEST(RSForestMatcher, TrainsFromTwentyFeatures) {
  FeatureSet train, query;
  test::clusteredSets(1, 1, 20, 1, 10.0f, train, query);
  // One cluster of 20 features minus its last gives 19, one short of the smallest set that trains.
  std::vector<Feature*> nineteen(train.list().begin(), train.list().end() - 1);
  RSForestMatcher few;
  EXPECT_FALSE(few.setFeatures(&nineteen));
  EXPECT_FALSE(few.forest().hasTrees());
  std::vector<MatchPair> out(1);
  few.match(&out, &query.list());  // untrained: no match
  EXPECT_EQ(out[0].trainIndex, -1);
  EXPECT_EQ(few.getAveSearchCount(), 0.0f);

  RSForestMatcher enough;
  EXPECT_TRUE(enough.setFeatures(&train.list()));
  EXPECT_TRUE(enough.forest().hasTrees());
  enough.match(&out, &query.list());
  EXPECT_GE(out[0].trainIndex, 0);
}

// Candidates are every member of the four leaves; polarity plays no part.
TEST(RSForestMatcher, ComparesTheUnionOfTheFourLeaves) {
  FeatureSet train, query;
  test::clusteredSets(21, 30, 40, 10, 25.0f, train, query);
  // Polarity is 0 or 1 here, so 1 - polarity swaps them. A matcher that filtered by polarity would
  // then disagree with leafNearest, which looks at descriptors only.
  for (Feature* f : query.list()) f->polarity = uint8_t(1 - f->polarity);  // opposite polarities
  RSForestMatcher m;
  m.setSeed(4);
  ASSERT_TRUE(m.setFeatures(&train.list()));
  std::vector<MatchPair> out(query.size());
  m.match(&out, &query.list());
  for (size_t i = 0; i < query.size(); ++i) {
    const int32_t expected = leafNearest(m.forest(), train.list(), query.list()[i]->descriptor, 1);
    EXPECT_EQ(out[i].trainIndex, expected) << "query " << i;
    if (expected >= 0) {
      EXPECT_EQ(out[i].queryIndex, int(i));
      EXPECT_EQ(out[i].distance,
                float(neon_compare_desc(36, query.list()[i]->descriptor, train.list()[size_t(expected)]->descriptor)));
    }
  }
  // Visits are summed over four trees, so an average above 4 shows searches going deeper than one
  // node per tree.
  EXPECT_GT(m.getAveSearchCount(), 4.0f);
  EXPECT_GT(m.getAveCompareCount(), 1.0f);
}

TEST(RSForestMatcher, FileSlotsAndQueriesWithoutDescriptor) {
  RSForestMatcher m;
  std::ostringstream stream;
  // Saving to a stream reports success but writes nothing, and loading reports success without
  // moving the file position, while the buffer form returns false. Callers cannot take true as
  // proof that data was stored.
  EXPECT_TRUE(m.save(stream));
  EXPECT_TRUE(stream.str().empty());
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("abcd", f);
  std::rewind(f);
  EXPECT_TRUE(m.load(f));
  EXPECT_EQ(std::ftell(f), 0);  // consumes nothing
  std::fclose(f);
  char buffer[4];
  int length = 0;
  EXPECT_FALSE(m.save(buffer, length));

  FeatureSet train, query;
  test::clusteredSets(2, 2, 30, 2, 10.0f, train, query);
  ASSERT_TRUE(m.setFeatures(&train.list()));
  query.list()[1]->descriptor = nullptr;
  // The slot holds values that no match would write, so slot 0 shows that it was overwritten. Slot
  // 1 exists only through the resize and therefore shows a default pair, with both indices at -1.
  std::vector<MatchPair> out(1, MatchPair(-7, -8, 3.0f));  // shorter than the queries: grown
  m.match(&out, &query.list());
  ASSERT_EQ(out.size(), query.size());
  EXPECT_EQ(out[0].queryIndex, 0);
  EXPECT_EQ(out[1].queryIndex, -1);  // left as it was
  EXPECT_EQ(out[1].trainIndex, -1);

  std::vector<Feature*> none;
  m.match(&out, &none);
  EXPECT_EQ(m.getAveSearchCount(), 0.0f);  // no queries: 0, not NaN
  EXPECT_EQ(m.getAveCompareCount(), 0.0f);
}

TEST(DoubleForestMatcher, NeedsTwentyFeaturesOfEachPolarity) {
  FeatureSet train;
  FeatureSet::Descriptor d{};
  // The comma expression changes one byte of d and then passes d, so a single array serves for all
  // the features added.
  for (int i = 0; i < 19; ++i) train.add((d[0] = uint8_t(i), d), 1);
  for (int i = 0; i < 300; ++i) train.add((d[1] = uint8_t(i), d), 0);
  DoubleForestMatcher m;
  EXPECT_FALSE(m.setFeatures(&train.list()));
  // Training is all or nothing: 300 features of polarity 0 would be plenty, yet neither forest
  // gets trees while polarity 1 has 19.
  EXPECT_FALSE(m.forest(0).hasTrees());
  EXPECT_FALSE(m.forest(1).hasTrees());
  std::vector<MatchPair> out(train.size());
  m.match(&out, &train.list());
  for (const MatchPair& p : out) EXPECT_EQ(p.trainIndex, -1);
  EXPECT_EQ(m.getAveCompareCount(), 0.0f);

  train.add((d[0] = 77, d), 1);
  DoubleForestMatcher twenty;
  EXPECT_TRUE(twenty.setFeatures(&train.list()));
  EXPECT_FALSE(twenty.isLoaded());
}

// A query meets only features of its polarity (polarity 0 forest 0, any
// other value forest 1) that two of the four leaves hold; train features of
// other polarity values belong to no forest.
TEST(DoubleForestMatcher, MatchesWithinThePolarityForestOfTheQuery) {
  FeatureSet train, query;
  test::clusteredSets(31, 40, 40, 10, 25.0f, train, query);
  // Every tenth train feature gets polarity 2: never reported.
  for (size_t i = 0; i < train.size(); i += 10) train.list()[i]->polarity = 2;
  for (size_t i = 0; i < query.size(); i += 7) {
    if (query.list()[i]->polarity == 1) query.list()[i]->polarity = 3;  // searches forest 1
  }
  query.list()[0]->descriptor = nullptr;  // left alone
  DoubleForestMatcher m;
  m.setSeed(9);
  ASSERT_TRUE(m.setFeatures(&train.list()));
  std::vector<int> position[2];
  // A forest numbers its members within its own polarity, so the lists must hold the same features
  // in the same order as the forests. Features changed to polarity 2 are in neither list, just as
  // they are in neither forest.
  const std::vector<Feature*> lists[2] = {ofPolarity(train, 0, position[0]), ofPolarity(train, 1, position[1])};
  std::vector<MatchPair> out(query.size());
  m.match(&out, &query.list());
  EXPECT_EQ(out[0].queryIndex, -1);
  int matched = 0;
  for (size_t i = 1; i < query.size(); ++i) {
    const Feature* q = query.list()[i];
    const int p = q->polarity == 0 ? 0 : 1;
    // A minimum of 2 drops members found by a single tree, so a query can reach four leaves and
    // still have no candidate.
    const int32_t expected = leafNearest(m.forest(p), lists[p], q->descriptor, 2);
    if (expected < 0) {
      EXPECT_EQ(out[i].trainIndex, -1) << "query " << i;
      continue;
    }
    ++matched;
    ASSERT_EQ(out[i].trainIndex, position[p][size_t(expected)]) << "query " << i;
    EXPECT_EQ(train.list()[size_t(out[i].trainIndex)]->polarity, p);
  }
  // Without this bound the test would also pass if nearly every query ended in the branch without
  // a candidate.
  EXPECT_GT(matched, int(query.size()) / 2);
  EXPECT_GT(m.getAveSearchCount(), 4.0f);
  EXPECT_GT(m.getAveCompareCount(), 0.0f);
}

// Recall@1 against exhaustive search (among the query's polarity for the
// double forest, among all train features for the randomised forest). The
// bounds sit a little below the values measured with the seeds fixed
// (clustered 0.980 and 0.998, photos 0.654 and 0.801).
struct RecallCase {
  const char* name;
  double doubleRecall;
  double spillRecall;
};

// The const_casts are needed because setFeatures takes a pointer to a mutable vector. A failed
// ASSERT leaves only this helper, not the test that called it.
void expectRecall(const FeatureSet& train, const FeatureSet& query, const RecallCase& c) {
  DoubleForestMatcher dbl;
  dbl.setSeed(1);
  ASSERT_TRUE(dbl.setFeatures(const_cast<std::vector<Feature*>*>(&train.list())));
  RSForestMatcher spill;
  spill.setSeed(1);
  ASSERT_TRUE(spill.setFeatures(const_cast<std::vector<Feature*>*>(&train.list())));
  std::vector<Feature*> q = query.list();
  std::vector<MatchPair> a(q.size()), b(q.size());
  dbl.match(&a, &q);
  spill.match(&b, &q);
  const double ra = test::recallAt1(a, test::nearestDistances(train, query, true));
  const double rb = test::recallAt1(b, test::nearestDistances(train, query, false));
  EXPECT_GE(ra, c.doubleRecall) << c.name;
  EXPECT_GE(rb, c.spillRecall) << c.name;
}

TEST(ForestMatchers, RecallOnClusteredDescriptors) {
  FeatureSet train, query;
  test::clusteredSets(77, 150, 8, 3, 18.0f, train, query);
  expectRecall(train, query, {"clustered", 0.95, 0.98});
}

TEST(ForestMatchers, RecallOnPhotoDescriptors) {
  const FeatureSet train = test::photoFeatures("graf1.png", 1500);
  const FeatureSet query = test::photoFeatures("graf3.png", 800);
  // The 1500 passed above does not guarantee as many features, so the size is checked before the
  // recall is judged.
  ASSERT_GT(train.size(), 1000u);
  expectRecall(train, query, {"photos", 0.62, 0.77});
}

}  // namespace
}  // namespace orvexAR
