#include "features/match/SpillTree.h"
#include "tests/support/FeatureSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace orvexAR {
namespace {

using test::FeatureSet;
using Shape = SpillTreeShape;

std::vector<const uint8_t*> descriptorsOf(const FeatureSet& set) {
  std::vector<const uint8_t*> d;
  for (const Feature* f : set.list()) d.push_back(f->descriptor);
  return d;
}

SpillTreeRules matcherRules(bool median) {
  SpillTreeRules r;
  r.meanAtExtremes = !median;
  return r;
}

SpillTreeRules indexerRules() {
  SpillTreeRules r;
  r.dropUnsplittable = true;
  return r;
}

/// What a walk of the built trees found.
struct TreeReport {
  /// Members reached per tree (with multiplicity over leaves).
  std::vector<std::multiset<int32_t>> members;
  int largestLeaf = 0;
  int passThroughNodes = 0;
  int deadNodes = 0;
};

// Checks the structure of every tree: nodes reached once, children set and
// inside the tables, every leaf referenced by one node only, and every
// leaf member on the side of each ancestor's test that building sent it to.
TreeReport checkForest(const SpillForest& f, const std::vector<const uint8_t*>& desc) {
  TreeReport report;
  EXPECT_TRUE(f.hasTrees());
  EXPECT_LT(f.nodeCount(), Shape::INDEX_LIMIT);
  EXPECT_LE(f.leafCount(), Shape::INDEX_LIMIT);
  EXPECT_EQ(f.leafStart.back(), int32_t(f.members.size()));
  std::vector<int> nodeSeen(size_t(f.nodeCount()), 0);
  std::vector<int> leafOwner(size_t(f.leafCount()), -1);
  struct Bound {
    int byte;
    int32_t value;
    bool left;
  };
  for (int t = 0; t < Shape::TREE_COUNT; ++t) {
    std::multiset<int32_t> reached;
    std::vector<std::pair<int32_t, std::vector<Bound>>> stack{{f.roots[t], {}}};
    while (!stack.empty()) {
      auto [p, bounds] = stack.back();
      stack.pop_back();
      if (!(p >= 0 && p < f.nodeCount())) {
        ADD_FAILURE() << "node index " << p;
        continue;
      }
      EXPECT_EQ(nodeSeen[size_t(p)]++, 0) << "node " << p << " reached twice";
      const RSNode& n = f.nodes[size_t(p)];
      if (n.splitByte == -1) {
        ++report.deadNodes;
        continue;
      }
      EXPECT_GE(n.splitByte, 0);
      EXPECT_LT(n.splitByte, 36);
      if (n.left == n.right) ++report.passThroughNodes;
      for (int side = 0; side < 2; ++side) {
        const int32_t c = side == 0 ? n.left : n.right;
        std::vector<Bound> b = bounds;
        if (n.left != n.right) {
          b.push_back({n.splitByte, side == 0 ? n.threshold + n.margin : n.threshold - n.margin, side == 0});
        }
        if (c & Shape::LEAF_FLAG) {
          const int32_t l = c & Shape::LEAF_INDEX_MASK;
          if ((c & ~(Shape::LEAF_FLAG | Shape::LEAF_INDEX_MASK)) != 0 || l >= f.leafCount()) {
            ADD_FAILURE() << "child value " << c;
            continue;
          }
          if (side == 1 && n.left == n.right) continue;  // the same leaf on both sides
          EXPECT_EQ(leafOwner[size_t(l)], -1) << "leaf " << l << " has two parents";
          leafOwner[size_t(l)] = p;
          const RSLeaf leaf = f.leaf(l);
          report.largestLeaf = std::max(report.largestLeaf, int(leaf.count));
          for (int32_t k = 0; k < leaf.count; ++k) {
            const int32_t m = leaf.members[k];
            reached.insert(m);
            for (const Bound& bound : b) {
              const int32_t v = desc[size_t(m)][bound.byte];
              if (bound.left) {
                EXPECT_LT(v, bound.value) << "member " << m;
              } else {
                EXPECT_GE(v, bound.value) << "member " << m;
              }
            }
          }
        } else {
          stack.emplace_back(c, std::move(b));
        }
      }
    }
    report.members.push_back(std::move(reached));
  }
  for (int32_t l = 0; l < f.leafCount(); ++l) EXPECT_NE(leafOwner[size_t(l)], -1) << "leaf " << l << " unused";
  return report;
}

void expectEveryMemberInEveryTree(const TreeReport& r, size_t n) {
  for (const auto& members : r.members) {
    for (size_t m = 0; m < n; ++m) ASSERT_GT(members.count(int32_t(m)), 0u) << "member " << m;
  }
}

FeatureSet clustered(int clusters, int perCluster, uint32_t seed = 7) {
  FeatureSet train, query;
  test::clusteredSets(seed, clusters, perCluster, 0, 12.0f, train, query);
  return train;
}

TEST(SpillTree, BuiltTreesKeepTheirInvariants) {
  const FeatureSet set = clustered(40, 50);
  const auto desc = descriptorsOf(set);
  const struct {
    const char* name;
    SpillTreeRules rules;
  } cases[] = {{"median", matcherRules(true)}, {"mean at 0 and 255", matcherRules(false)}, {"indexer", indexerRules()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 engine(11);
    SpillForest f;
    f.build(desc, c.rules, engine);
    const TreeReport r = checkForest(f, desc);
    EXPECT_LT(r.largestLeaf, Shape::MAX_LEAF_SIZE);
    EXPECT_EQ(r.passThroughNodes, 0);
    EXPECT_GT(f.nodeCount(), 4 * 8);  // 2000 members need several levels
    // With the median threshold the margin is never negative: nothing is dropped.
    if (!c.rules.meanAtExtremes && !c.rules.dropUnsplittable) expectEveryMemberInEveryTree(r, desc.size());
  }
}

TEST(SpillTree, SameSeedSameTreesOtherSeedOtherTrees) {
  const FeatureSet set = clustered(20, 30);
  const auto desc = descriptorsOf(set);
  auto build = [&](uint32_t seed) {
    std::mt19937 engine(seed);
    SpillForest f;
    f.build(desc, matcherRules(false), engine);
    return f;
  };
  const SpillForest a = build(3), b = build(3), c = build(4);
  EXPECT_EQ(a.members, b.members);
  EXPECT_EQ(a.leafStart, b.leafStart);
  EXPECT_NE(a.members, c.members);
}

// Lists that no byte divides: identical descriptors, and over half the
// members holding the only varying byte's smallest value (the median split
// then sends every member right). The matchers' trees keep such a list in
// one leaf instead of splitting it without end; the indexer closes the
// node without children.
TEST(SpillTree, UndividableListsEndTheBuild) {
  FeatureSet identical, lowMajority;
  for (int i = 0; i < 300; ++i) identical.add(FeatureSet::Descriptor{{9, 200, 3}}, 1);
  for (int i = 0; i < 100; ++i) {
    FeatureSet::Descriptor d{};
    d[2] = uint8_t(i < 60 ? 0 : i - 59);
    lowMajority.add(d, 1);
  }
  for (const FeatureSet* set : {&identical, &lowMajority}) {
    const auto desc = descriptorsOf(*set);
    std::mt19937 engine(1);
    SpillForest f;
    f.build(desc, matcherRules(true), engine);
    const TreeReport r = checkForest(f, desc);
    EXPECT_EQ(f.nodeCount(), 4);
    EXPECT_EQ(r.passThroughNodes, 4);
    EXPECT_EQ(r.largestLeaf, int(desc.size()));
    expectEveryMemberInEveryTree(r, desc.size());
    int visits = 0;
    EXPECT_GE(f.findLeaf(0, desc[0], visits), 0);
    EXPECT_EQ(visits, 1);
  }
  const auto desc = descriptorsOf(identical);
  std::mt19937 engine(1);
  SpillForest indexer;
  indexer.build(desc, indexerRules(), engine);
  EXPECT_EQ(checkForest(indexer, desc).deadNodes, 4);
  EXPECT_EQ(indexer.leafCount(), 0);
  int visits = 0;
  for (int t = 0; t < 4; ++t) EXPECT_EQ(indexer.findLeaf(t, desc[0], visits), -1);
}

// Only byte 5 varies: 79 members hold 10 there, 80 hold 20. Whatever byte
// is drawn, the split uses byte 5 (the others have spread 0); the 79 become
// a leaf, the 80 are split again and, being identical, stay one leaf.
TEST(SpillTree, ZeroSpreadBytesAreNeverChosen) {
  FeatureSet set;
  for (int i = 0; i < 159; ++i) {
    FeatureSet::Descriptor d{};
    d.fill(50);
    d[5] = i < 79 ? 10 : 20;
    set.add(d, 0);
  }
  const auto desc = descriptorsOf(set);
  for (uint32_t seed = 0; seed < 10; ++seed) {
    std::mt19937 engine(seed);
    SpillForest f;
    f.build(desc, matcherRules(true), engine);
    const TreeReport r = checkForest(f, desc);
    expectEveryMemberInEveryTree(r, desc.size());
    for (int t = 0; t < 4; ++t) {
      const RSNode& root = f.nodes[size_t(f.roots[t])];
      EXPECT_EQ(root.splitByte, 5);
      EXPECT_EQ(root.threshold, 20);
      EXPECT_EQ(root.margin, 0);
      ASSERT_TRUE(root.left & Shape::LEAF_FLAG);
      EXPECT_EQ(f.leaf(root.left & Shape::LEAF_INDEX_MASK).count, 79);
      ASSERT_FALSE(root.right & Shape::LEAF_FLAG);  // 80 members: a node again
      const RSNode& child = f.nodes[size_t(root.right)];
      EXPECT_EQ(child.left, child.right);
      EXPECT_EQ(f.leaf(child.left & Shape::LEAF_INDEX_MASK).count, 80);
    }
  }
}

// A median byte value of 255 makes the threshold the byte's mean, except
// under the randomised forest's always-median rule.
TEST(SpillTree, MedianAt255UsesTheMeanUnlessAlwaysMedian) {
  FeatureSet set;
  for (int i = 0; i < 100; ++i) {
    FeatureSet::Descriptor d{};
    d[3] = i < 40 ? 100 : 255;
    set.add(d, 1);
  }
  const auto desc = descriptorsOf(set);
  std::mt19937 engine(5);
  SpillForest mean, median;
  mean.build(desc, matcherRules(false), engine);
  median.build(desc, matcherRules(true), engine);
  const RSNode& a = mean.nodes[size_t(mean.roots[0])];
  EXPECT_EQ(a.threshold, 193);  // int(0.4 x 100 + 0.6 x 255 + 0.5)
  EXPECT_EQ(a.margin, 193 - 255);
  const RSNode& b = median.nodes[size_t(median.roots[0])];
  EXPECT_EQ(b.threshold, 255);
  EXPECT_EQ(b.margin, 0);
  checkForest(mean, desc);
  expectEveryMemberInEveryTree(checkForest(median, desc), desc.size());
}

// Nodes still queued when the node budget stops the build become leaves
// holding their members; no node is left without children.
TEST(SpillTree, NodesQueuedAtTheStopBecomeLeaves) {
  const FeatureSet set = clustered(30, 40);
  const auto desc = descriptorsOf(set);
  SpillTreeRules rules = matcherRules(true);
  rules.stopNodeIndex = 2;
  std::mt19937 engine(2);
  SpillForest f;
  f.build(desc, rules, engine);
  const TreeReport r = checkForest(f, desc);
  expectEveryMemberInEveryTree(r, desc.size());
  for (const RSNode& n : f.nodes) {
    EXPECT_NE(n.left, -1);
    EXPECT_NE(n.right, -1);
  }
  for (int t = 1; t < 4; ++t) {  // roots beyond the budget are single leaves of every member
    const RSNode& root = f.nodes[size_t(f.roots[t])];
    EXPECT_EQ(root.left, root.right);
    EXPECT_EQ(f.leaf(root.left & Shape::LEAF_INDEX_MASK).count, int32_t(desc.size()));
  }
}

// Node and leaf indices stay below the limit; lists that would be split
// past it become leaves, so every member still has a leaf.
TEST(SpillTree, IndicesStayBelowTheLimit) {
  const FeatureSet set = clustered(60, 50);
  const auto desc = descriptorsOf(set);
  for (const int32_t limit : {4, 5, 9, 40, 41}) {
    SCOPED_TRACE(limit);
    SpillTreeRules rules = matcherRules(true);
    rules.indexLimit = limit;
    std::mt19937 engine(8);
    SpillForest f;
    f.build(desc, rules, engine);
    EXPECT_LE(f.nodeCount(), limit);
    EXPECT_LE(f.leafCount(), limit);
    expectEveryMemberInEveryTree(checkForest(f, desc), desc.size());
  }
}

TEST(SpillTree, NullDescriptorsAndEmptyListsBuildNothing) {
  std::mt19937 engine(1);
  SpillForest f;
  f.build({}, matcherRules(false), engine);
  EXPECT_FALSE(f.hasTrees());
  f.build({nullptr, nullptr}, matcherRules(false), engine);
  EXPECT_FALSE(f.hasTrees());
  EXPECT_EQ(f.nodeCount(), 0);

  FeatureSet set = clustered(4, 30);
  auto desc = descriptorsOf(set);
  desc[7] = nullptr;
  f.build(desc, matcherRules(true), engine);
  const TreeReport r = checkForest(f, desc);
  for (const auto& members : r.members) EXPECT_EQ(members.count(7), 0u);
}

}  // namespace
}  // namespace orvexAR
