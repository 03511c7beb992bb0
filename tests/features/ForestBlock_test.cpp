/*
 * Trains a matcher on clustered features, turns its two forests into a flat list of 32-bit values
 * and feeds that list, intact or altered, back to the loaders. An intact block has to answer
 * queries like the matcher it came from. Altered blocks are refused while loading or, when the
 * fault shows only beside the feature lists, dropped at setFeatures in favour of new training.
 * Values, files and layouts go through shared helpers, with forest 1 ahead of forest 0 throughout.
 */
#include "features/match/DoubleForestIndexer.h"
#include "features/match/DoubleForestMatcher.h"
#include "features/match/ForestBlock.h"
#include "features/records/MatchPair.h"
#include "tests/support/FeatureSets.h"
#include "tests/support/ForestBlockWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvexAR {
namespace {

using test::FeatureSet;

// unique_ptr skips the deleter for a null pointer, so fclose is not called with one.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File fileOf(const std::vector<int32_t>& values) { return File(test::fileWithBytes(test::forestBlockBytes(values))); }

/// Lines printed while `run` runs.
std::string stdoutOf(const std::function<void()>& run) {
  // GoogleTest permits one stdout capture at a time, so `run` must not start another. Whatever a
  // failing EXPECT inside `run` prints ends up in the returned text as well.
  testing::internal::CaptureStdout();
  run();
  return testing::internal::GetCapturedStdout();
}

// Counts line ends, so a last line without one is not included.
int lineCount(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// Each test gets its own fixture, freshly trained from fixed seeds, and spoils copies of `block`.
// The positions in `layout` fit this block and copies of it that keep their counts.
class ForestBlock : public testing::Test {
 protected:
  void SetUp() override {
    // 4 clusters of 60: polarity 0 and 1 alternate, 120 features each.
    test::clusteredSets(5, 4, 60, 3, 15.0f, train, query);
    trained.setSeed(12);
    ASSERT_TRUE(trained.setFeatures(&train.list()));
    block = test::forestBlockValues(trained.forest(1), trained.forest(0));
    layout = test::forestBlockLayout(block);
  }

  std::vector<MatchPair> matchWith(Matcher& m) {
    std::vector<MatchPair> out(query.size());
    m.match(&out, &query.list());
    return out;
  }

  // Declared ahead of `trained` and therefore destroyed after it: the matcher is given a pointer
  // to train's list.
  FeatureSet train, query;
  DoubleForestMatcher trained;
  std::vector<int32_t> block;
  test::ForestBlockLayout layout{};
};

TEST_F(ForestBlock, RoundTripAnswersLikeTheTrainedMatcher) {
  ASSERT_GE(trained.forest(1).nodeCount(), 4);
  DoubleForestMatcher loaded;
  File f = fileOf(block);
  EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(loaded.load(f.get())); }), "");
  EXPECT_TRUE(loaded.isLoaded());
  // Although it returns false, this call has to come before the matching: a block holds trees and
  // member indices but no descriptors, and these reach the matcher with the list.
  EXPECT_FALSE(loaded.setFeatures(&train.list()));  // loaded: no training
  EXPECT_TRUE(loaded.isLoaded());
  const std::vector<MatchPair> a = matchWith(trained), b = matchWith(loaded);
  int found = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].trainIndex, b[i].trainIndex) << i;
    EXPECT_EQ(a[i].distance, b[i].distance) << i;
    // A trainIndex of 0 or more is a match. Without at least one, two matchers that find nothing
    // would count as equal.
    found += a[i].trainIndex >= 0;
  }
  EXPECT_GT(found, 0);
  EXPECT_EQ(loaded.forest(1).members, trained.forest(1).members);
  EXPECT_EQ(loaded.forest(0).leafStart, trained.forest(0).leafStart);
}

// Forest 0's leaf table takes forest 0's own leaf count.
TEST_F(ForestBlock, ForestsKeepTheirOwnLeafCounts) {
  SpillForest one, zero;  // four one-node trees, one leaf each
  // Tree t is the single node t, and both its children are leaf t, written as 0x10000 + t. Its
  // leaf ends at t + 1 and so holds the one member t.
  for (int t = 0; t < 4; ++t) {
    one.roots[t] = t;
    one.nodes.push_back({0, 10, 0, 0x10000 + t, 0x10000 + t});
    one.leafStart.push_back(t + 1);
    one.members.push_back(t);
  }
  zero = one;
  // Repeating the last end of 4 adds leaves 4, 5 and 6 without members. The forests now differ in
  // the leaf table alone, so a reader that used one count for both would show it.
  for (int extra = 0; extra < 3; ++extra) zero.leafStart.push_back(zero.leafStart.back());  // 7 leaves
  File f = fileOf(test::forestBlockValues(one, zero));
  SpillForest r1, r0;
  ASSERT_TRUE(readForestBlock(f.get(), false, r1, r0));
  EXPECT_EQ(r1.leafCount(), 4);
  EXPECT_EQ(r0.leafCount(), 7);
  EXPECT_EQ(r0.leaf(6).count, 0);
}

TEST_F(ForestBlock, MissingBlockFailsQuietlyAndTheFeaturesTrain) {
  DoubleForestMatcher m;
  File empty(test::fileWithBytes(""));
  // An empty file gives no output, whereas a malformed block prints one line.
  EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(m.load(empty.get())); }), "");
  EXPECT_FALSE(m.isLoaded());
  EXPECT_TRUE(m.setFeatures(&train.list()));
}

// Every check of the reader, one malformed block each: refused with one
// diagnostic line, after which setFeatures trains from the features.
TEST_F(ForestBlock, MalformedBlocksAreRejected) {
  const test::ForestBlockLayout& L = layout;
  const int32_t n1 = block[L.nodeCount1];
  const int32_t l1 = block[L.leafCount1];
  const size_t root1 = L.nodes1 + 5 * size_t(block[L.roots1]);  // first value of tree 0's root node
  // Each entry spoils one spot in a copy of the valid block. Indices are tried at the first value
  // out of range: nodes run from 0 to n1 - 1, so n1 itself must fail. Leaf children are 0x10000
  // plus the leaf index; 0x30000 has another high bit set. The huge counts are still positive, but
  // 1 << 28 nodes would need five times as many values, far more than the file has.
  const struct {
    const char* name;
    std::function<void(std::vector<int32_t>&)> spoil;
  } cases[] = {
      {"tree count 3", [&](auto& v) { v[0] = 3; }},
      {"tree count 5", [&](auto& v) { v[0] = 5; }},
      {"negative node count", [&](auto& v) { v[L.nodeCount1] = -1; }},
      {"node count beyond the data", [&](auto& v) { v[L.nodeCount1] = 1 << 28; }},
      {"root at the node count", [&](auto& v) { v[L.roots1 + 2] = n1; }},
      {"negative root", [&](auto& v) { v[L.roots0] = -1; }},
      {"two trees share a root", [&](auto& v) { v[L.roots1 + 1] = v[L.roots1]; }},
      {"a child names its own node", [&](auto& v) { v[root1 + 3] = v[L.roots1]; }},
      {"a child names another tree's root", [&](auto& v) { v[root1 + 4] = v[L.roots1 + 3]; }},
      {"a child at the node count", [&](auto& v) { v[root1 + 3] = n1; }},
      {"a negative child", [&](auto& v) { v[root1 + 4] = -1; }},
      {"a leaf child at the leaf count", [&](auto& v) { v[root1 + 3] = 0x10000 + l1; }},
      {"a leaf child with other high bits", [&](auto& v) { v[root1 + 3] = 0x30000; }},
      {"split byte 36", [&](auto& v) { v[root1] = 36; }},
      {"split byte -1 in a matcher block", [&](auto& v) { v[root1] = -1; }},
      {"negative leaf count", [&](auto& v) { v[L.leafCount1] = -2; }},
      {"leaf count beyond the data", [&](auto& v) { v[L.leafCount0] = 1 << 30; }},
      {"negative leaf size", [&](auto& v) { v[L.leafSizes1] = -v[L.leafSizes1]; }},
      {"leaf sizes above the total", [&](auto& v) { v[L.leafSizes1] += 1; }},
      {"leaf sizes below the total", [&](auto& v) { v[L.leafSizes0] -= 1; }},
      {"negative member", [&](auto& v) { v[L.members1 + 3] = -4; }},
      {"members cut short", [&](auto& v) { v.pop_back(); }},
      {"nodes cut short", [&](auto& v) { v.resize(L.nodes0 + 2); }},
      {"only the tree count", [&](auto& v) { v.resize(1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> v = block;
    c.spoil(v);
    DoubleForestMatcher m;
    File f = fileOf(v);
    const std::string out = stdoutOf([&] { EXPECT_FALSE(m.load(f.get())); });
    EXPECT_EQ(lineCount(out), 1) << out;
    EXPECT_EQ(out.rfind("OrvexAR-Native: ", 0), 0u) << out;
    EXPECT_FALSE(m.isLoaded());
    // A refused load leaves the matcher able to train, while after a successful one setFeatures
    // returns false.
    EXPECT_TRUE(m.setFeatures(&train.list()));  // trained instead
    EXPECT_FALSE(m.forest(1).members.empty());
  }
}

TEST_F(ForestBlock, ABlockCutAfterAnyValueIsRejected) {
  // Going by 7 through nodes of 5 values moves the cut to a different field each time instead of
  // hitting the same one.
  for (size_t keep = 1; keep < block.size(); keep += 7) {
    std::string bytes = test::forestBlockBytes(block);
    // Cuts in the middle of a value: keep = 8 leaves 30 bytes, which is seven whole values and
    // half of the eighth.
    bytes.resize(keep * 4 - 2);
    File f(test::fileWithBytes(bytes));
    DoubleForestMatcher m;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(m.load(f.get())) << keep;
    testing::internal::GetCapturedStdout();
  }
}

// Members can only be checked against the feature lists: a member beyond
// its polarity's list drops the loaded forests and trains new ones.
TEST_F(ForestBlock, MembersBeyondThePolarityListRetrain) {
  std::vector<int32_t> v = block;
  int32_t polarity1 = 0;
  // Members index the list of one polarity, not the whole training list. The fixture has 120
  // features of polarity 1, so 119 is the last valid member and 120 the first bad one.
  for (const Feature* f : train.list()) polarity1 += f->polarity == 1;
  v[layout.members1] = polarity1;  // one past forest 1's list
  DoubleForestMatcher m;
  File f = fileOf(v);
  // Loading succeeds because this matcher has no lists yet to compare the member with.
  EXPECT_TRUE(m.load(f.get()));
  EXPECT_TRUE(m.isLoaded());
  const std::string out = stdoutOf([&] { EXPECT_TRUE(m.setFeatures(&train.list())); });
  EXPECT_EQ(lineCount(out), 1) << out;
  EXPECT_FALSE(m.isLoaded());
  // With 120 features the bound may be 120 at most, which shows that the loaded member 120 is
  // gone.
  EXPECT_LT(m.forest(1).memberBound(), polarity1 + 1);
  const std::vector<MatchPair> r = matchWith(m);
  for (const MatchPair& p : r) EXPECT_LT(p.trainIndex, int(train.size()));

  // Once the lists are known, load itself refuses such a block.
  DoubleForestMatcher late;
  // The order is reversed here, with the features first and the block second.
  ASSERT_TRUE(late.setFeatures(&train.list()));
  File again = fileOf(v);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(late.load(again.get()));
  EXPECT_EQ(lineCount(testing::internal::GetCapturedStdout()), 1);
  EXPECT_FALSE(late.isLoaded());
}

// The indexer's trees may close nodes without children (split byte -1).
TEST_F(ForestBlock, IndexerBlocksMayHoldNodesWithoutChildren) {
  std::vector<int32_t> v = block;
  const size_t root1 = layout.nodes1 + 5 * size_t(block[layout.roots1]);
  // Split byte -1 goes together with both children being -1; the node's other two values stay as
  // trained.
  v[root1] = -1;
  v[root1 + 3] = v[root1 + 4] = -1;
  DoubleForestIndexer indexer;
  File f = fileOf(v);
  EXPECT_TRUE(indexer.load(f.get()));
  EXPECT_TRUE(indexer.isIndexable());
  // The -3 entries serve as markers: finding them unchanged proves that match wrote no train
  // index.
  std::vector<MatchPair> out(query.size(), MatchPair(-3, -3));
  indexer.match(&out, &query.list());  // no feature lists: nothing is found
  for (const MatchPair& p : out) EXPECT_EQ(p.trainIndex, -3);

  // The same values go to the matcher, which does not accept a closed node.
  DoubleForestMatcher matcher;
  File g = fileOf(v);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(matcher.load(g.get()));
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace orvexAR
