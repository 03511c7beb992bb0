/*
 * Checks the map file format by writing fixture maps to bytes, changing chosen fields and loading
 * the result. FileLayout supplies the offset of each item for the given image size and counts, and
 * peek and poke read and change values there. The tests cover exact round trips, the accepted
 * version range, indices that mean none, malformed input and saving to a file or a buffer. Some
 * tests change the running version in the shared SDKVersion object and must set it back, because
 * later saves depend on it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <set>

#include "features/match/Matcher.h"
#include "runtime/FileInfo.h"
#include "runtime/SDKVersion.h"
#include "tests/imagetarget/MapFixture.h"

namespace orvexAR {
namespace {

using test::FileLayout;
using test::kMapHeight;
using test::kMapWidth;

/// Loads the bytes into the map through a read-only memory stream.
bool loadBytes(Map& map, const std::string& bytes) {
  // Mode "rb" only reads, so casting away const does not lead to a write into the string.
  std::FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  // Opening a stream over zero bytes may fail, depending on the C library. That counts as a
  // refused file, which is the answer the truncation test expects for a cut at 0.
  if (file == nullptr) return false;
  const bool loaded = map.load(file);
  // The load leaves the stream open, and closing it is the caller's job.
  std::fclose(file);
  return loaded;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string tempDir() {
  // The caller has to empty and remove the directory.
  char pattern[] = "/tmp/orvex_mapfile_XXXXXX";
  return ::mkdtemp(pattern);
}

TEST(MapFile, WriteReadWriteIsByteIdentical) {
  auto map = test::makeFixtureMap(50, MATCH_TYPE_DOUBLE);
  const std::string first = test::fileBytes(*map);
  Map loaded;
  ASSERT_TRUE(loadBytes(loaded, first));
  EXPECT_TRUE(loaded.isLocalizable());
  EXPECT_EQ(loaded.getUuid(), test::kFixtureUuid);
  EXPECT_EQ(loaded.getVersion(), 40100);
  ASSERT_EQ(loaded.getFrames().size(), 1u);
  ASSERT_EQ(loaded.getFeatures().size(), 50u);
  ASSERT_EQ(loaded.getMappoints().size(), 50u);
  EXPECT_STREQ(loaded.getMatcher()->getName(), "DOUBLE");
  // Each loaded point measures its keyframe at its source pixel.
  EXPECT_EQ(loaded.getFrame(0)->getMeasurements().size(), 50u);
  EXPECT_EQ(loaded.getMappoints()[3]->pointLevel, 4);
  EXPECT_TRUE(loaded.getMappoints()[3]->initialised);
  // The file stores this link as an index. Loading must turn it back into a pointer to the very
  // object in the point list.
  EXPECT_EQ(loaded.getFeatures()[3]->mappoint, loaded.getMappoints()[3]);
  // The loaded identifier is passed on because an empty one would produce a new identifier and so
  // different bytes.
  EXPECT_EQ(test::fileBytes(loaded, loaded.getUuid()), first);
}

TEST(MapFile, GoldenHeaderAndTrailer) {
  auto map = test::makeFixtureMap(30, MATCH_TYPE_DOUBLE);
  const std::string bytes = test::fileBytes(*map, "");
  const FileLayout layout(kMapWidth, kMapHeight, 30, 30);
  // An exact size match shows that the layout accounts for every byte written.
  ASSERT_EQ(bytes.size(), layout.end);
  EXPECT_EQ(test::peek<int32_t>(bytes, 0), 40100);
  // The identifier fills bytes 4 to 35 as 32 uppercase hexadecimal digits, with no terminator. The
  // align matrix follows at 36, and its 16 floats end at 100, where the scale is.
  for (int i = 0; i < 32; ++i) {
    const char c = bytes[static_cast<size_t>(4 + i)];
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << c;
  }
  EXPECT_EQ(test::peek<float>(bytes, 100), 1.0f);  // scale
  EXPECT_EQ(test::peek<int32_t>(bytes, layout.keyframeCount), 1);
  EXPECT_EQ(test::peek<int32_t>(bytes, layout.width), kMapWidth);
  EXPECT_EQ(test::peek<int32_t>(bytes, layout.byteCount), kMapWidth * kMapHeight);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(test::peek<float>(bytes, layout.pose + 4 * size_t(i)), 0.0f);
  EXPECT_EQ(test::peek<int32_t>(bytes, layout.featurePoint + 4 * 7), 7);
  // The length of 7 includes the terminating zero, which is stored too. Taking the rest of the
  // file also shows that nothing follows the name.
  EXPECT_EQ(bytes.substr(layout.matcherName), std::string("DOUBLE", 7));
}

TEST(MapFile, IdentifiersDifferBetweenSaves) {
  auto map = test::makeFixtureMap(20, MATCH_TYPE_LINEAR);
  std::set<std::string> seen;
  // An empty identifier asks for a new one at each save, and the set would shrink if two were
  // equal.
  for (int i = 0; i < 20; ++i) seen.insert(test::fileBytes(*map, "").substr(4, 32));
  EXPECT_EQ(seen.size(), 20u);
}

TEST(MapFile, VersionWindow) {
  auto map = test::makeFixtureMap(20, MATCH_TYPE_LINEAR);
  const std::string bytes = test::fileBytes(*map);
  // Both ends of the range 30000 to 40100 are accepted, and the values just outside are refused.
  for (auto [version, accepted] : {std::pair{29999, false}, {30000, true}, {40100, true}, {40101, false}}) {
    std::string copy = bytes;
    test::poke<int32_t>(copy, 0, version);
    Map loaded;
    EXPECT_EQ(loadBytes(loaded, copy), accepted) << version;
    // The version and identifier are available even after a refusal on version, so a caller can
    // tell which file was turned down.
    EXPECT_EQ(loaded.getVersion(), version);
    EXPECT_EQ(loaded.getUuid(), test::kFixtureUuid);
  }
}

TEST(MapFile, IndicesOutsideTheTablesMeanNone) {
  auto map = test::makeFixtureMap(20, MATCH_TYPE_LINEAR);
  std::string bytes = test::fileBytes(*map);
  const FileLayout layout(kMapWidth, kMapHeight, 20, 20);
  // The first two edits cut features 2 and 3 off from their points, and the next two take the
  // keyframe from points 5 and 6. With a single keyframe 0 is the only valid index, so 1 is the
  // first one outside.
  test::poke<int32_t>(bytes, layout.featurePoint + 4 * 2, Map::NO_INDEX);  // feature 2: no point
  test::poke<int32_t>(bytes, layout.featurePoint + 4 * 3, -1);             // feature 3: no point
  test::poke<int32_t>(bytes, layout.pointKeyframe + 4 * 5, Map::NO_INDEX);  // point 5: no keyframe
  test::poke<int32_t>(bytes, layout.pointKeyframe + 4 * 6, 1);              // point 6: index K
  // Polarity and level values outside the usual ranges load as they are.
  test::poke<uint8_t>(bytes, layout.features + 8 * 9 + 4, 7);
  test::poke<uint8_t>(bytes, layout.features + 8 * 9 + 5, 200);
  Map loaded;
  ASSERT_TRUE(loadBytes(loaded, bytes));
  // Points 5 and 6 go because they have no keyframe. Points 2 and 3 stay although no feature
  // refers to them any more, hence 20 - 2 = 18.
  EXPECT_EQ(loaded.getMappoints().size(), 18u);
  // Features of the dropped points leave the list too: 2, 3, 5 and 6.
  ASSERT_EQ(loaded.getFeatures().size(), 16u);
  for (Feature* f : loaded.getFeatures()) {
    ASSERT_NE(f->mappoint, nullptr);
    EXPECT_NE(std::find(loaded.getMappoints().begin(), loaded.getMappoints().end(), f->mappoint),
              loaded.getMappoints().end());
  }
  // Four features before number 9 were dropped, so it has moved to place 9 - 4 = 5.
  EXPECT_EQ(loaded.getFeatures()[5]->polarity, 7);  // feature 9
  EXPECT_EQ(loaded.getFeatures()[5]->level, 200);

  // Written again, B6, B7 and B10 list the remaining features in one order,
  // and a second round trip is stable.
  const std::string second = test::fileBytes(loaded, loaded.getUuid());
  // The second file has fewer features than points, so its layout needs the two counts separately.
  const FileLayout again(kMapWidth, kMapHeight, 16, 18);
  ASSERT_EQ(second.size(), again.end);
  for (int j = 0; j < 16; ++j) {
    const int32_t index = test::peek<int32_t>(second, again.featurePoint + 4 * size_t(j));
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 18);
    // Offset 36 of a 52-byte point record holds the source x, and a feature record starts with its
    // x. Equal values show that entry j of the index table still leads to the point of feature j.
    EXPECT_FLOAT_EQ(test::peek<float>(second, again.points + 52 * size_t(index) + 36),
                    static_cast<float>(test::peek<int16_t>(second, again.features + 8 * size_t(j))));
  }
  Map third;
  ASSERT_TRUE(loadBytes(third, second));
  EXPECT_EQ(test::fileBytes(third, third.getUuid()), second);
}

TEST(MapFile, LinearMatcherNameGivesLinearMatcher) {
  auto map = test::makeFixtureMap(20, MATCH_TYPE_LINEAR);
  Map loaded;
  ASSERT_TRUE(loadBytes(loaded, test::fileBytes(*map)));
  EXPECT_STREQ(loaded.getMatcher()->getName(), "LINEAR");
}

/// A malformed variant of the fixture file.
struct Malformed {
  const char* what;
  // Receives its own copy of the good file, so the edits of one case do not reach the next.
  std::function<void(std::string&, const FileLayout&)> edit;
};

TEST(MapFile, MalformedFilesAreRefusedAndLeaveTheMapAsItWas) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each case spoils one aspect of a good file. The rotation value 3.7e19 is itself finite, but
  // its square, about 1.4e39, exceeds the float maximum of about 3.4e38. Point offsets are record
  // number times 52 plus the field offset, so the source pixel case hits the last of the 20
  // points. The cut matcher name keeps its six letters and loses only the terminating zero.
  const std::vector<Malformed> cases = {
      {"zero width", [](std::string& b, const FileLayout& l) { test::poke<int32_t>(b, l.width, 0); }},
      {"negative height", [](std::string& b, const FileLayout& l) { test::poke<int32_t>(b, l.height, -48); }},
      {"w x h overflows 32 bits",
       [](std::string& b, const FileLayout& l) {
         // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits. A size check done in 32 bits would
         // then accept almost any byte count.
         test::poke<int32_t>(b, l.width, 65536);
         test::poke<int32_t>(b, l.height, 65536);
       }},
      {"byte count below w x h", [](std::string& b, const FileLayout& l) { test::poke<int32_t>(b, l.byteCount, 100); }},
      {"byte count beyond the file",
       [](std::string& b, const FileLayout& l) { test::poke<int32_t>(b, l.byteCount, 0x7fffffff); }},
      {"negative keyframe count", [](std::string& b, const FileLayout& l) { test::poke<int32_t>(b, l.keyframeCount, -1); }},
      {"huge keyframe count",
       [](std::string& b, const FileLayout& l) { test::poke<int32_t>(b, l.keyframeCount, 0x7fffffff); }},
      {"huge feature count",
       [](std::string& b, const FileLayout& l) { test::poke<int32_t>(b, l.featureCount, 0x7fffffff); }},
      {"negative point count", [](std::string& b, const FileLayout& l) { test::poke<int32_t>(b, l.pointCount, -5); }},
      {"huge point count", [](std::string& b, const FileLayout& l) { test::poke<int32_t>(b, l.pointCount, 0x40000000); }},
      {"pose not a number", [nan](std::string& b, const FileLayout& l) { test::poke<float>(b, l.pose + 8, nan); }},
      {"pose rotation too large to turn", [](std::string& b, const FileLayout& l) { test::poke<float>(b, l.pose + 4, 3.7e19f); }},
      {"infinite scale", [inf](std::string& b, const FileLayout&) { test::poke<float>(b, 100, inf); }},
      {"point not a number", [nan](std::string& b, const FileLayout& l) { test::poke<float>(b, l.points + 52 * 4, nan); }},
      {"offset point infinite",
       [inf](std::string& b, const FileLayout& l) { test::poke<float>(b, l.points + 52 * 4 + 16, -inf); }},
      {"source pixel not a number",
       [nan](std::string& b, const FileLayout& l) { test::poke<float>(b, l.points + 52 * 19 + 40, nan); }},
      {"unknown matcher", [](std::string& b, const FileLayout& l) { b[l.matcherName] = 'X'; }},
      {"matcher name cut short", [](std::string& b, const FileLayout& l) { b.resize(l.matcherName + 6); }},
  };
  auto map = test::makeFixtureMap(20, MATCH_TYPE_LINEAR);
  const std::string good = test::fileBytes(*map);
  const FileLayout layout(kMapWidth, kMapHeight, 20, 20);
  Map target;
  // The target starts with a complete map, so the counts of 20 checked after each refusal show
  // that the old contents were kept.
  ASSERT_TRUE(loadBytes(target, good));
  testing::internal::CaptureStdout();
  for (const Malformed& c : cases) {
    std::string bytes = good;
    c.edit(bytes, layout);
    EXPECT_FALSE(loadBytes(target, bytes)) << c.what;
    EXPECT_EQ(target.getFeatures().size(), 20u) << c.what;
    EXPECT_EQ(target.getMappoints().size(), 20u) << c.what;
    EXPECT_EQ(target.getFrames().size(), 1u) << c.what;
    EXPECT_NE(target.getMatcher(), nullptr) << c.what;
  }
  // Every truncation is refused: at each item boundary and inside items.
  for (size_t cut = 0; cut < good.size(); cut += (cut < layout.pixels || cut > layout.pose) ? 1 : 97) {
    // A new map for each cut shows that a partial read leaves no contents behind. Cuts advance by
    // 97 bytes within the pixel block and by single bytes elsewhere, which keeps the number of
    // loads down.
    Map fresh;
    EXPECT_FALSE(loadBytes(fresh, good.substr(0, cut))) << cut;
    EXPECT_TRUE(fresh.getFeatures().empty()) << cut;
    EXPECT_TRUE(fresh.empty()) << cut;
  }
  const std::string log = testing::internal::GetCapturedStdout();
  // The case with a byte count of 100 produces this message. A map loaded from an open stream has
  // no path, so "(stream)" takes its place.
  EXPECT_NE(log.find("OrvexAR-Native: map file (stream): keyframe byte count is below width x height\n"),
            std::string::npos);
}

TEST(MapFile, AlignMatrixIsCopiedAsStored) {
  auto map = test::makeFixtureMap(20, MATCH_TYPE_LINEAR);
  std::string bytes = test::fileBytes(*map);
  // Element 5 of the matrix lies at 36 + 4 * 5 = 56. Values that are not numbers pass through
  // here, unlike those in the pose and the points, which make the load fail.
  test::poke<float>(bytes, 36 + 4 * 5, std::numeric_limits<float>::quiet_NaN());
  test::poke<float>(bytes, 36, 2.5f);
  Map loaded;
  ASSERT_TRUE(loadBytes(loaded, bytes));
  EXPECT_EQ(loaded.getAlignMatrix()[0], 2.5f);
  EXPECT_TRUE(std::isnan(loaded.getAlignMatrix()[5]));
}

TEST(MapFile, SaveReplacesTheFileOnlyWhenEverythingWasWritten) {
  const std::string dir = tempDir();
  const std::string path = dir + "/target.2dmap";
  auto map = test::makeFixtureMap(20, MATCH_TYPE_DOUBLE);
  ASSERT_TRUE(map->save(path, test::kFixtureUuid));
  EXPECT_EQ(map->getSavedPath(), path);
  const std::string written = readFile(path);
  // Saving with the fixture identifier makes the file comparable with the bytes from the helper.
  EXPECT_EQ(written, test::fileBytes(*map));

  FileInfo info(path, false);
  Map loaded;
  EXPECT_TRUE(loaded.load(info));
  EXPECT_TRUE(Map().load(path));
  FileInfo missing(dir + "/none.2dmap", false);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Map().load(missing));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OrvexAR-Native: Fail to read map file : " + dir + "/none.2dmap\n");

  // A running version outside the window writes nothing: the old file stays.
  auto version = SDKVersion::getInstance();
  version->setSDKVersion(40101);
  // A different size, matcher and seed give this map other bytes, so any overwriting of the old
  // file would show in the comparison.
  auto other = test::makeFixtureMap(30, MATCH_TYPE_LINEAR, 9);
  // EXPECT rather than ASSERT matters here: leaving the test at this point would skip restoring
  // the version and upset later tests.
  EXPECT_FALSE(other->save(path, ""));
  version->setSDKVersion(SDKVersion::CURRENT_VERSION);
  EXPECT_EQ(readFile(path), written);

  // A map without a matcher cannot be written either.
  Map bare;
  EXPECT_FALSE(bare.save(path, ""));
  EXPECT_EQ(readFile(path), written);

  // A directory that does not exist: false, nothing left behind.
  EXPECT_FALSE(map->save(dir + "/missing/target.2dmap", ""));
  std::remove(path.c_str());
  // rmdir succeeds only on an empty directory, which makes it the check for leftovers.
  EXPECT_EQ(::rmdir(dir.c_str()), 0);  // empty: no temporary file stayed
}

}  // namespace
}  // namespace orvexAR

namespace orvexAR {
namespace {

// The in-memory form: the file's bytes without the matcher block, never a
// byte past the capacity it is given.
TEST(MapFile, InMemorySaveKeepsToItsBuffer) {
  auto map = test::makeFixtureMap(40, MATCH_TYPE_DOUBLE);
  const std::string file = test::fileBytes(*map);
  const FileLayout layout(kMapWidth, kMapHeight, 40, 40);
  // The matcher name is the last item in the file, so the in-memory form is simply everything
  // before it.
  const std::string expected = file.substr(0, layout.matcherName);
  const unsigned char guard = 0xA5;
  // Each row: capacity, saved, length afterwards, bytes written.
  const struct { size_t capacity; bool saved; size_t length; size_t written; } cases[] = {
      {expected.size() + 10, true, expected.size(), expected.size()},
      {expected.size(), true, expected.size(), expected.size()},
      {expected.size() - 1, false, expected.size() - 1, 36},  // header only
      {36, false, 36, 36},
      {35, false, 35, 0},
      {0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    // The 16 extra bytes lie beyond the stated capacity and catch a write past the end.
    std::vector<unsigned char> buffer(c.capacity + 16, guard);
    // The length goes in as the capacity and comes out as the number of bytes saved. After a
    // failure it keeps the value it had.
    int length = static_cast<int>(c.capacity);
    EXPECT_EQ(map->save(buffer.data(), length, test::kFixtureUuid), c.saved);
    EXPECT_EQ(static_cast<size_t>(length), c.length);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(c.written)),
              expected.substr(0, c.written));
    // Covers the unused part of the capacity as well as the extra bytes. With one byte too few,
    // the 36 header bytes are written and the rest must be untouched; with 35, not even the header
    // fits, so nothing is written.
    for (size_t i = c.written; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], guard) << i;
  }

  // A running version outside the window: the header alone, and false.
  SDKVersion::getInstance()->setSDKVersion(40101);
  std::vector<unsigned char> buffer(expected.size(), guard);
  int length = static_cast<int>(buffer.size());
  EXPECT_FALSE(map->save(buffer.data(), length, test::kFixtureUuid));
  // The version is restored before the remaining checks, so later saves run with the normal one.
  SDKVersion::getInstance()->setSDKVersion(SDKVersion::CURRENT_VERSION);
  // The comparison covers the identifier only and starts after the 4-byte version.
  EXPECT_EQ(std::string(buffer.begin() + 4, buffer.begin() + 36), test::kFixtureUuid);
  // Byte 36 is the first after the header, so an intact guard there means that writing stopped in
  // time.
  EXPECT_EQ(buffer[36], guard);
  int none = 10;
  EXPECT_FALSE(map->save(nullptr, none, ""));
}

}  // namespace
}  // namespace orvexAR
