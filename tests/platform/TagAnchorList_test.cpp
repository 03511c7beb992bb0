// The guide facade's anchors: the anchor-list text read from exactly its
// byte length, case-insensitive keys, numbers given as texts, the previous
// list kept without a text, and malformed texts that give an empty list.

#include "platform/facade/TagAnchorList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Tracker/UnifiedTracker/TagAnchorJson.h"

namespace orvexAR {
namespace {

/// A guide whose anchor text sits in a buffer of exactly its length (no
/// terminator), so a read past it is caught.
class AnchorGuide final : public GuideInfo {
 public:
  // Replaces the buffer and its length together. A pointer handed out by getTagAnchors before this
  // call is no longer valid after it, so a reader has to fetch pointer and length again.
  void setText(const std::string& text) {
    m_length = static_cast<int>(text.size());
    m_text.reset(new char[text.size()]);
    std::copy(text.begin(), text.end(), m_text.get());
  }
  // Leaves a null pointer with length 0, the state of a guide that has no anchor text; the
  // keep-the-previous-list test depends on it.
  void clearText() {
    m_text.reset();
    m_length = 0;
  }
  float getInitializingProgress() override { return 0; }
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  float* getFeatureBuffer() override { return nullptr; }
  float* getBoundingBox() override { return nullptr; }
  const char* getTagAnchors() override { return m_text.get(); }
  int getTagAnchorsLength() override { return m_length; }

 private:
  std::unique_ptr<char[]> m_text;
  int m_length = 0;
};

// Hands the parser a raw pointer with a byte count, as a guide does. The copy is freed on return,
// so the anchors must not point into the text: callers read names and keys after it is gone.
std::vector<TagAnchorValues> parse(const std::string& text) {
  std::unique_ptr<char[]> exact(new char[text.size() + 1]);
  std::copy(text.begin(), text.end(), exact.get());
  return parseTagAnchorList(exact.get(), static_cast<int>(text.size()));
}

// The keys stand in the order in which TagAnchorValues::keys is indexed: name is 0, positionX 1,
// rotationX 4 and scaleZ 9. The two anchors differ in position, rotation and scale, so values read
// from the wrong anchor show up.
const char* const TWO_ANCHORS =
    "{\"Anchors\":[{\"name\":\"cup\",\"positionX\":0.5,\"positionY\":-1,\"positionZ\":2.25,"
    "\"rotationX\":0,\"rotationY\":1.570796,\"rotationZ\":0,\"scaleX\":1,\"scaleY\":1,\"scaleZ\":1},"
    "{\"name\":\"lamp\",\"positionX\":3,\"positionY\":4,\"positionZ\":5,\"rotationX\":0.1,"
    "\"rotationY\":0.2,\"rotationZ\":0.3,\"scaleX\":2,\"scaleY\":2,\"scaleZ\":0.5}]}";

TEST(TagAnchorList, TwoAnchorsAndTheTextLength) {
  AnchorGuide guide;
  guide.setText(TWO_ANCHORS);
  GuideAnchorList list(&guide);
  // Asked while the short text is still set. The last check of this test relies on the length
  // having been taken by now.
  EXPECT_EQ(list.tagAnchorLength(), static_cast<int>(std::string(TWO_ANCHORS).size()))
      << "the byte length, not the anchor count";
  ASSERT_TRUE(list.refresh());
  ASSERT_EQ(list.anchors().size(), 2u);
  const TagAnchorValues& cup = list.anchors()[0];
  EXPECT_EQ(cup.name, "cup");
  // Floats are compared exactly here and below, so a parsed 1.570796 has to land on the same float
  // as the literal 1.570796f.
  EXPECT_EQ(cup.position, (std::array<float, 3>{0.5f, -1.0f, 2.25f}));
  EXPECT_EQ(cup.rotation, (std::array<float, 3>{0.0f, 1.570796f, 0.0f}));
  EXPECT_EQ(cup.keys[0], "name");
  EXPECT_EQ(cup.keys[9], "scaleZ");
  const TagAnchorValues& lamp = list.anchors()[1];
  EXPECT_EQ(lamp.name, "lamp");
  EXPECT_EQ(lamp.scale, (std::array<float, 3>{2.0f, 2.0f, 0.5f}));

  // The length was read once: a longer text later does not change it.
  guide.setText(std::string(TWO_ANCHORS) + "   ");
  EXPECT_EQ(list.tagAnchorLength(), static_cast<int>(std::string(TWO_ANCHORS).size()));
}

TEST(TagAnchorList, ReadsWhatTheScanningModesWrite) {
  TagAnchor a;
  // A two-byte UTF-8 letter, a space and quotes in one name: both the encoding and the escaping
  // have to survive writing and reading back.
  a.setName("t\xc3\xa4sse \"one\"");
  // 0.125, -7 and 0.5 are exact in binary, so their text form loses nothing. Components left unset
  // are expected back as 0.
  a.position[0] = 0.125f, a.position[2] = -7.0f;
  a.rotation[1] = 0.5f;
  a.scale[0] = a.scale[1] = a.scale[2] = 1.0f;
  for (bool formatted : {false, true}) {
    // The second anchor is a default one. It has to come back as an element with an empty name,
    // not be dropped, in the compact and in the formatted text.
    const std::vector<TagAnchorValues> anchors = parse(anchorListJson({a, TagAnchor()}, formatted));
    ASSERT_EQ(anchors.size(), 2u) << formatted;
    EXPECT_EQ(anchors[0].name, a.getName());
    EXPECT_EQ(anchors[0].position, (std::array<float, 3>{0.125f, 0.0f, -7.0f}));
    EXPECT_EQ(anchors[0].rotation[1], 0.5f);
    EXPECT_EQ(anchors[0].scale, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(anchors[1].name, "");
  }
}

TEST(TagAnchorList, KeysInAnotherCaseAndNumbersAsTexts) {
  const std::vector<TagAnchorValues> anchors =
      parse("{\"Anchors\":[{\"NAME\":\"box\",\"positionx\":\"1.5\",\"POSITIONY\":\"  -2e1 m\","
            "\"PositionZ\":\"abc\",\"ScaleX\":\"+.25\",\"scaley\":\"inf\",\"scaleZ\":true,"
            "\"name\":\"second\",\"rotationQ\":9}]}");
  ASSERT_EQ(anchors.size(), 1u);
  const TagAnchorValues& a = anchors[0];
  EXPECT_EQ(a.name, "box") << "the first member that matches claims the field";
  EXPECT_EQ(a.keys[0], "NAME");
  EXPECT_EQ(a.keys[1], "positionx");
  EXPECT_EQ(a.position, (std::array<float, 3>{1.5f, -20.0f, 0.0f}));
  EXPECT_EQ(a.scale, (std::array<float, 3>{0.25f, 0.0f, 0.0f}));
  EXPECT_EQ(a.rotation, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(a.keys[4], "") << "no member claimed rotationX";
}

TEST(TagAnchorList, MissingKeysAndANameThatIsNoText) {
  struct Case {
    const char* text;
    const char* name;
  };
  // A name that is no text reads as empty, so 17 does not become "17", yet the element still
  // counts as one anchor.
  const Case cases[] = {
      {"{\"Anchors\":[{}]}", ""},
      {"{\"Anchors\":[{\"name\":17,\"positionX\":2}]}", ""},
      {"{\"Anchors\":[{\"name\":{\"first\":\"x\"},\"positionX\":2}]}", ""},
      {"{\"Anchors\":[{\"name\":[\"x\"],\"positionX\":2}]}", ""},
      {"{\"Anchors\":[{\"name\":null}]}", ""},
      {"{\"Anchors\":[{\"name\":\"kept\"}]}", "kept"},
  };
  for (const Case& c : cases) {
    const std::vector<TagAnchorValues> anchors = parse(c.text);
    ASSERT_EQ(anchors.size(), 1u) << c.text;
    EXPECT_EQ(anchors[0].name, c.name) << c.text;
    EXPECT_EQ(anchors[0].rotation, (std::array<float, 3>{})) << c.text;
  }
}

TEST(TagAnchorList, NoTextKeepsThePreviousList) {
  AnchorGuide guide;
  guide.setText(TWO_ANCHORS);
  GuideAnchorList list(&guide);
  EXPECT_TRUE(list.anchors().empty()) << "empty until the first read";
  ASSERT_TRUE(list.refresh());
  guide.clearText();
  // The result tells whether there was a text, not whether anchors were found. No text gives false
  // and keeps the two anchors; the empty list set next gives true and replaces them with none.
  EXPECT_FALSE(list.refresh());
  EXPECT_EQ(list.anchors().size(), 2u);
  guide.setText("{\"Anchors\":[]}");
  EXPECT_TRUE(list.refresh());
  EXPECT_TRUE(list.anchors().empty());
  // A list without a guide answers 0 and false, so callers need no null check of their own.
  GuideAnchorList none(nullptr);
  EXPECT_EQ(none.tagAnchorLength(), 0);
  EXPECT_FALSE(none.refresh());
}

TEST(TagAnchorList, MalformedTextsGiveNoAnchors) {
  // Byte 60 falls inside the key "positionZ" of the first anchor. Nothing of a broken text is
  // kept, not even the members that were complete before the cut.
  const std::string truncated = std::string(TWO_ANCHORS).substr(0, 60);
  const char* const texts[] = {
      "",
      "not json",
      "[{\"name\":\"a\"}]",                       // top level not an object
      "\"Anchors\"",                              //
      "{}",                                       // no "Anchors"
      "{\"anchors\":[{\"name\":\"a\"}]}",         // the list key is exact
      "{\"Anchors\":{\"name\":\"a\"}}",           // not a list
      "{\"Anchors\":\"a\"}",                      //
      "{\"Anchors\":[{\"name\":\"a\"}]} trailing",  // more than one value
      "{\"Anchors\":[{\"name\":\"a\xff\"}]}",     // not UTF-8
      "{\"Anchors\":[{\"name\":\"a\"}]",          // unclosed
  };
  for (const char* text : texts) EXPECT_TRUE(parse(text).empty()) << text;
  EXPECT_TRUE(parse(truncated).empty());
  // Pointer and length are tested apart: a null text with a positive length, then a good text with
  // a negative one, which would turn into a huge size if it were converted to unsigned.
  EXPECT_TRUE(parseTagAnchorList(nullptr, 10).empty());
  EXPECT_TRUE(parseTagAnchorList(TWO_ANCHORS, -5).empty());
  // The length counts: a valid text read short is a broken one.
  EXPECT_TRUE(parseTagAnchorList(TWO_ANCHORS, 40).empty());
  // White space after the object is fine.
  EXPECT_EQ(parse(std::string(TWO_ANCHORS) + " \n").size(), 2u);
}

TEST(TagAnchorList, ElementsThatAreNotObjectsAreClearedAnchors) {
  const std::vector<TagAnchorValues> anchors =
      parse("{\"Anchors\":[1,\"x\",null,{\"name\":\"real\",\"scaleX\":3},[]]}");
  ASSERT_EQ(anchors.size(), 5u);
  for (size_t i : {0u, 1u, 2u, 4u}) {
    EXPECT_EQ(anchors[i].name, "") << i;
    EXPECT_EQ(anchors[i].scale, (std::array<float, 3>{})) << i;
  }
  EXPECT_EQ(anchors[3].name, "real");
  EXPECT_EQ(anchors[3].scale[0], 3.0f);
}

TEST(TagAnchorValues, FloatsFromNumbersAndTexts) {
  // A number too large for float becomes infinity with its sign, whereas the text "1e999" below
  // gives 0.
  EXPECT_EQ(anchorFloatFromNumber(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(anchorFloatFromNumber(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(anchorFloatFromNumber(0.5), 0.5f);
  const std::pair<const char*, float> texts[] = {
      {"3", 3.0f},   {" 2.5", 2.5f}, {"-0.75x", -0.75f}, {"1e2", 100.0f}, {"", 0.0f},
      {"-", 0.0f},   {"+-1", 0.0f},  {"nan", 0.0f},      {"inf", 0.0f},   {"0x10", 0.0f},
      {"1e999", 0.0f}, {".", 0.0f}};
  for (const auto& [text, value] : texts) EXPECT_EQ(anchorFloatFromText(text), value) << text;
}

}  // namespace
}  // namespace orvexAR
