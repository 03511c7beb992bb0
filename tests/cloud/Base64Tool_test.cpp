/*
 * Checks the base64 decoder against a table of texts and two longer samples. Each table row
 * becomes a test of its own, named after its label, and compares the decoded bytes with the
 * expected string. The rows fix a lenient contract: decoding ends at the first character outside
 * the alphabet, and what was decoded before it is kept.
 */
#include "cloud/Base64Tool.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace orvexAR {
namespace {

struct DecodeCase {
  const char* label;
  std::string encoded;
  std::string decoded;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of a raw dump
// of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

class Base64Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, GivesTheEncodedBytes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(Base64Tool::base64_decode(c.encoded), c.decoded) << c.label;
}

// Four characters carry 24 bits, or three bytes. Without padding, three left over (18 bits) still
// give two bytes, two (12 bits) give one, and a single one (6 bits) gives none. The zero-byte row
// needs the counted string constructor, as a literal would end at its first zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    testing::Values(DecodeCase{"empty text", "", ""},
                    DecodeCase{"eight characters give six bytes", "Zm9vYmFy", "foobar"},
                    DecodeCase{"one pad gives five bytes", "Zm9vYmE=", "fooba"},
                    DecodeCase{"two pads give four bytes", "Zm9vYg==", "foob"},
                    DecodeCase{"missing padding, three left over", "Zm9vYmE", "fooba"},
                    DecodeCase{"missing padding, two left over", "Zm9vYg", "foob"},
                    DecodeCase{"a final single character gives nothing", "Zm9vY", "foo"},
                    DecodeCase{"a lone character gives nothing", "Z", ""},
                    DecodeCase{"stops at a space", "Zm9v YmFy", "foo"},
                    DecodeCase{"stops at a line break", "Zm9vYmFy\nZm9v", "foobar"},
                    DecodeCase{"stops at the first pad, the rest unread", "Zm8=Zm9v", "fo"},
                    DecodeCase{"stops at a character outside the alphabet", "Zm9v*YmFy", "foo"},
                    DecodeCase{"url-safe characters are outside the alphabet", "Zm9v-_8", "foo"},
                    DecodeCase{"a bad first character gives nothing", "!Zm9v", ""},
                    DecodeCase{"plus and slash are the last two values", "+/+/", "\xfb\xff\xbf"},
                    DecodeCase{"zero bytes survive", "AAAA", std::string(3, '\0')}),
    [](const testing::TestParamInfo<DecodeCase>& info) {
      // GoogleTest allows only letters, digits and underscores here, so "empty text" becomes
      // "empty_text". Labels must stay distinct after this replacement.
      std::string name;
      for (const char* p = info.param.label; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(Base64DecodeText, DecodesJsonMetadata) {
  // The metadata of a cloud command is usually a small JSON text.
  EXPECT_EQ(Base64Tool::base64_decode("eyJ1cmwiOiAiaHR0cDovL2V4YW1wbGUifQ=="),
            "{\"url\": \"http://example\"}");
}

TEST(Base64DecodeText, HighBytesArePreserved) {
  const std::string decoded = Base64Tool::base64_decode("/+7dzA==");
  ASSERT_EQ(decoded.size(), 4u);
  // Plain char may be signed, in which case 0xFF would compare as -1 without the cast.
  EXPECT_EQ(static_cast<unsigned char>(decoded[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(decoded[1]), 0xEE);
  EXPECT_EQ(static_cast<unsigned char>(decoded[2]), 0xDD);
  EXPECT_EQ(static_cast<unsigned char>(decoded[3]), 0xCC);
}

}  // namespace
}  // namespace orvexAR
