#pragma once
// Fixture of the cloud network tests: a temporary folder, a certificate
// authority the client trusts (CloudServiceSettings::caFile) and its
// certificate for 127.0.0.1 and localhost, and a helper that waits for
// completions and counts them. The settings are restored afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/CloudServiceSettings.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestCertificates.h"

namespace orvexAR::test {

/// Collects the calls of a completion from any thread.
template <typename Call>
class Calls {
 public:
  void add(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  /// Waits until `n` calls arrived (or `seconds` passed); returns them.
  std::vector<Call> waitFor(size_t n, double seconds = 20.0) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls_.size() >= n; });
    return calls_;
  }

 private:
  std::mutex mutex_;  ///< guards calls_
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

class LoopbackService : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = CloudServiceSettings::current();
    std::string pattern = testing::TempDir() + "orvex-cloud-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    authority_ = std::make_unique<TestCertificateAuthority>(folder_, "trusted");
    certificate_ = authority_->issue("loopback", {"127.0.0.1"}, {"localhost"});
    CloudServiceSettings settings;
    settings.caFile = authority_->caFile();
    CloudServiceSettings::set(settings);
  }
  void TearDown() override {
    server_.reset();
    CloudServiceSettings::set(saved_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  /// Starts the server with `routes` (and the expected credentials and packet).
  HttpsTestServer& serve(nlohmann::json routes, const std::string& secretId = "",
                         const std::string& secretKey = "", const std::string& packet = "") {
    HttpsTestServer::Options options;
    options.routes = std::move(routes);
    options.certificate = certificate_;
    options.secretId = secretId;
    options.secretKey = secretKey;
    options.packet = packet;
    server_ = std::make_unique<HttpsTestServer>(folder_, options);
    return *server_;
  }

  /// Changes the process-wide settings for this test.
  template <typename Change>
  void changeSettings(Change change) {
    CloudServiceSettings settings = CloudServiceSettings::current();
    change(settings);
    CloudServiceSettings::set(settings);
  }

  /// The names of the entries in `folder`.
  std::vector<std::string> filesIn(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string folder_;
  std::unique_ptr<TestCertificateAuthority> authority_;
  CertificateFiles certificate_;
  std::unique_ptr<HttpsTestServer> server_;
  CloudServiceSettings saved_;
};

}  // namespace orvexAR::test
