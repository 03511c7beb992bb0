/*
 * Tests an index that holds several targets and answers a query with the number of the target
 * owning the nearest feature, not with the feature itself. Features are added target by target,
 * build() closes the set and grows one forest per polarity, and match() then fills one pair per
 * query. A target's number is its place in the sequence of addFeatures calls, which is why the
 * helpers keep lists parallel to that order. Results are checked against the members of the leaves
 * reached and against exhaustive search.
 */
#include "features/match/DoubleForestIndexer.h"
#include "features/match/IndexerFactory.h"
#include "features/records/MatchPair.h"
#include "foundation/image/ImageKernels.h"
#include "tests/support/FeatureSets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

namespace orvexAR {
namespace {

using test::FeatureSet;

TEST(IndexerFactory, NamesAndTypes) {
  EXPECT_EQ(IndexerFactory::getType("DOUBLE"), 0);
  EXPECT_EQ(IndexerFactory::getType("SPILL "), 1);
  // A name that is not recognised gives 1, the same value as the other known name, so 1 alone does
  // not prove that the name was valid.
  EXPECT_EQ(IndexerFactory::getType("DOUBL"), 1);
  EXPECT_EQ(IndexerFactory::getType(nullptr), 1);
  // The array has no terminator, and its seventh character is not zero. The name must therefore be
  // compared including its end, yet without reading beyond seven characters.
  const char unterminated[7] = {'D', 'O', 'U', 'B', 'L', 'E', 'X'};
  EXPECT_EQ(IndexerFactory::getType(unterminated), 1);
  EXPECT_EQ(IndexerFactory::createN(1), nullptr);
  // The factory hands over a new object, and the caller has to delete it. For type 1 it returns
  // null, so the result needs a check.
  std::unique_ptr<Indexer> indexer(IndexerFactory::createN(0));
  ASSERT_NE(indexer, nullptr);
  EXPECT_EQ(std::memcmp(indexer->getName(), "DOUBLE", 7), 0);
  EXPECT_FALSE(indexer->isIndexable());
  EXPECT_EQ(indexer->getTargetCount(), 0);
  std::ostringstream stream;
  EXPECT_TRUE(indexer->save(stream));
  EXPECT_TRUE(stream.str().empty());
}

/// Targets of distinct clusters, and queries near each target's clusters.
struct Targets {
  std::vector<FeatureSet> sets;
  FeatureSet all;    ///< every target's features, for the exhaustive truth
  FeatureSet query;  ///< queries, in target order
  // Runs parallel to query: entry i is the target near whose clusters query i was made. With 2
  // targets of 8 queries it holds eight 0s and then eight 1s.
  std::vector<int> queryTarget;
};

Targets makeTargets(int count, int clusters, int perCluster, int queriesPerCluster) {
  Targets t;
  t.sets.resize(size_t(count));
  for (int k = 0; k < count; ++k) {
    FeatureSet query;
    test::clusteredSets(uint32_t(100 + k), clusters, perCluster, queriesPerCluster, 14.0f, t.sets[size_t(k)], query);
    t.all.addAll(t.sets[size_t(k)]);
    t.query.addAll(query);
    t.queryTarget.insert(t.queryTarget.end(), query.size(), k);
  }
  return t;
}

/// Builds the indexer over the targets with the given seed.
void buildOver(DoubleForestIndexer& indexer, std::vector<FeatureSet>& targets, uint32_t seed) {
  // The seed has to be set before build(), which grows the trees. Changing the order of the loop
  // below would renumber the targets.
  indexer.setSeed(seed);
  for (FeatureSet& s : targets) indexer.addFeatures(s.list());
  indexer.build();
}

/// One pair per query, unmatched ones as default pairs.
std::vector<MatchPair> matchAll(Indexer& indexer, FeatureSet& query) {
  std::vector<MatchPair> out(query.size());
  indexer.match(&out, &query.list());
  return out;
}

TEST(DoubleForestIndexer, BuildsOnceOverTheTargetsAdded) {
  Targets t = makeTargets(4, 6, 20, 2);
  DoubleForestIndexer indexer;
  for (int k = 0; k < 3; ++k) indexer.addFeatures(t.sets[size_t(k)].list());
  EXPECT_FALSE(indexer.isIndexable());
  indexer.build();
  EXPECT_TRUE(indexer.isIndexable());
  // The node count is kept to show that the second build() leaves the forest as it is; the target
  // count alone would not reveal a regrown forest.
  const int32_t nodes = indexer.forest(1).nodeCount();
  indexer.addFeatures(t.sets[3].list());  // ignored once built
  indexer.build();
  EXPECT_EQ(indexer.getTargetCount(), 3);
  EXPECT_EQ(indexer.forest(1).nodeCount(), nodes);
  std::vector<MatchPair> out(t.query.size());
  indexer.match(&out, &t.query.list());
  // Queries of the fourth target are among these, so they may match one of the first three targets
  // or nothing, but never index 3.
  for (const MatchPair& p : out) EXPECT_LT(p.trainIndex, 3);
}

// Each query is near the clusters of its own target: the indexer names it.
TEST(DoubleForestIndexer, NamesTheTargetOfTheNearestCandidate) {
  Targets t = makeTargets(5, 4, 30, 3);
  DoubleForestIndexer indexer;
  buildOver(indexer, t.sets, 3);
  const std::vector<MatchPair> out = matchAll(indexer, t.query);
  int right = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].trainIndex == t.queryTarget[i]) ++right;
    if (out[i].trainIndex >= 0) {
      EXPECT_EQ(out[i].queryIndex, int(i));
    }
  }
  // Five targets with 4 clusters and 3 queries each make 60 queries, so at least 57 have to name
  // the right target.
  EXPECT_GE(right, int(out.size()) * 95 / 100);
  EXPECT_GT(std::count(t.queryTarget.begin(), t.queryTarget.end(), 1), 0);
}

// Candidates are the union of the four leaves within the query's polarity.
TEST(DoubleForestIndexer, ComparesEveryMemberOfTheLeavesReached) {
  Targets t = makeTargets(3, 10, 25, 4);
  DoubleForestIndexer indexer;
  buildOver(indexer, t.sets, 8);
  std::vector<Feature*> lists[2];
  std::vector<int> targetOf[2];
  for (size_t k = 0; k < t.sets.size(); ++k) {
    for (Feature* f : t.sets[k].list()) {
      // Polarity serves as the index, so it must be 0 or 1. The features go in by target and then
      // by position, the order in which they were added, so that a leaf member's number fits these
      // lists.
      lists[f->polarity].push_back(f);
      targetOf[f->polarity].push_back(int(k));
    }
  }
  const std::vector<MatchPair> out = matchAll(indexer, t.query);
  for (size_t i = 0; i < out.size(); ++i) {
    const Feature* q = t.query.list()[i];
    const SpillForest& f = indexer.forest(q->polarity);
    std::vector<int> hits(lists[q->polarity].size(), 0);
    int visits = 0;
    int32_t best = -1, bestDistance = 0;
    for (int tree = 0; tree < 4; ++tree) {
      const int32_t l = f.findLeaf(tree, q->descriptor, visits);
      if (l < 0) continue;
      for (int32_t k = 0; k < f.leaf(l).count; ++k) {
        const int32_t m = f.leaf(l).members[k];
        // A member seen in an earlier tree is skipped, but one leaf is enough to make it a
        // candidate; no second hit is asked for.
        if (hits[size_t(m)]++) continue;
        const int32_t d = neon_compare_desc(36, q->descriptor, lists[q->polarity][size_t(m)]->descriptor);
        if (best < 0 || d < bestDistance) {
          best = m;
          bestDistance = d;
        }
      }
    }
    ASSERT_GE(best, 0);
    // The pair mixes two levels: trainIndex names the target, while distance belongs to the single
    // nearest feature in it.
    EXPECT_EQ(out[i].trainIndex, targetOf[q->polarity][size_t(best)]) << i;
    EXPECT_EQ(out[i].distance, float(bestDistance)) << i;
  }
}

// Forests of fewer than 9 features get no tree; identical descriptors close
// every root without children: neither finds anything, and the output
// slots stay as the caller set them.
TEST(DoubleForestIndexer, SmallAndUnsplittableForestsFindNothing) {
  FeatureSet small, same;
  FeatureSet::Descriptor d{};
  // Eight features with alternating polarity leave four in each forest, well below the nine a tree
  // needs.
  for (int i = 0; i < 8; ++i) small.add((d[0] = uint8_t(10 * i), d), uint8_t(i % 2));
  for (int i = 0; i < 30; ++i) same.add(FeatureSet::Descriptor{{4, 4, 4}}, 1);
  for (FeatureSet* s : {&small, &same}) {
    DoubleForestIndexer indexer;
    indexer.addFeatures(s->list());
    indexer.build();
    // Being indexable means only that build() has run. It does not promise a tree, so a match may
    // still find nothing.
    EXPECT_TRUE(indexer.isIndexable());
    std::vector<MatchPair> out(s->size(), MatchPair(-5, -6, 1.5f));
    indexer.match(&out, &s->list());
    for (const MatchPair& p : out) {
      EXPECT_EQ(p.queryIndex, -5);
      EXPECT_EQ(p.trainIndex, -6);
    }
  }
  FeatureSet nineOfOne, unused;
  test::clusteredSets(6, 17, 1, 0, 1.0f, nineOfOne, unused);
  // The 17 features split into 9 of polarity 1 and 8 of polarity 0, exactly on both sides of the
  // limit.
  for (size_t i = 0; i < nineOfOne.size(); ++i) nineOfOne.list()[i]->polarity = i < 9 ? 1 : 0;
  DoubleForestIndexer nine;
  nine.addFeatures(nineOfOne.list());
  nine.build();
  EXPECT_TRUE(nine.forest(1).hasTrees());
  EXPECT_FALSE(nine.forest(0).hasTrees());  // 8 of polarity 0
  std::vector<MatchPair> out(nineOfOne.size());
  nine.match(&out, &nineOfOne.list());
  // The 0 is the number of the only target, so it would be the same for any feature found. The
  // distance of 0 below is what points to the query's own descriptor.
  EXPECT_EQ(out[0].trainIndex, 0);  // a polarity-1 feature finds itself
  EXPECT_EQ(out[0].distance, 0.0f);
  EXPECT_EQ(out[9].trainIndex, -1);  // polarity 0: no tree
}

TEST(DoubleForestIndexer, ThreadEntryAndQueriesWithoutDescriptor) {
  Targets t = makeTargets(2, 4, 20, 2);
  DoubleForestIndexer indexer;
  buildOver(indexer, t.sets, 2);
  t.query.list()[0]->descriptor = nullptr;
  std::vector<MatchPair> out(1);  // grown to the query count
  // The job only points at the indexer, the pairs and the queries, so they must outlive the call.
  // The static form takes one pointer and returns null, also when the job itself is null.
  Indexer::Job job{&indexer, &out, &t.query.list()};
  EXPECT_EQ(Indexer::match(&job), nullptr);
  ASSERT_EQ(out.size(), t.query.size());
  EXPECT_EQ(out[0].trainIndex, -1);
  EXPECT_GE(out[1].trainIndex, 0);
  EXPECT_EQ(Indexer::match(nullptr), nullptr);
}

// Recall@1 against exhaustive search among all targets' features of the
// query's polarity; bounds a little below the values measured with the
// seed fixed.
TEST(DoubleForestIndexer, RecallAgainstExhaustiveSearch) {
  {
    Targets t = makeTargets(6, 25, 8, 3);
    DoubleForestIndexer indexer;
    buildOver(indexer, t.sets, 1);
    const double r = test::recallAt1(matchAll(indexer, t.query), test::nearestDistances(t.all, t.query, true));
    EXPECT_GE(r, 0.98);  // measured 1.000
  }
  {
    std::vector<FeatureSet> targets(2);
    targets[0] = test::photoFeatures("graf1.png", 1000);
    targets[1] = test::photoFeatures("box.png", 1000);
    // The truth is searched over the features of both photos together, as the index may answer
    // with either target.
    FeatureSet all;
    for (const FeatureSet& s : targets) all.addAll(s);
    FeatureSet query = test::photoFeatures("graf3.png", 400);
    query.addAll(test::photoFeatures("box_in_scene.png", 400));
    DoubleForestIndexer indexer;
    buildOver(indexer, targets, 1);
    const double r = test::recallAt1(matchAll(indexer, query), test::nearestDistances(all, query, true));
    EXPECT_GE(r, 0.76);  // measured 0.795
  }
}

}  // namespace
}  // namespace orvexAR
