#pragma once
// The loopback HTTPS server of the cloud tests: tests/support/
// https_test_server.py run by python3 with scripted routes, bound to
// 127.0.0.1 on a port the system picks. Every request it receives is read
// back from its log, with what the recognition check found wrong.

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/TestCertificates.h"

namespace orvexAR::test {

class HttpsTestServer {
 public:
  struct Options {
    /// Routes keyed by path (see the script for their members).
    nlohmann::json routes = nlohmann::json::object();
    CertificateFiles certificate;
    /// Credentials and packet the "recognize" check expects.
    std::string secretId, secretKey;
    std::string packet;
  };

  /// Starts the server in `folder` (its routes, log and packet files go
  /// there); fails the current test when it does not come up.
  HttpsTestServer(const std::string& folder, const Options& options);
  /// Stops the server (closing its input) and waits for it.
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  /// "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;
  /// The requests received so far, oldest first.
  std::vector<nlohmann::json> requests() const;
  /// How many requests asked for `path` (query included).
  int count(const std::string& path) const;

 private:
  void start(const std::string& folder, const Options& options);

  std::string log_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

}  // namespace orvexAR::test
