// The database block: round trip, append, the empty block and refused
// blocks.

#include "Tracker/BoW/ByteIO.h"
#include "Tracker/BoW/DB.h"
#include "tests/bow/BoWFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace reloctoolkit {
namespace {

using test::randomDescriptors;

// The vocabulary path does not exist, yet loading it is expected to succeed; the tests rely on the
// result having 32768 words and 32-byte descriptors. Standard output is captured around the load,
// and the capture ends before returning because googletest allows only one at a time and loadBlock
// starts its own.
std::unique_ptr<DB> defaultDatabase() {
  auto db = std::make_unique<DB>();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(db->loadVocabulary("/nonexistent/vocabulary.voc", true));
  testing::internal::GetCapturedStdout();
  return db;
}

// The salt shifts x and fills the third field, so entries differ: salt 2 gives (2, 0, 2), (5, 5,
// 2), (8, 10, 2).
std::vector<xy> keypoints(size_t n, int salt) {
  std::vector<xy> out;
  for (size_t i = 0; i < n; ++i) out.push_back({int32_t(i * 3 + salt), int32_t(i * 5), int32_t(salt)});
  return out;
}

/// A database of `entries` entries with features, from seed.
std::unique_ptr<DB> filled(int entries, uint32_t seed) {
  auto db = defaultDatabase();
  std::mt19937 rng(seed);
  for (int e = 0; e < entries; ++e) {
    int id;
    // Entries get 5, 8, 11, ... features, so entries that were swapped or read at a wrong offset
    // show up as differing sizes.
    const size_t n = 5 + static_cast<size_t>(e) * 3;
    EXPECT_TRUE(db->add(id, keypoints(n, e), randomDescriptors(rng, n)));
  }
  return db;
}

// The saved bytes also serve as a snapshot: tests compare two of them to show that a database did
// not change. The path is the same on each call, so the file is removed once read.
std::string blockOf(DB& db) {
  const std::string path = test::temporaryPath("block.db");
  EXPECT_TRUE(db.save(path));
  const std::string bytes = test::readFile(path);
  std::remove(path.c_str());
  return bytes;
}

/// A FILE* over bytes (a temporary file, closed by the caller).
FILE* fileOf(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// Loads or appends the bytes through a FILE* positioned at their start. The arguments are
// evaluated before the capture begins, so a caller may build a database within the call without
// nesting captures.
bool loadBlock(DB& db, const std::string& bytes, bool append) {
  FILE* f = fileOf(bytes);
  testing::internal::CaptureStdout();
  const bool ok = append ? db.append(f) : db.load(f);
  testing::internal::GetCapturedStdout();
  std::fclose(f);
  return ok;
}

// Checks that b holds a's entries with ids moved up by shift: bag, inverted index, keypoints and
// descriptors. A failed ASSERT leaves only this helper, and the calling test goes on.
void expectSameEntries(DB& a, DB& b, int shift = 0) {
  for (int id = 0; id < a.nextId(); ++id) {
    const BoW x = a.entryBag(id), y = b.entryBag(id + shift);
    ASSERT_EQ(x.words.size(), y.words.size()) << id;
    for (const auto& [w, word] : x.words) {
      EXPECT_EQ(y.words.at(w).count, word.count);
      EXPECT_EQ(y.words.at(w).weight, word.weight);
      EXPECT_TRUE(y.words.at(w).indices.empty());  // not stored
      // The index must be rebuilt on loading with the same weight as the bag, but without feature
      // lists, since the block does not carry them.
      EXPECT_EQ(b.indexWord(w).weights.at(id + shift), word.weight);
      EXPECT_EQ(b.indexWord(w).features.count(id + shift), 0u);
    }
    const auto kx = a.entryKeypoints(id), ky = b.entryKeypoints(id + shift);
    ASSERT_EQ(kx.size(), ky.size());
    for (size_t i = 0; i < kx.size(); ++i)
      EXPECT_TRUE(kx[i].x == ky[i].x && kx[i].y == ky[i].y && kx[i].polarity == ky[i].polarity);
    EXPECT_EQ(a.entryDescriptors(id), b.entryDescriptors(id + shift));
  }
}

TEST(DBFile, SaveFormsWriteOneBlockThatLoadsBack) {
  auto db = filled(4, 31);
  const std::string bytes = blockOf(*db);
  // Header, then entry blocks, E keypoint blocks, the length, E descriptor blocks.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_EQ(readLE32(p), 32768);
  EXPECT_EQ(readLE32(p + 4), 1);
  EXPECT_EQ(readLE32(p + 8), 4);
  EXPECT_EQ(readLE32(p + 12), 4);

  const std::string streamPath = test::temporaryPath("stream.db");
  {
    std::ofstream out(streamPath, std::ios::binary);
    ASSERT_TRUE(db->save(out));
  }
  EXPECT_EQ(test::readFile(streamPath), bytes);
  FILE* f = std::tmpfile();
  ASSERT_TRUE(db->save(f));
  std::rewind(f);
  // The buffer has room for one byte more than expected, so a longer output fails the comparison
  // instead of being cut to a matching length.
  std::string viaFile(bytes.size() + 1, '\0');
  viaFile.resize(std::fread(&viaFile[0], 1, viaFile.size(), f));
  std::fclose(f);
  EXPECT_EQ(viaFile, bytes);

  auto loaded = defaultDatabase();
  ASSERT_TRUE(loaded->load(streamPath));
  std::remove(streamPath.c_str());
  EXPECT_EQ(loaded->entryCount(), 4);
  EXPECT_EQ(loaded->nextId(), 4);
  EXPECT_TRUE(loaded->featuresFlag());
  expectSameEntries(*db, *loaded);
  // Saving the loaded database again must give identical bytes, which covers fields that
  // expectSameEntries does not look at.
  EXPECT_EQ(blockOf(*loaded), bytes);

  // Mode 0 verifies loaded entries from their stored descriptors.
  QueryResults a, b;
  // The query is entry 3's own descriptors. The loaded database has no feature indices, yet must
  // return the same results as the one it was saved from.
  const DescriptorList query = db->entryDescriptors(3);
  ASSERT_TRUE(db->query2(a, db->entryKeypoints(3), query, 3, 0));
  ASSERT_TRUE(loaded->query2(b, db->entryKeypoints(3), query, 3, 0));
  EXPECT_EQ(a, b);
  EXPECT_FALSE(loaded->load("/nonexistent/block.db"));
}

// The target holds ids 0 to 9, so the source's ids 0 to 4 become 10 to 14 and the next entry added
// gets 15.
TEST(DBFile, AppendShiftsIdsAfterTheEntriesHeld) {
  auto source = filled(5, 32);
  const std::string bytes = blockOf(*source);
  auto target = filled(10, 33);
  ASSERT_TRUE(loadBlock(*target, bytes, true));
  EXPECT_EQ(target->entryCount(), 15);
  EXPECT_EQ(target->nextId(), 15);
  expectSameEntries(*source, *target, 10);
  int id;
  std::mt19937 rng(1);
  ASSERT_TRUE(target->add(id, keypoints(2, 1), randomDescriptors(rng, 2)));
  EXPECT_EQ(id, 15);
}

TEST(DBFile, EmptyBlockIsSixteenBytesAndMayEndItsFile) {
  auto empty = defaultDatabase();
  const std::string bytes = blockOf(*empty);
  // Only the four int32 header fields are written: with no entries, even the descriptor length is
  // left out.
  EXPECT_EQ(bytes.size(), 16u);
  auto db = filled(3, 34);
  // Loading replaces the three entries with none, whereas appending the same block below keeps
  // them.
  ASSERT_TRUE(loadBlock(*db, bytes, false));
  EXPECT_EQ(db->entryCount(), 0);
  EXPECT_EQ(db->nextId(), 0);
  auto other = filled(3, 34);
  ASSERT_TRUE(loadBlock(*other, bytes, true));
  EXPECT_EQ(other->entryCount(), 3);
}

TEST(DBFile, EntriesWithoutFeaturesRoundTrip) {
  auto db = defaultDatabase();
  std::mt19937 rng(35);
  int id;
  ASSERT_TRUE(db->add(id, keypoints(4, 0), randomDescriptors(rng, 4)));
  // This entry has descriptors but no keypoints. It sits between two full entries, so a misread of
  // its blocks would also displace the third.
  ASSERT_TRUE(db->add(id, randomDescriptors(rng, 6)));
  ASSERT_TRUE(db->add(id, keypoints(2, 0), randomDescriptors(rng, 2)));
  auto loaded = defaultDatabase();
  ASSERT_TRUE(loadBlock(*loaded, blockOf(*db), false));
  EXPECT_EQ(loaded->entryCount(), 3);
  expectSameEntries(*db, *loaded);
}

TEST(DBFile, OtherVocabularyIsRefusedWithoutChange) {
  auto db = filled(2, 36);
  std::string bytes = blockOf(*filled(1, 37));
  // The field is little-endian, so 32768 is stored as 00 80 00 00 and changing the first byte to
  // 01 adds one.
  bytes[0] = 0x01;  // word count 32769
  EXPECT_FALSE(loadBlock(*db, bytes, false));
  // A mismatch in these header fields is refused before load clears the database; a fault further
  // into the block leaves it empty, as MalformedBlocksAreRefused expects.
  EXPECT_EQ(db->entryCount(), 2);
  bytes = blockOf(*filled(1, 37));
  bytes[4] = 0;  // not binary
  EXPECT_FALSE(loadBlock(*db, bytes, true));
  EXPECT_EQ(db->entryCount(), 2);
  DB none;
  EXPECT_FALSE(loadBlock(none, bytes, false));
}

/// Offsets of a small block: 2 entries (ids 0, 1) with one word each and
/// two keypoints and descriptors each.
struct SmallBlock {
  std::string bytes;
  // The header takes 16 bytes and each entry 24 (id, word count, word id, count, 8-byte weight),
  // so the second entry starts at 40 and the keypoint blocks at 64. Each of those is 8 + 2 * 12 =
  // 32 bytes, which puts the descriptor length at 128. The initialisers run in declaration order,
  // so length must stay ahead of the two members computed from it.
  size_t nextId = 8, entryCount = 12, firstId = 16, firstWords = 20, firstWordId = 24, firstCount = 28,
         firstWeight = 32, secondId = 40, secondWordId = 48, keypointId = 64, keypointCount = 68,
         length = 64 + 2 * (8 + 24), descriptorId = length + 4, descriptorCount = length + 8;
};

// Writes the block by hand rather than through DB::save, so the layout is tested independently of
// the writer. The offsets in SmallBlock must be kept in step with the fields appended here.
SmallBlock smallBlock() {
  SmallBlock b;
  std::string& s = b.bytes;
  appendLE32(s, 32768);
  appendLE32(s, 1);
  appendLE32(s, 2);  // next id
  appendLE32(s, 2);  // E
  for (int id = 0; id < 2; ++id) {
    appendLE32(s, id);
    appendLE32(s, 1);
    appendLE32(s, 100 + id);
    appendLE32(s, 2);
    double weight = 1.0;
    uint64_t bits;
    std::memcpy(&bits, &weight, 8);
    appendLE64(s, bits);
  }
  for (int id = 0; id < 2; ++id) {
    appendLE32(s, id);
    appendLE32(s, 2);
    // Six values make two keypoints of three int32 fields each.
    for (int i = 0; i < 6; ++i) appendLE32(s, i);
  }
  appendLE32(s, 32);
  for (int id = 0; id < 2; ++id) {
    appendLE32(s, id);
    appendLE32(s, 2);
    s.append(64, static_cast<char>(id));
  }
  return b;
}

// Overwrites four bytes in place; the length stays the same, so the other offsets remain valid.
void put32(std::string& s, size_t at, int32_t v) {
  std::string field;
  appendLE32(field, v);
  s.replace(at, 4, field);
}

// The unmodified block is loaded first, so each later refusal is due to the one field its case
// changes.
TEST(DBFile, MalformedBlocksAreRefused) {
  const SmallBlock good = smallBlock();
  {
    auto db = defaultDatabase();
    ASSERT_TRUE(loadBlock(*db, good.bytes, false));
    EXPECT_EQ(db->entryCount(), 2);
  }
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A case can replace only four bytes, so it writes the upper half of the NaN over the upper half
  // of 1.0. The exponent and quiet bit lie there, so the value is NaN whatever the lower half
  // holds.
  uint64_t nanBits;
  std::memcpy(&nanBits, &nan, 8);
  // The large counts also catch sizes computed in 32 bits: 0x40000000 words of 16 bytes, or
  // 0x10000000 descriptors of 32, would wrap to 0 and seem to fit.
  const Case cases[] = {
      {"next id below 0", good.nextId, -1},
      {"entry count below 0", good.entryCount, -1},
      {"entry count beyond the bytes", good.entryCount, 1000000},
      {"id not below next id", good.secondId, 2},
      {"ids not ascending", good.secondId, 0},
      {"negative id", good.firstId, -3},
      {"word count below 0", good.firstWords, -1},
      {"word count beyond the bytes", good.firstWords, 0x40000000},
      {"word id beyond the vocabulary", good.firstWordId, 32768},
      {"negative word id", good.secondWordId, -1},
      {"count 0", good.firstCount, 0},
      {"non-finite weight", good.firstWeight + 4, static_cast<int32_t>(nanBits >> 32)},
      {"keypoint block of another id", good.keypointId, 1},
      {"keypoint count beyond the bytes", good.keypointCount, 0x20000000},
      {"keypoint count below 0", good.keypointCount, -2},
      {"descriptor length not the vocabulary's", good.length, 16},
      {"descriptor length 0", good.length, 0},
      {"descriptor block of another id", good.descriptorId, 1},
      {"descriptor count unlike the keypoints'", good.descriptorCount, 1},
      {"descriptor count beyond the bytes", good.descriptorCount, 0x10000000},
  };
  for (const Case& c : cases) {
    std::string bytes = good.bytes;
    put32(bytes, c.at, c.value);
    auto loaded = filled(3, 38);
    EXPECT_FALSE(loadBlock(*loaded, bytes, false)) << c.what;
    EXPECT_EQ(loaded->entryCount(), 0) << c.what;  // a failed load leaves it cleared
    auto appended = filled(3, 38);
    // The snapshot covers the contents as well as the entry count, so a partly applied append
    // would be noticed.
    const std::string before = blockOf(*appended);
    EXPECT_FALSE(loadBlock(*appended, bytes, true)) << c.what;
    EXPECT_EQ(blockOf(*appended), before) << c.what;  // a failed append changes nothing
  }
  // Word ids within a bag must ascend.
  std::string twoWords;
  appendLE32(twoWords, 32768);
  appendLE32(twoWords, 1);
  appendLE32(twoWords, 1);
  appendLE32(twoWords, 1);
  appendLE32(twoWords, 0);
  appendLE32(twoWords, 2);
  // Both records use word id 9, since equal ids break the ascending order just as falling ones do.
  for (int w : {9, 9}) {
    appendLE32(twoWords, w);
    appendLE32(twoWords, 1);
    appendLE64(twoWords, 0);
  }
  appendLE32(twoWords, 0);
  appendLE32(twoWords, 0);
  appendLE32(twoWords, 32);
  appendLE32(twoWords, 0);
  appendLE32(twoWords, 0);
  auto db = defaultDatabase();
  EXPECT_FALSE(loadBlock(*db, twoWords, false));
  // Skips the header (16), the entry's id and word count (8) and the first word record (16) to
  // reach the second word id at 40. With 9 then 10 the block loads, so the repeated id was the
  // only reason for the refusal.
  put32(twoWords, 16 + 8 + 16, 10);
  EXPECT_TRUE(loadBlock(*db, twoWords, false));
}

TEST(DBFile, EveryTruncationIsRefused) {
  const std::string whole = blockOf(*filled(2, 39));
  auto db = filled(1, 40);
  const std::string before = blockOf(*db);
  // Cuts the block at each length from 0 to one byte short of the whole. The cut at 16 bytes has a
  // complete header but still announces two entries, so unlike an empty block it must be refused.
  for (size_t size = 0; size < whole.size(); ++size) {
    ASSERT_FALSE(loadBlock(*db, whole.substr(0, size), true)) << size;
    ASSERT_EQ(db->entryCount(), 1) << size;
    ASSERT_EQ(db->nextId(), 1) << size;
  }
  EXPECT_EQ(blockOf(*db), before);  // no refused append changed anything
}

// Reading and committing are separate steps, so a caller can change the parsed block in between.
// Here it gains an id with no words or features.
TEST(DBFile, BlockPaddedBeforeTheCommit) {
  auto db = filled(2, 41);
  FILE* f = fileOf(blockOf(*filled(3, 42)));
  DBBlock block;
  ASSERT_TRUE(db->readBlock(f, block));
  std::fclose(f);
  EXPECT_EQ(block.entries.size(), 3u);
  EXPECT_EQ(db->entryCount(), 2);  // reading commits nothing
  // The block held ids 0 to 2; raising its next id to 4 makes room for id 3, because ids must stay
  // below it. After the commit the two entries held and the block's four give 6.
  block.nextId = 4;
  block.entries.push_back({});
  block.entries.back().id = 3;
  ASSERT_TRUE(db->commitAppend(block));
  EXPECT_EQ(db->entryCount(), 6);
  EXPECT_EQ(db->nextId(), 6);
  // The database's next id is already 6, so adding the largest int32 would overflow. The commit
  // must refuse this before it adds any entry.
  block.nextId = std::numeric_limits<int32_t>::max();
  EXPECT_FALSE(db->commitAppend(block));
  EXPECT_EQ(db->entryCount(), 6);
}

}  // namespace
}  // namespace reloctoolkit
