// The HS256 web token, checked by a Python 3 standard-library script that
// decodes the three parts, compares the header and the claims and
// recomputes the signature; the 1024-byte edge; payloads that cannot be
// signed.

#include <gtest/gtest.h>
#include <orvexAR/orvex.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/JWTUtil.h"

namespace orvexAR {
namespace {

/// Reads lines "secret_hex payload_hex token" and checks each token.
constexpr const char* CHECKER = R"PY(
import base64, hashlib, hmac, json, sys

def unpad(part):
    if set(part) - set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"):
        raise ValueError("not base64url without padding: " + part)
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))

failures = 0
for number, line in enumerate(open(sys.argv[1], encoding="ascii")):
    secret_hex, payload_hex, token = line.split()
    secret = bytes.fromhex("" if secret_hex == "-" else secret_hex)
    payload = bytes.fromhex(payload_hex).decode("utf-8")
    try:
        header_b64, claims_b64, signature_b64 = token.split(".")
        header = unpad(header_b64)
        assert header == b'{"alg":"HS256","typ":"JWT"}', header
        claims = unpad(claims_b64)
        expected = json.dumps(json.loads(payload), sort_keys=True, separators=(",", ":"),
                              ensure_ascii=False).encode("utf-8")
        assert claims == expected, (claims, expected)
        mac = hmac.new(secret, (header_b64 + "." + claims_b64).encode("ascii"), hashlib.sha256).digest()
        assert unpad(signature_b64) == mac, "signature"
    except Exception as error:
        failures += 1
        print("token %d: %r" % (number, error))
sys.exit(1 if failures else 0)
)PY";

std::string hex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  std::string out;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

std::string encode(const std::string& secret, const std::string& payload) {
  std::vector<char> token(JWTUtil::TOKEN_CAPACITY + 64, 'Z');
  orvex_CloudManager_JWTEncode(secret.c_str(), payload.c_str(), token.data());
  for (size_t i = JWTUtil::TOKEN_CAPACITY; i < token.size(); ++i) EXPECT_EQ(token[i], 'Z') << i;
  return std::string(token.data(), strnlen(token.data(), JWTUtil::TOKEN_CAPACITY));
}

TEST(CloudToken, PythonDecodesAndVerifiesEveryToken) {
  std::string longSecret;
  for (int i = 0; i < 100; ++i) longSecret.push_back(static_cast<char>('!' + i % 90));
  const std::vector<std::string> secrets = {"", "k", std::string(64, 's'), longSecret};
  const std::vector<std::string> payloads = {
      R"({"iat":4102444800,"accessKey":"abc"})",
      R"({"zeta":"\u00e9t\u00e9 \u6771\u4eac","alpha":[1,2.5,{"b":null,"a":true}],"iat":4102444800})",
      "{\"name\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\", \"iat\": \"4102444800\"}",
      "{ }",
  };
  const std::string dir = testing::TempDir();
  const std::string script = dir + "orvex_token_check.py";
  const std::string cases = dir + "orvex_token_cases.txt";
  std::ofstream(script) << CHECKER;
  std::ofstream lines(cases);
  for (const std::string& secret : secrets) {
    for (const std::string& payload : payloads) {
      const std::string token = encode(secret, payload);
      ASSERT_FALSE(token.empty()) << payload;
      lines << hex(secret) << ' ' << hex(payload) << ' ' << token << '\n';
    }
  }
  lines.close();
  const std::string command = "python3 '" + script + "' '" + cases + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "the checker printed the failing tokens";
}

TEST(CloudToken, ClaimsAreWrittenBackCompactWithSortedKeys) {
  const std::string a = encode("secret", R"({ "b" : 1, "a" : [ 2 , 3 ] })");
  const std::string b = encode("secret", R"({"a":[2,3],"b":1})");
  EXPECT_EQ(a, b);
  // {"a":[2,3],"b":1} in base64url.
  EXPECT_NE(a.find(".eyJhIjpbMiwzXSwiYiI6MX0."), std::string::npos) << a;
  EXPECT_EQ(a.rfind("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.", 0), 0u) << a;
}

TEST(CloudToken, LongestTokenFitsTheBufferOneMoreDoesNot) {
  // Header 36 + '.' + claims + '.' + signature 43: claims of 706 bytes give
  // 942 characters and a 1023-byte token, 707 bytes one more.
  const auto payload = [](size_t claimsBytes) {
    return "{\"a\":\"" + std::string(claimsBytes - 8, 'x') + "\"}";
  };
  EXPECT_EQ(encode("secret", payload(706)).size(), 1023u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(encode("secret", payload(707)), "");
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_NE(line.find("OrvexAR-Native: "), std::string::npos);
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(CloudToken, PayloadsThatAreNotAJsonObjectGiveAnEmptyText) {
  for (const char* payload : {"", "not json", "[1,2]", "\"text\"", "42", "{\"a\":1", "{\"a\":1} x",
                              "{\"a\":\"\xc3\x28\"}", "{\"a\":\"\xff\"}"}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(encode("my-secret", payload), "") << payload;
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("OrvexAR-Native: "), std::string::npos) << payload;
    EXPECT_EQ(line.find("my-secret"), std::string::npos) << line;
  }
}

TEST(CloudToken, NullPointersWriteNothing) {
  char token[8] = "keep";
  orvex_CloudManager_JWTEncode(nullptr, "{}", token);
  orvex_CloudManager_JWTEncode("s", nullptr, token);
  EXPECT_STREQ(token, "keep");
  orvex_CloudManager_JWTEncode("s", "{}", nullptr);  // no crash
}

}  // namespace
}  // namespace orvexAR
