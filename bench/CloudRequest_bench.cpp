// One recognition request of a 30 kB packet on the loopback HTTPS server
// (tests/support/https_test_server.py, a fixed reply): Recognize with its
// token, base64 body and reply record (Recognize30k/ours), beside a plain
// libcurl POST of the same body with a new easy handle per request, as a
// first user writes it (/curl_new_handle), and with one reused handle
// (/curl_reused_handle). RecognizeCold30k: the first request to a server
// nobody has connected to yet (a new server per iteration, its start not
// timed).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>

#include "cloud/Base64Tool.h"
#include "cloud/CloudRecognitionAPIController.h"
#include "cloud/CloudServiceSettings.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using orvexAR::CloudRecognitionAPIController;
using orvexAR::CloudServiceSettings;
using orvexAR::test::HttpsTestServer;

constexpr const char* REPLY =
    R"({"ImgId":"id-1","Name":"Poster","ImgGSUrl":"https://images.test/poster.jpg","RealWidth":0.2})";

/// A folder, an authority and one server for the whole run.
struct Loopback {
  std::string folder;
  std::unique_ptr<orvexAR::test::TestCertificateAuthority> authority;
  orvexAR::test::CertificateFiles certificate;
  std::string packet;
  std::string body;

  Loopback() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/orvex-bench-XXXXXX";
    folder = ::mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
    authority = std::make_unique<orvexAR::test::TestCertificateAuthority>(folder, "bench");
    certificate = authority->issue("loopback", {"127.0.0.1"});
    std::mt19937 random(20170101u);
    packet.resize(30000);
    for (char& b : packet) b = static_cast<char>(random() & 0xFF);
    body = "{\n  \"RecogArrayStr\": \"" + orvexAR::Base64Tool::base64_encode(packet) +
           "\",\n  \"ReqV\": \"4.0.x\"\n}";
    CloudServiceSettings settings;
    settings.caFile = authority->caFile();
    CloudServiceSettings::set(settings);
  }
  ~Loopback() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::unique_ptr<HttpsTestServer> start() {
    HttpsTestServer::Options options;
    options.routes = {{"/api/Recognize", {{"body", REPLY}}}};
    options.certificate = certificate;
    return std::make_unique<HttpsTestServer>(folder, options);
  }

  static Loopback& get() {
    static Loopback loopback;
    return loopback;
  }
};

bool recognize(const HttpsTestServer& server) {
  Loopback& l = Loopback::get();
  CloudServiceSettings settings = CloudServiceSettings::current();
  settings.baseUrl = server.url();
  CloudServiceSettings::set(settings);
  std::promise<bool> done;
  CloudRecognitionAPIController::Recognize("bench-id", "bench-key", l.packet.data(), l.packet.size(),
                                           [&done](std::optional<orvexAR::CloudRecognitionData> r) {
                                             done.set_value(r.has_value());
                                           });
  return done.get_future().get();
}

size_t keep(char* bytes, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(bytes, size * count);
  return size * count;
}

/// The plain POST on `easy`; true with status 200.
bool plainPost(CURL* easy, const HttpsTestServer& server, std::string& reply) {
  Loopback& l = Loopback::get();
  const std::string url = server.url("/api/Recognize");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Authorization: Token aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa."
                                       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb."
                                       "ccccccccccccccccccccccccccccccccccccccccccc");
  headers = curl_slist_append(headers, "Expect:");
  reply.clear();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, l.authority->caFile().c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, l.body.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(l.body.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  return result == CURLE_OK && status == 200;
}

void oursWarm(benchmark::State& state) {
  const auto server = Loopback::get().start();
  if (!recognize(*server)) return state.SkipWithError("no record");
  for (auto _ : state) {
    if (!recognize(*server)) return state.SkipWithError("no record");
  }
}

void curlNewHandle(benchmark::State& state) {
  const auto server = Loopback::get().start();
  std::string reply;
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    const bool ok = plainPost(easy, *server, reply);
    curl_easy_cleanup(easy);
    if (!ok) return state.SkipWithError("request failed");
  }
}

void curlReusedHandle(benchmark::State& state) {
  const auto server = Loopback::get().start();
  CURL* easy = curl_easy_init();
  std::string reply;
  if (!plainPost(easy, *server, reply)) return state.SkipWithError("request failed");
  for (auto _ : state) {
    if (!plainPost(easy, *server, reply)) {
      curl_easy_cleanup(easy);
      return state.SkipWithError("request failed");
    }
  }
  curl_easy_cleanup(easy);
}

void oursCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto server = Loopback::get().start();
    state.ResumeTiming();
    if (!recognize(*server)) return state.SkipWithError("no record");
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
}

void curlCold(benchmark::State& state) {
  std::string reply;
  for (auto _ : state) {
    state.PauseTiming();
    auto server = Loopback::get().start();
    state.ResumeTiming();
    CURL* easy = curl_easy_init();
    const bool ok = plainPost(easy, *server, reply);
    curl_easy_cleanup(easy);
    if (!ok) return state.SkipWithError("request failed");
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(oursWarm)->Name("Recognize30k/ours")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(curlNewHandle)->Name("Recognize30k/curl_new_handle")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(curlReusedHandle)->Name("Recognize30k/curl_reused_handle")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(oursCold)->Name("RecognizeCold30k/ours")->UseRealTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(curlCold)->Name("RecognizeCold30k/curl_new_handle")->UseRealTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace
