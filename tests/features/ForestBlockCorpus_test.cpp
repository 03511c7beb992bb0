// The seed corpus of the forest-block fuzz target (tests/fuzz/corpus/
// forest_block): every seed reads as its name says. With
// ORVEX_WRITE_FUZZ_SEEDS=1 the test first writes the seeds anew.

#include "features/match/DoubleForestIndexer.h"
#include "features/match/DoubleForestMatcher.h"
#include "tests/fuzz/ForestBlockFixture.h"
#include "tests/support/ForestBlockWriter.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

// Seeds are written to and read from this one directory, so a rewrite is checked in the same run.
const fs::path corpus = fs::path(test::sourceDir()) / "tests/fuzz/corpus/forest_block";

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the test reads it. Binary mode keeps bytes that look like line ends unchanged.
void writeSeed(const std::string& name, const std::vector<int32_t>& values) {
  std::ofstream(corpus / name, std::ios::binary) << test::forestBlockBytes(values);
}

// Has to return void, because ASSERT_TRUE leaves the function with a bare return.
void writeSeeds() {
  fuzz::ForestBlockFixture fixture;
  std::vector<std::vector<int32_t>> trained;
  for (uint32_t seed : {1u, 2u}) {
    DoubleForestMatcher m;
    // The seed comes before setFeatures, since that call does the training.
    m.setSeed(seed);
    ASSERT_TRUE(m.setFeatures(&fixture.list()));
    trained.push_back(test::forestBlockValues(m.forest(1), m.forest(0)));
  }
  writeSeed("ok_trained_1.bin", trained[0]);
  writeSeed("ok_trained_2.bin", trained[1]);
  // The positions hold for trained[0] alone, so each altered seed below starts from a fresh copy
  // of it.
  const test::ForestBlockLayout l = test::forestBlockLayout(trained[0]);
  // A node takes five values, so a root with index 2 starts 10 values after nodes1. The first
  // value is the split byte, the fourth and fifth are the children.
  const size_t root = l.nodes1 + 5 * size_t(trained[0][l.roots1]);

  std::vector<int32_t> v = trained[0];
  v[l.members1] = 48;  // one past forest 1's list: loads, then retrains
  writeSeed("ok_member_beyond_list.bin", v);
  v = trained[0];
  v[root] = v[root + 1] = v[root + 2] = v[root + 3] = v[root + 4] = -1;
  writeSeed("indexer_closed_root.bin", v);
  v = trained[0];
  // The root becomes its own child, so a walk down this tree would never reach a leaf.
  v[root + 3] = v[l.roots1];
  writeSeed("bad_cycle.bin", v);
  v = trained[0];
  v[0] = 3;
  writeSeed("bad_tree_count.bin", v);
  v = trained[0];
  v[l.leafSizes0] += 1;
  writeSeed("bad_leaf_sum.bin", v);
  v = trained[0];
  // Drops three whole values, 12 bytes, from the end.
  v.resize(v.size() - 3);
  writeSeed("bad_cut_short.bin", v);
}

/// Whether `reader` (a matcher or an indexer) loads the bytes.
template <class Reader>
bool loads(Reader& reader, const std::string& bytes) {
  std::FILE* f = test::fileWithBytes(bytes);
  if (f == nullptr) return false;
  const bool ok = reader.load(f);
  std::fclose(f);
  return ok;
}

TEST(ForestBlockCorpus, SeedsReadAsTheirNamesSay) {
  // Writing precedes the directory check and does not create the directory.
  if (const char* w = std::getenv("ORVEX_WRITE_FUZZ_SEEDS"); w && std::string(w) == "1") writeSeeds();
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  fuzz::ForestBlockFixture fixture;
  int kinds[3] = {0, 0, 0};
  testing::internal::CaptureStdout();  // the bad seeds' diagnostics
  for (const fs::directory_entry& e : fs::directory_iterator(corpus)) {
    const std::string name = e.path().filename().string();
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DoubleForestMatcher matcher;
    DoubleForestIndexer indexer;
    const bool m = loads(matcher, bytes);
    const bool i = loads(indexer, bytes);
    // rfind with position 0 tests for a prefix. The iteration order is unspecified, and nothing
    // here depends on it.
    if (name.rfind("ok_", 0) == 0) {
      ++kinds[0];
      EXPECT_TRUE(m && i) << name;
      // Goes on to the check of the members against real feature lists, which is where
      // ok_member_beyond_list.bin retrains.
      matcher.setFeatures(&fixture.list());
    } else if (name.rfind("indexer_", 0) == 0) {
      ++kinds[1];
      EXPECT_TRUE(!m && i) << name;
    } else {
      ++kinds[2];
      // A file with an unknown prefix lands here too and fails the test.
      EXPECT_EQ(name.rfind("bad_", 0), 0u) << name;
      EXPECT_TRUE(!m && !i) << name;
    }
  }
  testing::internal::GetCapturedStdout();
  // An empty group would otherwise pass unnoticed.
  EXPECT_GT(kinds[0], 0);
  EXPECT_GT(kinds[1], 0);
  EXPECT_GT(kinds[2], 0);
}

}  // namespace
}  // namespace orvexAR
