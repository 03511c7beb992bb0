// Reading vocabulary files: the descriptor word and every refused form.

#include "Tracker/BoW/ByteIO.h"
#include "Tracker/BoW/Vocabulary.h"
#include "tests/bow/BoWFixtures.h"

#include <gtest/gtest.h>

namespace reloctoolkit {
namespace {

/// A k 2 file: root and two leaves, 4-byte centres unless given.
std::string smallFile(int32_t k = 2, int32_t n = 3, uint32_t descriptorWord = 4,
                      std::vector<int32_t> parents = {-1, 0, 0}, size_t length = 4) {
  std::string out;
  // Four 32-bit header fields (k, levels, node count, descriptor word) come first, then one parent
  // per node, then the centres. The defaults give 16 + 12 + 12 = 40 bytes. n is written as given,
  // not taken from parents, so a case can make the header disagree with the data.
  appendLE32(out, k);
  appendLE32(out, 1);
  appendLE32(out, n);
  appendLE32(out, static_cast<int32_t>(descriptorWord));
  for (int32_t p : parents) appendLE32(out, p);
  for (size_t i = 0; i < parents.size() * length; ++i) out.push_back(static_cast<char>(i));
  return out;
}

bool loadBytes(Vocabulary& v, const std::string& bytes) {
  return v.loadFromMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The low bits of the descriptor word give the length in bytes and the top bit the distance. 32
// alone means binary with Hamming distance; 0x80000020 is the same length with the top bit set, a
// non-binary vocabulary.
TEST(VocabularyFile, DescriptorWordSelectsTheDistance) {
  const std::string path = test::temporaryPath("word.voc");
  Vocabulary v;
  test::writeFile(path, smallFile(2, 3, 32, {-1, 0, 0}, 32));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(v.load(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "binary\n");
  EXPECT_TRUE(v.isBinaryFeature());
  EXPECT_EQ(v.descriptorLength(), 32);

  test::writeFile(path, smallFile(2, 3, 0x80000020u, {-1, 0, 0}, 32));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(v.load(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "normal\n");
  EXPECT_FALSE(v.isBinaryFeature());
  EXPECT_EQ(v.descriptorLength(), 32);
  EXPECT_EQ(v.getWordSize(), 2);
  std::remove(path.c_str());
  // A failed load also drops the tree loaded before it.
  EXPECT_FALSE(v.load(path));
  EXPECT_FALSE(v.isLoaded());
}

TEST(VocabularyFile, MalformedFilesAreRefusedAndUnload) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each row breaks one rule. A parent must come before its child, so node 2 may name neither
  // itself nor a later node, and only the root has -1. With k 2, a node has either no children or
  // exactly two.
  const Case cases[] = {
      {"no nodes", smallFile(2, 0, 4, {})},
      {"negative node count", smallFile(2, -5, 4, {})},
      {"node count beyond the bytes", smallFile(2, 0x7FFFFFFF)},
      {"length 0", smallFile(2, 3, 0x80000000u, {-1, 0, 0}, 0)},
      {"k 0", smallFile(0)},
      {"parent equal to its index", smallFile(2, 3, 4, {-1, 0, 2})},
      {"parent after its node", smallFile(2, 3, 4, {-1, 2, 0})},
      {"negative parent", smallFile(2, 3, 4, {-1, -1, 0})},
      {"inner node with one child of two", smallFile(2, 2, 4, {-1, 0})},
      {"inner node with three children of two", smallFile(2, 4, 4, {-1, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    Vocabulary v;
    // Starting from a loaded tree shows that a refusal unloads it rather than keeping the old
    // words.
    ASSERT_TRUE(v.loadDefaultVocabulary());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadBytes(v, c.bytes)) << c.what;
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("OrvexAR-Native: vocabulary refused"), std::string::npos) << c.what << ": " << said;
    EXPECT_FALSE(v.isLoaded()) << c.what;
    EXPECT_EQ(v.getWordSize(), 0) << c.what;
    BoW bag;
    EXPECT_FALSE(v.generateBoW(bag, {Descriptor(4, 0)}));
  }
}

TEST(VocabularyFile, EveryTruncationIsRefused) {
  const std::string whole = smallFile();
  Vocabulary v;
  ASSERT_TRUE(loadBytes(v, whole));
  // Tries each length from 0 to 39 of the 40 bytes, so the cut falls in the header, the parents
  // and the centres in turn.
  for (size_t size = 0; size < whole.size(); ++size) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadBytes(v, whole.substr(0, size))) << size;
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(v.isLoaded());
  }
}

}  // namespace
}  // namespace reloctoolkit
