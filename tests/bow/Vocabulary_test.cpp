// The vocabulary tree: closed forms of the built-in tree, distances, the
// k-means build and the bag of words.

#include "Tracker/BoW/Vocabulary.h"
#include "tests/bow/BoWFixtures.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <set>

namespace reloctoolkit {
namespace {

using test::flipBits;
using test::randomDescriptor;
using test::randomDescriptors;

// The count is the sum of k^i from level 0 to the last: 1 + 8 + 64 + 512 + 4096 + 32768 = 37449
// for k 8 and 5 levels, and 1 + 4 + 16 + 64 = 85 for k 4 and 3. Zero or negative levels leave the
// root alone.
TEST(VocabularyShape, NodeCountClosedForm) {
  EXPECT_EQ(Vocabulary(8, 5).estimateNodeCount(), 37449);
  EXPECT_EQ(Vocabulary(4, 3).estimateNodeCount(), 85);
  EXPECT_EQ(Vocabulary(8, 0).estimateNodeCount(), 1);
  EXPECT_EQ(Vocabulary(8, -2).estimateNodeCount(), 1);
}

TEST(VocabularyShape, DefaultTreeIsCompleteAndNumberedBreadthFirst) {
  Vocabulary v;
  ASSERT_TRUE(v.loadDefaultVocabulary());
  EXPECT_TRUE(v.isLoaded());
  EXPECT_TRUE(v.isBinaryFeature());
  EXPECT_EQ(v.getWordSize(), 32768);
  ASSERT_EQ(v.nodes().size(), 37449u);
  // The built-in tree's root is its own parent, whereas a tree from build has -1 there. Code that
  // climbs to the root has to handle both.
  EXPECT_EQ(v.nodes()[0].parent, 0);
  for (size_t i = 1; i < v.nodes().size(); ++i) ASSERT_EQ(v.nodes()[i].parent, static_cast<int>((i - 1) / 8)) << i;
  for (const Node& n : v.nodes()) ASSERT_EQ(n.centre.size(), 32u);
  // The leaves follow the 1 + 8 + 64 + 512 + 4096 = 4681 inner nodes, so word w is node 4681 + w.
  EXPECT_EQ(v.words().front(), 4681);
  EXPECT_EQ(v.words().back(), 37448);

  std::vector<int> near;
  // One level up from word 0 is node 585, whose eight leaves are words 0 to 7.
  v.getNearestWords(near, 0, 1);
  EXPECT_EQ(near, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The function appends and does not clear, so the 99 stays. Zero levels add just the word
  // itself.
  near = {99};
  v.getNearestWords(near, 13, 0);
  EXPECT_EQ(near, (std::vector<int>{99, 13}));

  testing::internal::CaptureStdout();
  v.printPath(0);
  // Each step is (i - 1) / 8: 4680 / 8 = 585, 584 / 8 = 73, 72 / 8 = 9, 8 / 8 = 1, then 0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "4681 -> 585 -> 73 -> 9 -> 1 -> 0\n");
}

TEST(VocabularyShape, DefaultTreeSeparatesRandomDescriptors) {
  // A trained tree spreads unrelated descriptors over many words.
  Vocabulary v;
  ASSERT_TRUE(v.loadDefaultVocabulary());
  std::mt19937 rng(5);
  BoW bag;
  ASSERT_TRUE(v.generateBoW(bag, randomDescriptors(rng, 500)));
  EXPECT_GT(bag.words.size(), 300u);
}

TEST(VocabularyDistance, HammingEqualsOpenCVAndIgnoresPartialWords) {
  std::mt19937 rng(1);
  for (int i = 0; i < 200; ++i) {
    const Descriptor a = randomDescriptor(rng), b = randomDescriptor(rng);
    // The matrix wraps the vector's bytes without copying and its constructor takes a non-const
    // pointer, hence the cast; the norm only reads them.
    const cv::Mat ma(1, 32, CV_8U, const_cast<unsigned char*>(a.data()));
    const cv::Mat mb(1, 32, CV_8U, const_cast<unsigned char*>(b.data()));
    ASSERT_EQ(Vocabulary::calculateHammingDistance(a, b), static_cast<int>(cv::norm(ma, mb, cv::NORM_HAMMING)));
  }
  // Twelve bytes hold one whole 64-bit word and a tail of four. Only the eight bits set in byte 7
  // count.
  Descriptor a(12, 0), b(12, 0);
  b[7] = 0xFF;   // inside the first 64-bit word
  b[10] = 0xFF;  // beyond the last whole word: ignored
  EXPECT_EQ(Vocabulary::calculateHammingDistance(a, b), 8);
  // The value is the squared distance, with no root taken: 3 * 3 + 100 * 100 + 0.
  EXPECT_EQ(Vocabulary::calculateNormL2(Descriptor{1, 200, 3}, Descriptor{4, 100, 3}), 9 + 10000);
}

// With k 8 and one level, eight descriptors are refused and nine are enough. A refused build
// leaves the vocabulary unloaded.
TEST(VocabularyBuild, RefusesTooFewDescriptorsOrZeroSizes) {
  std::mt19937 rng(2);
  const DescriptorList eight = randomDescriptors(rng, 8);
  Vocabulary v(8, 1);
  EXPECT_FALSE(v.build(eight));
  EXPECT_FALSE(v.isLoaded());
  DescriptorList nine = eight;
  nine.push_back(randomDescriptor(rng));
  EXPECT_FALSE(Vocabulary(0, 1).build(nine));
  EXPECT_FALSE(Vocabulary(8, 0).build(nine));
  DescriptorList mixed = nine;
  // Nine descriptors would be plenty for k 2, so the refusal here comes from the one that is 16
  // bytes long instead of 32.
  mixed[3].resize(16);
  EXPECT_FALSE(Vocabulary(2, 1).build(mixed));

  ASSERT_TRUE(v.build(nine));
  EXPECT_EQ(v.nodes().size(), 9u);
  EXPECT_EQ(v.getWordSize(), 8);
  EXPECT_EQ(v.nodes()[0].parent, -1);
}

// Once a prototype has been picked as a centre, its other copies lie at distance 0 and carry no
// weight in the seeding. The eight centres must therefore be the eight prototypes whatever the
// seed; sets are compared because their order may differ.
TEST(VocabularyBuild, CopiesOfPrototypesGiveExactlyThePrototypes) {
  std::mt19937 rng(3);
  const DescriptorList prototypes = randomDescriptors(rng, 8);
  DescriptorList training;
  for (int copy = 0; copy < 100; ++copy) training.insert(training.end(), prototypes.begin(), prototypes.end());
  const std::set<Descriptor> expected(prototypes.begin(), prototypes.end());
  for (uint32_t seed : {1u, 2u, 7u, 1234u, 99999u}) {
    Vocabulary v(8, 1);
    v.setSeed(seed);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(v.build(training));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(v.nodes().size(), 9u);
    std::set<Descriptor> centres;
    for (size_t i = 1; i < 9; ++i) centres.insert(v.nodes()[i].centre);
    EXPECT_EQ(centres, expected) << "seed " << seed;
  }
}

// Checks the result without knowing the centres in advance: assigning the training data to the
// finished centres and taking the majority of each group must give back the same centres. Stopping
// before the clusters settle, or a different tie rule, would fail here.
TEST(VocabularyBuild, NoisyClustersEndAtAKMeansFixedPoint) {
  std::mt19937 rng(4);
  const DescriptorList prototypes = randomDescriptors(rng, 8);
  DescriptorList training;
  for (int copy = 0; copy < 100; ++copy)
    for (const auto& p : prototypes) training.push_back(flipBits(p, 0.05, rng));
  Vocabulary v(8, 1);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(v.build(training));
  testing::internal::GetCapturedStdout();
  const std::vector<int32_t>& children = v.nodes()[0].children;
  ASSERT_EQ(children.size(), 8u);

  // Members: each descriptor at its nearest centre (ties to the earlier).
  std::vector<std::vector<size_t>> members(8);
  for (size_t i = 0; i < training.size(); ++i) {
    int best = 0, bestDistance = INT32_MAX;
    for (int c = 0; c < 8; ++c) {
      const int d = Vocabulary::calculateHammingDistance(training[i], v.nodes()[children[c]].centre);
      // The strict comparison keeps the earlier centre on equal distance.
      if (d < bestDistance) bestDistance = d, best = c;
    }
    members[best].push_back(i);
  }
  // Centre = bitwise majority of its members, ties 1.
  for (int c = 0; c < 8; ++c) {
    ASSERT_FALSE(members[c].empty());
    const Descriptor& centre = v.nodes()[children[c]].centre;
    for (int bit = 0; bit < 256; ++bit) {
      size_t ones = 0;
      // Bits are numbered from the highest of each byte: bit 10 is in byte 1, shifted right by 5.
      for (size_t m : members[c]) ones += (training[m][bit / 8] >> (7 - bit % 8)) & 1;
      // Doubling avoids a fraction: 50 ones among 100 members give 100 >= 100, so a tie sets the
      // bit.
      const bool expected = 2 * ones >= members[c].size();
      ASSERT_EQ(((centre[bit / 8] >> (7 - bit % 8)) & 1) != 0, expected) << "cluster " << c << " bit " << bit;
    }
  }
}

TEST(VocabularyBuild, SeedingEndsWhenOneDescriptorCarriesAllWeight) {
  // Two copies of a and one b at distance 1: after seeding a, the weights
  // sum to 1 and b is the only descriptor that may follow.
  Descriptor a(32, 0), b(32, 0);
  b[0] = 1;
  // Several seeds are tried because the first centre is drawn at random. Starting from b leaves
  // weight on the two copies of a, so both orders end with the centres a and b.
  for (uint32_t seed = 0; seed < 12; ++seed) {
    Vocabulary v(2, 1);
    v.setSeed(seed);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(v.build({a, a, b}));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(v.nodes().size(), 3u);
    const std::set<Descriptor> centres{v.nodes()[1].centre, v.nodes()[2].centre};
    EXPECT_EQ(centres, (std::set<Descriptor>{a, b}));
  }
}

// Four copies of one descriptor cannot be split in two, so the root stays a leaf and is itself the
// only word, although k 2 with three levels allows 15 nodes.
TEST(VocabularyBuild, FewerDistinctDescriptorsThanKLeaveALeaf) {
  Descriptor a(32, 7);
  Vocabulary v(2, 3);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(v.build({a, a, a, a}));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(v.nodes().size(), 1u);
  EXPECT_EQ(v.getWordSize(), 1);
}

TEST(VocabularyBuild, SameSeedSameBytes) {
  std::mt19937 rng(6);
  const DescriptorList training = randomDescriptors(rng, 600);
  const std::string first = test::temporaryPath("k4l3_a.voc"), second = test::temporaryPath("k4l3_b.voc");
  for (const std::string& path : {first, second}) {
    Vocabulary v(4, 3);
    v.setSeed(11);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(v.build(training));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(v.save(path));
  }
  const std::string a = test::readFile(first), b = test::readFile(second);
  // A 16-byte header, then a 4-byte parent and a 32-byte centre for each of the 85 nodes, 3076
  // bytes in all. The size also shows that the tree came out complete.
  EXPECT_EQ(a.size(), 16u + 85u * (4 + 32));
  EXPECT_EQ(a, b);
  std::remove(first.c_str());
  std::remove(second.c_str());
}

TEST(VocabularyBuild, SaveLoadCompare) {
  std::mt19937 rng(8);
  const DescriptorList training = randomDescriptors(rng, 300);
  Vocabulary built(3, 3);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(built.build(training));
  testing::internal::GetCapturedStdout();
  const std::string path = test::temporaryPath("roundtrip.voc");
  ASSERT_TRUE(built.save(path));
  Vocabulary loaded;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(loaded.load(path, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "binary\n");
  EXPECT_TRUE(loaded.compare(built));
  EXPECT_EQ(loaded.getWordSize(), built.getWordSize());
  BoW a, b;
  const DescriptorList query = randomDescriptors(rng, 50);
  ASSERT_TRUE(built.generateBoW(a, query));
  ASSERT_TRUE(loaded.generateBoW(b, query));
  ASSERT_EQ(a.words.size(), b.words.size());
  // Equal indices under equal ids show that both trees send each descriptor to the same word, not
  // just that the bags have the same size.
  for (const auto& [id, w] : a.words) EXPECT_EQ(b.words.at(id).indices, w.indices);

  // The same training data with another seed must give a different tree; otherwise compare could
  // return true for anything and still pass above.
  Vocabulary other(3, 3);
  other.setSeed(99);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(other.build(training));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(other.compare(built));
  std::remove(path.c_str());
  EXPECT_FALSE(built.save("/nonexistent-folder/x.voc"));
}

TEST(VocabularyBoW, DescentFillsWordsInDescriptorOrder) {
  Vocabulary unloaded;
  BoW bag;
  // A marker that shows whether a refused call touches the bag. The successful call further down
  // must remove it.
  bag.words[3] = Word(3, 1);
  EXPECT_FALSE(unloaded.generateBoW(bag, {}));
  EXPECT_EQ(bag.words.size(), 1u);

  Vocabulary v;
  ASSERT_TRUE(v.loadDefaultVocabulary());
  std::mt19937 rng(9);
  const Descriptor d = randomDescriptor(rng);
  ASSERT_TRUE(v.generateBoW(bag, {d, Descriptor(16, 1), d}));
  ASSERT_EQ(bag.words.size(), 1u);  // the 16-byte descriptor falls in no word
  const Word& w = bag.words.begin()->second;
  EXPECT_EQ(w.count, 2);
  // The skipped descriptor keeps its place in the numbering, so the second copy of d has index 2,
  // not 1. Indices can then be used directly on the caller's keypoints.
  EXPECT_EQ(w.indices, (std::vector<int32_t>{0, 2}));
  // generateBoW only counts; the weights stay 0 until DB::normL1 fills them in.
  EXPECT_EQ(w.weight, 0.0);
  EXPECT_EQ(w.id, bag.words.begin()->first);
  // An empty list is not an error: the call succeeds and leaves an empty bag.
  ASSERT_TRUE(v.generateBoW(bag, {}));
  EXPECT_TRUE(bag.words.empty());
}

TEST(VocabularyBoW, OneNodeTreeAnswersQueries) {
  Vocabulary v;
  // The k and levels given describe a much larger tree, but a lone root is accepted and serves as
  // word 0.
  ASSERT_TRUE(v.assign(8, 5, true, {-1}, {Descriptor(32, 0x55)}));
  EXPECT_EQ(v.getWordSize(), 1);
  std::mt19937 rng(10);
  BoW bag;
  ASSERT_TRUE(v.generateBoW(bag, randomDescriptors(rng, 5)));
  ASSERT_EQ(bag.words.size(), 1u);
  EXPECT_EQ(bag.words.at(0).count, 5);
  std::vector<int> near;
  // There is no level above the root, so the climb stops there and finds word 0 itself.
  v.getNearestWords(near, 0, 1);
  EXPECT_EQ(near, std::vector<int>{0});
  near.clear();
  v.getNearestWords(near, 1, 1);  // no such word
  EXPECT_TRUE(near.empty());
  testing::internal::CaptureStdout();
  v.printPath(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n");
}

}  // namespace
}  // namespace reloctoolkit
