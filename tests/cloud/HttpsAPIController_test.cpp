// The HTTPS client against the loopback server: request bodies and codes,
// verified TLS peers, https-only URLs and redirects, bounded replies and
// timeouts, and downloads that land whole or leave nothing behind.

#include "cloud/HttpsAPIController.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "cloud/Base64Tool.h"
#include "cloud/ImageFileName.h"
#include "platform/net/UrlLoader.h"
#include "tests/cloud/LoopbackService.h"

namespace orvexAR::test {
namespace {

// What one POST completion delivered. The defaults, code 0 and empty optionals, are what post
// hands back when no completion arrived in time.
struct Reply {
  std::optional<std::string> data;
  int32_t code = 0;
  std::optional<std::string> message;
};

// What one download completion delivered, plus the thread it ran on, which tells a completion made
// inside the call from one made later by another thread.
struct Download {
  int32_t code = 0;
  std::optional<std::string> message;
  std::optional<std::string> path;
  std::thread::id thread;
};

using Clock = std::chrono::steady_clock;

// Turns the callback interface into blocking calls: post and download send one request, wait for
// its completion and return its arguments as a value. Since they block, consecutive calls in a
// test reach the server in the order written.
class HttpsAPIControllerTest : public LoopbackService {
 protected:
  /// Sends one request and waits for its completion, which must come once.
  Reply post(const std::string& url, const HttpsAPIController::Dictionary& headers,
             const HttpsAPIController::Dictionary* params, double timeOut = 5.0) {
    // The callback refers to this local, so the wait has to outlast the request: waitFor allows 20
    // seconds, while the longest timeout passed to post here is 5.
    Calls<Reply> calls;
    HttpsAPIController::POST(url, headers, params, timeOut,
                             [&calls](std::optional<std::string> data, int32_t code,
                                      std::optional<std::string> message) {
                               calls.add({std::move(data), code, std::move(message)});
                             });
    std::vector<Reply> got = calls.waitFor(1);
    // The first wait returns as soon as one call is there. A wrong second completion would follow
    // shortly after, so the pause gives it time to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // With one call already collected this returns at once and hands back whatever has arrived by
    // now, one entry per completion.
    got = calls.waitFor(1, 0);
    EXPECT_EQ(got.size(), 1u) << url;
    // An empty list has already failed the expectation above; the default only keeps got[0] from
    // reading past the end.
    return got.empty() ? Reply{} : got[0];
  }

  Download download(const std::string& remote, const std::string& local) {
    Calls<Download> calls;
    // Same scheme as post, except that the completion may run before this call returns, when the
    // target file exists already.
    HttpsAPIController::download(remote, local,
                                 [&calls](int32_t code, std::optional<std::string> message,
                                          std::optional<std::string> path) {
                                   calls.add({code, std::move(message), std::move(path),
                                              std::this_thread::get_id()});
                                 });
    std::vector<Download> got = calls.waitFor(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = calls.waitFor(1, 0);
    EXPECT_EQ(got.size(), 1u) << remote;
    return got.empty() ? Download{} : got[0];
  }

  std::string files() const { return folder_ + "/files"; }
  // mkdir fails on an existing folder, so a test calls this once. The folder starts out missing
  // because the fixture makes a new folder_ for each test.
  void makeFiles() { ASSERT_EQ(::mkdir(files().c_str(), 0700), 0); }

  // Reads in binary so that bytes compare exactly. A file that can't be opened gives an empty
  // string, not an error.
  static std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

const HttpsAPIController::Dictionary FORM = {{"Content-Type", "application/x-www-form-urlencoded"}};
const HttpsAPIController::Dictionary JSON = {{"Content-Type", "application/json"}};

/// Splits a form body back into its pairs.
std::map<std::string, std::string> parseForm(const std::string& body) {
  std::map<std::string, std::string> pairs;
  std::stringstream in(body);
  std::string pair;
  while (std::getline(in, pair, '&')) {
    // The split at the first '=' comes before decoding, so encoded separators stay inside their
    // part: "k%26%3Dy=v%3D1" gives key "k&=y" and value "v=1". Without any '=' the whole pair is
    // the key and the value is empty.
    const size_t eq = pair.find('=');
    pairs[percentDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
  }
  return pairs;
}

// Six requests go out one after another and are checked together at the end, so seen[i] is the
// i-th post of this test: two forms, a JSON body, a plain one and two more JSON bodies.
TEST_F(HttpsAPIControllerTest, BodiesFollowTheContentType) {
  HttpsTestServer& server = serve({{"/form", {{"body", "done"}}}, {"/json", {{"body", "{}"}}},
                                   {"/plain", {{"body", ""}}}});
  const HttpsAPIController::Dictionary one = {{"a", "1"}};
  Reply reply = post(server.url("/form"), FORM, &one);
  EXPECT_EQ(reply.code, HttpsAPIController::SUCCESS);
  EXPECT_EQ(reply.data.value_or(""), "done");
  EXPECT_FALSE(reply.message);

  // The first pair carries the form's own separators, a space and a percent sign in key and value;
  // the second has an empty value, which must still be sent.
  const HttpsAPIController::Dictionary awkward = {{"k&=y", "v=1&w=2 %~"}, {"b", ""}};
  EXPECT_EQ(post(server.url("/form"), FORM, &awkward).code, HttpsAPIController::SUCCESS);
  EXPECT_EQ(post(server.url("/json"), JSON, &awkward).code, HttpsAPIController::SUCCESS);
  // A content type that is neither form nor JSON sends no body even though parameters are given,
  // while the extra header still goes out.
  const HttpsAPIController::Dictionary plain = {{"Content-Type", "text/plain"}, {"X-Extra", "yes"}};
  EXPECT_EQ(post(server.url("/plain"), plain, &awkward).code, HttpsAPIController::SUCCESS);
  // Strings that JSON must escape (quote, backslash, newline, control byte), a valid UTF-8 letter,
  // a byte that is invalid UTF-8, and a value of 5000 characters.
  const HttpsAPIController::Dictionary texts = {
      {"quote\"", "back\\slash\nline\x01"}, {"caf\xc3\xa9", "bad \xff byte"}, {"long", std::string(5000, 'q')}};
  EXPECT_EQ(post(server.url("/json"), JSON, &texts).code, HttpsAPIController::SUCCESS);
  const HttpsAPIController::Dictionary none;
  EXPECT_EQ(post(server.url("/json"), JSON, &none).code, HttpsAPIController::SUCCESS);

  const std::vector<nlohmann::json> seen = server.requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["body"], "a=1");
  const std::string form = seen[1]["body"];
  // "b" comes first because the pairs are in key order, not in the order written above. A space
  // becomes %20 and not '+', and '~' stays as it is.
  EXPECT_EQ(form, "b=&k%26%3Dy=v%3D1%26w%3D2%20%25~");
  EXPECT_EQ(parseForm(form), awkward);
  const nlohmann::json json = nlohmann::json::parse(seen[2]["body"].get<std::string>());
  EXPECT_EQ(json, nlohmann::json(awkward));
  // None of these strings contains a newline, so one in the body can only come from the
  // indentation.
  EXPECT_NE(seen[2]["body"].get<std::string>().find('\n'), std::string::npos) << "pretty-printed";
  EXPECT_EQ(seen[3]["body_size"], 0);
  EXPECT_EQ(seen[3]["headers"]["X-Extra"], "yes");
  // JSON bodies are written as the JSON library writes them pretty-printed.
  const auto sent = [&](size_t i) { return Base64Tool::base64_decode(seen[i]["body_b64"].get<std::string>()); };
  // The replace handler matters for the 0xff byte: the library's default handler throws on invalid
  // UTF-8, this one writes the replacement character instead.
  const auto written = [](const HttpsAPIController::Dictionary& d) {
    return nlohmann::json(d).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Compared through the base64 copy of the body, so that the exact bytes count and not just an
  // equal JSON value.
  EXPECT_EQ(sent(2), written(awkward));
  EXPECT_EQ(sent(4), written(texts));
  EXPECT_EQ(sent(5), "{}");
}

// Whatever goes wrong, be it status, size, time, redirect, scheme, connection or URL syntax, the
// caller sees the same form of result: code 100, no data and a message that isn't empty.
TEST_F(HttpsAPIControllerTest, FailuresCompleteOnceWithCode100) {
  // The two big routes send one byte more than 1 MiB (1048577 bytes) and "/limit" exactly 1048576,
  // so the bound is tested from both sides.
  HttpsTestServer& server =
      serve({{"/error", {{"status", 500}, {"body", "broken"}}},
             {"/big", {{"repeat", {"x", (1 << 20) + 1}}}},
             {"/big-unsized", {{"repeat", {"x", (1 << 20) + 1}}, {"close", true}}},
             {"/limit", {{"repeat", {"x", 1 << 20}}}},
             {"/slow", {{"delay", 3}, {"body", "late"}}},
             {"/to-http", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:{port}/error"}}}}},
             {"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}}});
  struct Case {
    std::string url;
    double timeOut;
  };
  const std::vector<Case> cases = {
      {server.url("/error"), 5}, {server.url("/big"), 5},       {server.url("/big-unsized"), 5},
      {server.url("/slow"), 1},  {server.url("/to-http"), 5},   {server.url("/loop"), 5},
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/error", 5},
      {"ftp://127.0.0.1/x", 5},  {"https://127.0.0.1:1/closed", 5}, {"not a url", 5},
  };
  // "/slow" answers 200 after 3 s: code 100 means its 1 s timeout ended it.
  for (const Case& c : cases) {
    const Reply reply = post(c.url, {}, nullptr, c.timeOut);
    EXPECT_EQ(reply.code, HttpsAPIController::REQUEST_FAILED) << c.url;
    EXPECT_FALSE(reply.data) << c.url;
    EXPECT_TRUE(reply.message && !reply.message->empty()) << c.url;
  }
  // A reply of exactly the limit is accepted, so the bound is inclusive.
  EXPECT_EQ(post(server.url("/limit"), {}, nullptr).data.value_or("").size(), size_t(1) << 20);
  // Only the first case may reach "/error". The redirect and the plain http URL name the same path
  // on the same port, so following either would show up here.
  EXPECT_EQ(server.count("/error"), 1) << "the http URLs never connected";
  // The first request plus one for each redirect allowed; the next redirect ends the load.
  EXPECT_EQ(server.count("/loop"), 1 + int(UrlLoader::MAX_REDIRECTS));
}

// Zero, a negative number, NaN and infinity are no usable timeouts, and each must fall back to the
// value in the settings.
TEST_F(HttpsAPIControllerTest, TimeoutsWithoutAFiniteValueTakeTheSettings) {
  HttpsTestServer& server = serve({{"/slow", {{"delay", 4}, {"body", "late"}}}});
  changeSettings([](CloudServiceSettings& s) { s.requestTimeout = 0.5; });
  // "/slow" answers 200 after 4 s: code 100 means the settings' timeout
  // ended it, and not before that timeout.
  for (const double timeOut : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    const auto start = Clock::now();
    EXPECT_EQ(post(server.url("/slow"), {}, nullptr, timeOut).code, HttpsAPIController::REQUEST_FAILED);
    // The bound sits 0.05 s below the setting of 0.5 s to allow for timer differences. It catches
    // a timeout of 0 or -1 taken literally, which would fail at once with the same code.
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.45) << timeOut;
  }
}

// Each certificate breaks one condition only: "foreign" has the right address but comes from an
// authority the client wasn't given, "misnamed" comes from the trusted authority but names another
// host.
TEST_F(HttpsAPIControllerTest, PeersOfAnotherAuthorityOrNameAreRefused) {
  TestCertificateAuthority other(folder_, "other");
  const CertificateFiles foreign = other.issue("foreign", {"127.0.0.1"}, {"localhost"});
  const CertificateFiles misnamed = authority_->issue("misnamed", {"127.0.0.2"}, {"elsewhere.test"});
  for (const CertificateFiles& certificate : {foreign, misnamed}) {
    HttpsTestServer::Options options;
    options.routes = {{"/ok", {{"body", "fine"}}}};
    options.certificate = certificate;
    // Built directly because serve always uses the fixture's own certificate.
    HttpsTestServer server(folder_, options);
    const Reply reply = post(server.url("/ok"), {}, nullptr);
    EXPECT_EQ(reply.code, HttpsAPIController::REQUEST_FAILED) << certificate.certificate;
    EXPECT_FALSE(reply.data);
    // No request arrived, so the connection ended before any header or body was sent.
    EXPECT_EQ(server.count("/ok"), 0);
  }
  // The trusted certificate itself is accepted.
  HttpsTestServer& server = serve({{"/ok", {{"body", "fine"}}}});
  EXPECT_EQ(post(server.url("/ok"), {}, nullptr).data.value_or(""), "fine");
}

TEST_F(HttpsAPIControllerTest, HeadersFollowNoRedirectToAnotherHost) {
  HttpsTestServer& server = serve({
      {"/same", {{"status", 302}, {"headers", {{"Location", "/landing"}}}}},
      {"/away", {{"status", 302}, {"headers", {{"Location", "https://localhost:{port}/landing"}}}}},
      {"/landing", {{"body", "here"}}},
  });
  const HttpsAPIController::Dictionary token = {{"Authorization", "Token abc.def.ghi"}};
  EXPECT_EQ(post(server.url("/same"), token, nullptr).data.value_or(""), "here");
  // The redirect is still followed and succeeds; only the Authorization header is dropped on the
  // way.
  EXPECT_EQ(post(server.url("/away"), token, nullptr).data.value_or(""), "here");
  std::vector<bool> authorized;
  for (const nlohmann::json& r : server.requests()) {
    if (r["path"] == "/landing") authorized.push_back(r["headers"].contains("Authorization"));
  }
  // "/landing" was reached twice, first from "/same" with the header, then from "/away" without
  // it.
  EXPECT_EQ(authorized, (std::vector<bool>{true, false}));
}

TEST_F(HttpsAPIControllerTest, AnExistingFileCompletesAtOnceOnTheCallersThread) {
  HttpsTestServer& server = serve({{"/a.jpg", {{"body", "new"}}}});
  makeFiles();
  const std::string local = files() + "/a.jpg";
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the download looks for it.
  std::ofstream(local) << "old";
  const Download got = download(server.url("/a.jpg"), local);
  EXPECT_EQ(got.code, HttpsAPIController::SUCCESS);
  EXPECT_EQ(got.path.value_or(""), local);
  EXPECT_FALSE(got.message);
  EXPECT_EQ(got.thread, std::this_thread::get_id());
  // The old content and the count of 0 show that an existing file is neither replaced nor compared
  // with the server's.
  EXPECT_EQ(contentOf(local), "old");
  EXPECT_EQ(server.count("/a.jpg"), 0);
}

TEST_F(HttpsAPIControllerTest, AFreshDownloadLandsWholeAndPrivate) {
  std::string image;
  // A repeating alphabet instead of a single letter, so that shifted or swapped pieces are likely
  // to change the content.
  for (int i = 0; i < 300000; ++i) image.push_back(static_cast<char>('A' + i % 26));
  HttpsTestServer& server = serve({{"/img/b.jpg", {{"body", image}}},
                                   {"/moved", {{"status", 301}, {"headers", {{"Location", "/img/b.jpg"}}}}}});
  makeFiles();
  // "/b.jpg" is loaded directly and "/c.jpg" through a 301 redirect to the same image, so both
  // files must hold the same bytes.
  for (const char* name : {"/b.jpg", "/c.jpg"}) {
    const std::string local = files() + name;
    const Download got = download(server.url(name == std::string("/b.jpg") ? "/img/b.jpg" : "/moved"), local);
    EXPECT_EQ(got.code, HttpsAPIController::SUCCESS) << got.message.value_or("");
    EXPECT_EQ(got.path.value_or(""), local);
    EXPECT_NE(got.thread, std::this_thread::get_id());
    EXPECT_EQ(contentOf(local), image);
    struct stat st;
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(filesIn(files()).size(), 2u) << "no temporary file stays";
}

TEST_F(HttpsAPIControllerTest, FailedDownloadsLeaveNothing) {
  // A real, readable file: if file URLs were followed, the load would succeed and the test would
  // notice.
  const std::string secret = folder_ + "/secret.txt";
  std::ofstream(secret) << "local secret";
  // The huge routes exceed 32 MiB (33554432 bytes) by one byte.
  HttpsTestServer& server = serve({
      {"/huge.jpg", {{"repeat", {"x", (32 << 20) + 1}}}},
      {"/huge-unsized.jpg", {{"repeat", {"x", (32 << 20) + 1}}, {"close", true}}},
      {"/to-http.jpg", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:{port}/x.jpg"}}}}},
      {"/to-file.jpg", {{"status", 302}, {"headers", {{"Location", "file://" + secret}}}}},
      {"/cut.jpg", {{"repeat", {"y", 50000}}, {"cut", true}}},
  });
  makeFiles();
  // One target serves all cases in the loop, so a file left by one of them would make the next
  // complete at once with SUCCESS.
  const std::string local = files() + "/target.jpg";
  const std::string port = std::to_string(server.port());
  for (const std::string& remote :
       {server.url("/missing.jpg"), server.url("/cut.jpg"), server.url("/huge.jpg"), server.url("/huge-unsized.jpg"),
        server.url("/to-http.jpg"), server.url("/to-file.jpg"), "http://127.0.0.1:" + port + "/x.jpg",
        "file://" + secret, std::string("https://127.0.0.1:1/closed.jpg")}) {
    const Download got = download(remote, local);
    EXPECT_EQ(got.code, HttpsAPIController::REQUEST_FAILED) << remote;
    EXPECT_FALSE(got.path) << remote;
    EXPECT_TRUE(got.message) << remote;
    // Looks at the whole folder and not just the target, so a leftover under a temporary name
    // fails too.
    EXPECT_TRUE(filesIn(files()).empty()) << remote;
  }
  EXPECT_EQ(server.count("/x.jpg"), 0);
  EXPECT_EQ(server.count("/missing.jpg"), 1);

  // A missing target folder has its own code, and the unchanged count of 1 below shows that it is
  // found out before a request is sent.
  const Download noFolder = download(server.url("/missing.jpg"), folder_ + "/absent/target.jpg");
  EXPECT_EQ(noFolder.code, HttpsAPIController::COPY_FAILED);
  EXPECT_FALSE(noFolder.path);
  EXPECT_EQ(server.count("/missing.jpg"), 1) << "nothing is loaded without a place for it";
}

}  // namespace
}  // namespace orvexAR::test
