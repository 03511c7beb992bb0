// The cloud commands (written, read back, escaped) and the recognised-target
// cache: eviction, a known name kept, the map-form rewrite, reloads.

#include "cloud/CloudRecognizerCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud/CloudCommand.h"
#include "cloud/CloudRecognitionLocalData.h"
#include "tests/cloud/CloudFakes.h"

namespace orvexAR::test {
namespace {

// Reads a command back through the production reader, so writer and reader are tested against each
// other. Members that the reader does not take stay empty optionals.
CloudRecognitionLocalData read(const std::string& command) {
  CloudRecognitionLocalData data;
  data.initWithString(command);
  return data;
}

// Compares the exact text, so order and spacing count. The image form has six members. The map
// form has five: one path to a finished map replaces the image and output paths.
TEST(CloudCommandTest, BothFormsHaveTheirMembersInOrderWithoutWhiteSpace) {
  EXPECT_EQ(*cloudImageCommand("/d/a.jpg", "/d/a.2dmap", 0.2f, "Poster", "e30="),
            R"({"cloud":"add_image","cloud_image_path":"/d/a.jpg","output_path":"/d/a.2dmap",)"
            R"("image_width":0.200000,"cloud_name":"Poster","cloud_meta":"e30="})");
  EXPECT_EQ(*cloudMapCommand("/d/a.2dmap", 12.5f, "", ""),
            R"({"cloud":"add_image","cloud_2dmap_path":"/d/a.2dmap","image_width":12.500000,)"
            R"("cloud_name":"","cloud_meta":""})");
}

TEST(CloudCommandTest, WidthsAreWrittenWithSixDecimals) {
  struct Case {
    float width;
    const char* text;
  };
  // 1e-7 is below half of the last decimal and is written as zero. 3.4e38 is close to the largest
  // float and needs 39 digits before the point, 46 characters in all, which a small fixed buffer
  // would not hold.
  for (const Case& c : {Case{0.0f, "0.000000"}, Case{-1.0f, "-1.000000"}, Case{1e-7f, "0.000000"},
                        Case{0.1f, "0.100000"}, Case{3.4e38f, "339999995214436424907732413799364296704.000000"}}) {
    EXPECT_EQ(sixDecimalsOf(c.width).value_or("none"), c.text);
  }
  // JSON has no number for NaN or infinity, so there is no text at all, and the whole command is
  // refused with it.
  EXPECT_FALSE(sixDecimalsOf(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(cloudMapCommand("/m.2dmap", std::numeric_limits<float>::infinity(), "n", ""));
}

TEST(CloudCommandTest, AwkwardTextsParseBackIntact) {
  // The seventh text tries to close its string and add a member of its own. If it were written
  // unescaped, it could turn an image command into one with a map path.
  const std::vector<std::string> texts = {
      "a\"quote", "back\\slash", "new\nline", "tab\tand\x01control", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
      "emoji \xF0\x9F\x98\x80", "\"}, \"cloud_2dmap_path\": \"/etc/passwd", ""};
  for (const std::string& text : texts) {
    const auto command = cloudImageCommand("/d/" + text + ".jpg", "/d/o.2dmap", 1.0f, text, text);
    ASSERT_TRUE(command) << text;
    const nlohmann::json json = nlohmann::json::parse(*command);
    // Six members is the plain image form, so no text has broken out of its string and added one.
    EXPECT_EQ(json.size(), 6u) << text;
    const CloudRecognitionLocalData data = read(*command);
    // "-" is not among the texts, so a missing member cannot pass for the empty text at the end of
    // the list.
    EXPECT_EQ(data.cloud_name.value_or("-"), text);
    EXPECT_EQ(data.cloud_meta.value_or("-"), text);
    EXPECT_EQ(data.cloud_image_path.value_or("-"), "/d/" + text + ".jpg");
    EXPECT_FALSE(data.cloud_2dmap_path);
  }
  // Invalid UTF-8 (a lone continuation byte, an overlong slash, a surrogate)
  // makes no command.
  for (const std::string bad : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE6\x97"}) {
    // The last two samples are U+110000, one above the highest code point, and a three-byte
    // character cut after two bytes. The message gives only the length, since the bytes are not
    // valid text.
    EXPECT_FALSE(cloudMapCommand("/m.2dmap", 1.0f, bad, "")) << bad.size();
  }
}

TEST(CloudCommandTest, TheReaderTakesWhatIsThereAndNothingElse) {
  struct Case {
    std::string text;
    bool name;
    float width;
  };
  // A width may be a number or a text that is a number from end to end: a leading blank or a
  // trailing "m" gives 0, as does a value beyond float. Negative numbers pass through unchanged. A
  // cloud_name that is not text counts as absent, and cut-off JSON yields nothing at all.
  const std::vector<Case> cases = {
      {R"({"cloud":"add_image","cloud_name":"n","image_width":0.25})", true, 0.25f},
      {R"({"cloud_name":"n","image_width":"0.25"})", true, 0.25f},
      {R"({"cloud_name":"n","image_width":"0.25m"})", true, 0.0f},
      {R"({"cloud_name":"n","image_width":" 1"})", true, 0.0f},
      {R"({"cloud_name":"n","image_width":1e300})", true, 0.0f},
      {R"({"cloud_name":"n","image_width":true})", true, 0.0f},
      {R"({"cloud_name":5,"image_width":-2})", false, -2.0f},
      {R"({"cloud_name":"n"})", true, 0.0f},
      {R"(["cloud_name","n"])", false, 0.0f},
      {R"({"cloud_name":"n")", false, 0.0f},
      {"", false, 0.0f},
  };
  for (const Case& c : cases) {
    const CloudRecognitionLocalData data = read(c.text);
    EXPECT_EQ(data.cloud_name.has_value(), c.name) << c.text;
    // Exact comparison works here because 0.25 and -2 have exact binary forms.
    EXPECT_EQ(data.image_width, c.width) << c.text;
  }
  const CloudRecognitionLocalData empty = read("{}");
  EXPECT_FALSE(empty.cloud || empty.cloud_2dmap_path || empty.output_path || empty.cloud_image_path ||
               empty.cloud_meta);
}

class CloudRecognizerCacheTest : public testing::Test {
 protected:
  // The output path is "<name>.2dmap" in the temporary folder. A test creates that file to stand
  // for a map that has been saved.
  std::string imageCommand(const std::string& name) const {
    return *cloudImageCommand(folder_.path() + "/" + name + ".jpg",
                              folder_.path() + "/" + name + ".2dmap", 0.5f, "N " + name, "bWV0YQ==");
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const KeyValuePair& entry : cache_.entries()) out.push_back(entry.key);
    return out;
  }

  TempFolder folder_;
  // The cache is constructed from the port, so the port has to be declared before it.
  FakeCloudPort port_;
  CloudRecognizerCache cache_{port_};
};

TEST_F(CloudRecognizerCacheTest, KeepsTheFiveNewestAndAKnownNameKeepsItsCommand) {
  for (const char* name : {"a", "b", "c", "d", "e"}) cache_.addName(name, imageCommand(name));
  // Adding a known name changes neither its command nor its age: "c" stays third. Then "f" is the
  // sixth name and pushes out "a", the oldest.
  cache_.addName("c", "other command");
  EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(cache_.entries()[2].value, imageCommand("c"));
  cache_.addName("f", imageCommand("f"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"b", "c", "d", "e", "f"}));
  cache_.clear();
  EXPECT_TRUE(cache_.entries().empty());
  // Covers the whole test, so addName has made no port call either. Only a reload reaches the
  // trackers.
  EXPECT_TRUE(port_.calls().empty()) << "clear leaves the tracker data alone";
}

TEST_F(CloudRecognizerCacheTest, ASavedMapTurnsItsEntryToTheMapFormAtTheEnd) {
  const std::string mapB = *cloudMapCommand(folder_.path() + "/m.2dmap", 2.0f, "M", "");
  cache_.addName("a", imageCommand("a"));
  cache_.addName("m", mapB);
  cache_.addName("b", imageCommand("b"));
  cache_.addName("c", imageCommand("c"));
  cache_.addName("broken", "not json");
  // Maps now exist for "a", "c" and "m", but not for "b". Having the file for "m" present shows
  // that an entry already in map form is not moved to the end.
  folder_.write("a.2dmap");
  folder_.write("c.2dmap");
  folder_.write("m.2dmap");
  cache_.loadMaps();

  // The entries went in as a, m, b, c, broken. "a" and "c" are rewritten and go to the end in
  // their old order, while the others close up.
  EXPECT_EQ(keys(), (std::vector<std::string>{"m", "b", "broken", "a", "c"}));
  const std::vector<KeyValuePair> entries = cache_.entries();
  EXPECT_EQ(entries[0].value, mapB) << "a map form stays as it is";
  EXPECT_EQ(entries[1].value, imageCommand("b")) << "no map yet: trained again";
  EXPECT_EQ(entries[2].value, "not json");
  // Width, name and meta are carried over from the image command, and the output path becomes the
  // map path.
  EXPECT_EQ(entries[3].value, *cloudMapCommand(folder_.path() + "/a.2dmap", 0.5f, "N a", "bWV0YQ=="));
  const CloudRecognitionLocalData c = read(entries[4].value);
  EXPECT_EQ(c.cloud_2dmap_path.value_or(""), folder_.path() + "/c.2dmap");
  EXPECT_FALSE(c.cloud_image_path);

  // The port must see the list as it is after the rewrite: one removal, one add for each entry in
  // the new order, then one load. The entry that is not JSON is passed on too.
  std::vector<std::string> expected = {"remove"};
  for (const KeyValuePair& entry : entries) expected.push_back("add " + entry.value);
  expected.push_back("load");
  EXPECT_EQ(port_.calls(), expected);
}

TEST_F(CloudRecognizerCacheTest, AnEmptyReloadClearsTheTrackersAndLoadsNothing) {
  cache_.loadMaps();
  // The calls around the adds are made even for an empty cache, because the removal is what drops
  // the old targets.
  EXPECT_EQ(port_.calls(), (std::vector<std::string>{"remove", "load"}));
}

TEST(CloudRecognizerCacheThreaded, ReloadsNeverInterleave) {
  TempFolder folder;
  FakeCloudPort port;
  CloudRecognizerCache cache(port);
  // 4 threads with 25 rounds each make 100 reloads, which is the count expected at the end.
  constexpr int THREADS = 4, ROUNDS = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        // Thread and round make each name unique, so no add is dropped as already known.
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        cache.addName(name, *cloudMapCommand(folder.path() + "/" + name + ".2dmap", 1.0f, name, ""));
        cache.loadMaps();
        // Runs after rounds 9 and 19 of each thread. It may empty the cache between another
        // thread's add and reload, so a reload without any adds is valid below.
        if (i % 10 == 9) cache.clear();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every reload is one "remove", its adds and one "load", never mixed.
  const std::vector<std::string> calls = port.calls();
  // Walks the log as a small grammar: "remove", any number of adds, "load". Two overlapping
  // reloads would put a second "remove" or a stray add where "load" is due.
  size_t i = 0;
  int reloads = 0;
  while (i < calls.size()) {
    ASSERT_EQ(calls[i], "remove") << i;
    ++i;
    int adds = 0;
    while (i < calls.size() && calls[i].rfind("add ", 0) == 0) ++i, ++adds;
    // The cache keeps five entries, so a longer run would mean that two reloads had mixed.
    EXPECT_LE(adds, 5);
    // Stops before calls[i] is read past the end when the last reload has no "load".
    ASSERT_LT(i, calls.size());
    ASSERT_EQ(calls[i], "load") << i;
    ++i;
    ++reloads;
  }
  EXPECT_EQ(reloads, THREADS * ROUNDS);
}

}  // namespace
}  // namespace orvexAR::test
