// The signed recognition request against the loopback server, which checks
// the token (signature, header, claims, time), the headers and the body;
// the replies as a table, each completing exactly once; and no output
// holding the secret id, the secret key or the token.

#include "cloud/CloudRecognitionAPIController.h"

#include <cstdint>
#include <random>
#include <thread>

#include "cloud/Base64Tool.h"
#include "tests/cloud/LoopbackService.h"

namespace orvexAR::test {
namespace {

// Recognize() and the test server are given the same pair, and the table test later searches the
// captured output for both texts.
constexpr const char* SECRET_ID = "orvex-test-id-5d1c";
constexpr const char* SECRET_KEY = "orvex-test-key-9a7f3e";

using Record = std::optional<CloudRecognitionData>;

// Turns the asynchronous recognition into a plain function call: each test starts a server, and
// recognize() returns the record of one run, or an empty Record when there was no result.
class CloudRecognitionRequestTest : public LoopbackService {
 protected:
  /// A 30 kB packet of seeded random bytes.
  static std::string packet() {
    // The seed is fixed, so each call yields the same bytes. The server can then compare the body
    // with a packet built once in the test. Keeping the low 8 bits of each draw gives byte values
    // over the full range, zero included.
    std::mt19937 random(20170101u);
    std::string bytes(30000, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    return bytes;
  }

  /// Runs one recognition against `base` and waits for its only completion.
  Record recognize(const std::string& base, const std::string& bytes) {
    // Only the base URL is replaced, so a timeout that a test has set before stays in force.
    changeSettings([&](CloudServiceSettings& s) { s.baseUrl = base; });
    Calls<Record> calls;
    CloudRecognitionAPIController::Recognize(SECRET_ID, SECRET_KEY, bytes.data(), bytes.size(),
                                             [&calls](Record record) { calls.add(std::move(record)); });
    calls.waitFor(1);
    // A second completion would arrive after the first wait has ended. The pause gives it 20 ms to
    // show up, and reading the list again then makes the count 2 instead of 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<Record> got = calls.waitFor(1, 0);
    EXPECT_EQ(got.size(), 1u) << base;
    // The count above is only an EXPECT, so an empty list can get here and must not be indexed.
    return got.empty() ? Record() : got[0];
  }
};

// Builds a route that answers at once. The stalled and too-long cases spell out their own objects
// because they need the "delay" and "repeat" members.
nlohmann::json reply(const std::string& body, int status = 200) {
  return {{"status", status}, {"body", body}, {"check", "recognize"}};
}

TEST_F(CloudRecognitionRequestTest, RepliesAsATable) {
  struct Case {
    std::string name;
    nlohmann::json route;
    // Whether a record must come back. The width is compared only when this is true.
    bool recorded;
    float width;
  };
  // A JSON member without braces, to be spliced into the replies. The expected ImgGSName,
  // "poster-1", is the last path segment without the query and the extension.
  const std::string image = R"("ImgGSUrl":"https://images.test/t/poster-1.jpg?v=2")";
  // An unusable width costs only the width: the record stays, with 0. A missing, empty or non-text
  // id, or no URL, costs the whole record. 1e300 is a valid JSON number but far above the float
  // maximum of about 3.4e38. The name in "dot-name" decodes to "...jpg", which leaves ".." without
  // its extension. The long reply is 1048577 blanks, one more than 1 MiB.
  const std::vector<Case> cases = {
      {"normal", reply(R"({"ImgId":"id-1","Name":"Poster","Custom":"{\"k\":\"v\"}","Track2dMapUrl":"https://maps.test/m",)" + image + R"(,"RealWidth":0.2})"), true, 0.2f},
      {"case", reply(R"({"imgid":"id-1","NAME":"Poster","custom":"{\"k\":\"v\"}","track2dmapurl":"https://maps.test/m","imggsurl":"https://images.test/t/poster-1.jpg?v=2","REALWIDTH":0.2})"), true, 0.2f},
      {"text-width", reply(R"({"ImgId":"id-1",)" + image + R"(,"RealWidth":"0.2"})"), true, 0.2f},
      {"nan-width", reply(R"({"ImgId":"id-1",)" + image + R"(,"RealWidth":"nan"})"), true, 0.0f},
      {"trailing-width", reply(R"({"ImgId":"id-1",)" + image + R"(,"RealWidth":"0.2m"})"), true, 0.0f},
      {"huge-width", reply(R"({"ImgId":"id-1",)" + image + R"(,"RealWidth":1e300})"), true, 0.0f},
      {"no-width", reply(R"({"ImgId":"id-1",)" + image + "}"), true, 0.0f},
      {"empty-id", reply(R"({"ImgId":"",)" + image + "}"), false, 0},
      {"number-id", reply(R"({"ImgId":42,)" + image + "}"), false, 0},
      {"no-url", reply(R"({"ImgId":"id-1"})"), false, 0},
      {"dot-name", reply(R"({"ImgId":"id-1","ImgGSUrl":"https://images.test/%2e%2e.jpg"})"), false, 0},
      {"array", reply(R"([{"ImgId":"id-1"}])"), false, 0},
      {"not-json", reply("<html>busy</html>"), false, 0},
      {"status-500", reply(R"({"ImgId":"id-1",)" + image + "}", 500), false, 0},
      {"too-long", {{"repeat", {" ", (1 << 20) + 1}}, {"check", "recognize"}}, false, 0},
      // A good reply, but after the 1 s timeout.
      {"stalled", {{"delay", 3}, {"body", R"({"ImgId":"id-1",)" + image + "}"}, {"check", "recognize"}}, false, 0},
  };
  nlohmann::json routes = nlohmann::json::object();
  // The case name is a path prefix, so one server can serve the whole table: base "/normal" is
  // asked for "/normal/api/Recognize". Two cases with the same name would overwrite each other's
  // route.
  for (const Case& c : cases) routes["/" + c.name + "/api/Recognize"] = c.route;
  const std::string bytes = packet();
  HttpsTestServer& server = serve(routes, SECRET_ID, SECRET_KEY, bytes);
  changeSettings([](CloudServiceSettings& s) { s.requestTimeout = 1.0; });

  // Captures only what the recognitions print. The records are compared after both streams are
  // released, because googletest writes its failures to stdout and they would end up in `output`.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<Record> records;
  for (const Case& c : cases) records.push_back(recognize(server.url("/" + c.name), bytes));
  const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Must be an ASSERT: the record is dereferenced just below.
    ASSERT_EQ(records[i].has_value(), c.recorded) << c.name;
    if (!c.recorded) continue;
    const CloudRecognitionData& r = *records[i];
    EXPECT_EQ(r.ImgId, "id-1") << c.name;
    EXPECT_EQ(r.ImgGSUrl, "https://images.test/t/poster-1.jpg?v=2") << c.name;
    EXPECT_EQ(r.ImgGSName, "poster-1") << c.name;
    EXPECT_FLOAT_EQ(r.RealWidth, c.width) << c.name;
    if (c.name == "normal" || c.name == "case") {
      EXPECT_EQ(r.Name, "Poster");
      // The reply's escapes are resolved first, then the 9 characters of the text are kept as 12
      // Base64 characters.
      EXPECT_EQ(Base64Tool::base64_decode(r.Custom), R"({"k":"v"})");
      EXPECT_EQ(r.Custom, "eyJrIjoidiJ9");
      EXPECT_EQ(r.Track2dMapUrl, "https://maps.test/m");
    }
    if (c.name == "case") {
      // The key fields hold the spelling found in the reply, not the canonical one.
      EXPECT_EQ(r.ImgIdKey, "imgid");
      EXPECT_EQ(r.RealWidthKey, "REALWIDTH");
    }
  }
  EXPECT_NE(output.find("Find Image : Poster"), std::string::npos) << output;
  EXPECT_NE(output.find("No Image"), std::string::npos) << output;

  // Every request passed the server's checks, and nothing printed any secret.
  const std::vector<nlohmann::json> seen = server.requests();
  // One request for each case also means that neither the 500 nor the timeout led to a second try.
  EXPECT_EQ(seen.size(), cases.size());
  for (const nlohmann::json& request : seen) {
    EXPECT_EQ(request["problems"], nlohmann::json::array()) << request["path"];
    const std::string authorization = request["headers"].value("Authorization", "");
    ASSERT_GT(authorization.size(), 40u);
    // Leaves out the first six characters, so a token printed without them is still found.
    EXPECT_EQ(output.find(authorization.substr(6)), std::string::npos) << "token printed";
    // The tail is searched for separately, so printing just the end of the token fails as well.
    EXPECT_EQ(output.find(authorization.substr(authorization.size() - 43)), std::string::npos);
  }
  EXPECT_EQ(output.find(SECRET_ID), std::string::npos) << output;
  EXPECT_EQ(output.find(SECRET_KEY), std::string::npos) << output;
}

// The route exists and two of the bases carry the real port, so a request sent over plain HTTP or
// without a scheme could reach the server and be listed.
TEST_F(CloudRecognitionRequestTest, WithoutAnHttpsServiceNothingIsSent) {
  HttpsTestServer& server = serve({{"/api/Recognize", reply(R"({"ImgId":"x"})")}});
  const std::string bytes = packet();
  const std::string port = std::to_string(server.port());
  for (const std::string& base : {std::string(), "http://127.0.0.1:" + port, "127.0.0.1:" + port}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(recognize(base, bytes)) << base;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("OrvexAR-Native: "), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
  // Looks at freshly constructed settings, not at the ones changed above.
  EXPECT_TRUE(CloudServiceSettings().baseUrl.empty()) << "no built-in service";
}

TEST_F(CloudRecognitionRequestTest, TheTokenClaimsAreTextsWithSixtyFourBitSeconds) {
  // 2040-01-01: past the 32-bit end of 2038, the same decimal text.
  const nlohmann::json claims =
      nlohmann::json::parse(CloudRecognitionAPIController::tokenPayload("id \"1\"", 2208988800LL));
  // 2208988800 is above 2147483647, so a signed 32-bit value would turn negative. Comparing parsed
  // JSON ignores member order and white space, and shows that the quotes in the id were escaped.
  EXPECT_EQ(claims, (nlohmann::json{{"secId", "id \"1\""}, {"iat", "2208988800"}}));
  EXPECT_NE(CloudRecognitionAPIController::tokenPayload("a", 1).find('\n'), std::string::npos);
}

TEST(CloudRecognitionReply, MalformedRepliesGiveNoRecordAndOneLine) {
  // 200000 nested arrays are valid JSON, but code that recursed once per level could exhaust the
  // stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  for (const std::string& data :
       {std::string(), std::string("{"), std::string("\"text\""), std::string("{\"ImgId\":\"a\"} x"), deep,
        std::string("{\"ImgId\":\"a\",\"ImgGSUrl\":\"https://h/\"}"),
        std::string("{\"ImgId\":\"a\",\"ImgGSUrl\":\"https://h/.jpg\"}"),
        std::string("{\"ImgId\":\"a\",\"ImgGSUrl\":7}"), std::string("{\"ImgId\":\"\\u0000\xff\"}")}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Cuts the text in the failure message, since the nested case is 400000 characters long.
    EXPECT_FALSE(CloudRecognitionAPIController::recordOfReply(data)) << data.substr(0, 60);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Both streams are counted together, so a reply reported on each of them would fail with 2.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

TEST(CloudRecognitionReply, TheFirstMatchingNameClaimsEachKey) {
  // "IMGID" matches although its case differs. The number 7 and the value true have the wrong type
  // and leave "" and 0.
  const nlohmann::json reply = nlohmann::json::parse(
      R"({"IMGID":"big","Other":"x","name":"","custom":7,"ImgGSUrl":"https://h/a%20b.png","RealWidth":true})");
  CloudRecognitionData record;
  record.initWithData(&reply);
  EXPECT_EQ(record.ImgId, "big");
  EXPECT_EQ(record.ImgIdKey, "IMGID");
  // An empty text still claims its key, so NameKey is set while Name stays empty.
  EXPECT_EQ(record.NameKey, "name");
  EXPECT_EQ(record.Name, "");
  EXPECT_EQ(record.Custom, "");
  EXPECT_EQ(record.RealWidth, 0.0f);
  // "a%20b" is decoded, the blank becomes "_", and a suffix follows the "-". rfind with position 0
  // tests for a prefix, which leaves the suffix open.
  EXPECT_EQ(record.ImgGSName.rfind("a_b-", 0), 0u) << record.ImgGSName;
  // A null reply must also wipe what the earlier call stored, so a reused record keeps no old
  // values.
  record.initWithData(nullptr);
  EXPECT_TRUE(record.ImgId.empty() && record.ImgIdKey.empty() && record.ImgGSName.empty());
}

}  // namespace
}  // namespace orvexAR::test
