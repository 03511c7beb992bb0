// Splitting and reading numbers of command texts.

#include "foundation/util/StringUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

TEST(StringUtil, SplitRules) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // An empty piece after the last separator is dropped, but just one: "a,b,," has two empty pieces
  // at its end and keeps the first. Empty pieces at the start or in the middle stay, so positions
  // in a command do not shift.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"1,2,3", {"1", "2", "3"}},
      {"1,,3", {"1", "", "3"}},
      {"1,2,", {"1", "2"}},
      {",", {""}},
      {",,", {"", ""}},
      {",a", {"", "a"}},
      {"a,b,,", {"a", "b", ""}},
  };
  for (const Case& c : cases) {
    // split appends to the vector without clearing it, so an element already there must survive in
    // front.
    std::vector<std::string> pieces = {"kept"};
    StringUtil::split(c.text, ',', pieces);
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(pieces, expected) << '"' << c.text << '"';
  }
}

TEST(StringUtil, ToFloatReadsLikeAtofAndOnlyFiniteValues) {
  struct Case {
    const char* text;
    float value;
  };
  // Reading stops at the first character that does not fit, so "1,5" gives 1 and "4e2x" gives 400.
  // "1e39" is above the float maximum of about 3.4e38 and becomes 0 rather than infinity, while
  // 3e38 still fits.
  const Case cases[] = {
      {"1.5", 1.5f},      {"  -2.25", -2.25f}, {"+3", 3.0f},       {"abc", 0.0f},    {"", 0.0f},
      {"1,5", 1.0f},      {"4e2x", 400.0f},    {"0x10", 16.0f},    {".5", 0.5f},     {"nan", 0.0f},
      {"-inf", 0.0f},     {"infinity", 0.0f},  {"1e999", 0.0f},    {"1e39", 0.0f},   {"-1e39", 0.0f},
      {"3e38", 3e38f},    {"1e-50", 0.0f},     {"1.0001", 1.0001f},
  };
  for (const Case& c : cases) {
    const float value = StringUtil::toFloat(c.text);
    EXPECT_TRUE(std::isfinite(value)) << c.text;
    EXPECT_FLOAT_EQ(value, c.value) << c.text;
  }
}

TEST(StringUtil, Utf8PrefixKeepsWholeCharacters) {
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(StringUtil::utf8Prefix("abc", 3), "abc");
  EXPECT_EQ(StringUtil::utf8Prefix("abcd", 3), "abc");
  EXPECT_EQ(StringUtil::utf8Prefix("a" + euro, 3), "a");
  EXPECT_EQ(StringUtil::utf8Prefix("a" + euro, 4), "a" + euro);
  EXPECT_EQ(StringUtil::utf8Prefix("ab" + euro + "z", 5), "ab" + euro);
  // The limit counts bytes. Byte 5 falls inside the second three-byte character, so the cut moves
  // back to 3.
  EXPECT_EQ(StringUtil::utf8Prefix(euro + euro, 5), euro);
  // Stray continuation bytes are stepped over down to the start.
  EXPECT_EQ(StringUtil::utf8Prefix("\x80\x80\x80\x80", 2), "");
}

}  // namespace
}  // namespace orvexAR
