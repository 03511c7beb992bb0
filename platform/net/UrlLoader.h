#pragma once
// The host's URL loading on libcurl: one worker thread runs a multi handle,
// so transfers to the same host share connections and TLS sessions. Only
// https is spoken, for the first request and every redirect (at most
// MAX_REDIRECTS); the peer's certificate and host name are always verified
// against the request's CA file, or the system store without one. Nothing
// is logged and libcurl's verbose output stays off, so header values (such
// as tokens) never reach any output.
//
// Threading: `send` and `defer` may be called from any thread, a completion
// included. Every completion runs exactly once on the worker thread, with no
// lock of the loader held. Destroying the loader fails the transfers still
// running ("cancelled") and joins the worker; it must not be destroyed from
// its own completions.

#include <curl/curl.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvexAR {

/// One request of the loader.
struct UrlRequest {
  std::string url;
  /// "GET" or "POST".
  std::string method = "GET";
  /// Header lines "Name: value".
  std::vector<std::string> headers;
  /// The body, when there is one.
  std::optional<std::string> body;
  /// PEM file of trusted certificate authorities; empty: the system store.
  std::string caFile;
  /// Longest time of the whole transfer and of connecting, in milliseconds.
  long timeoutMs = 15000;
  long connectTimeoutMs = 5000;
  /// Longest reply body; a longer one stops the transfer.
  size_t maxBytes = 1 << 20;
  /// When not negative the body is written to this descriptor (which the
  /// caller owns and closes) instead of being kept in the response.
  int sinkFd = -1;
};

/// How a request ended.
struct UrlResponse {
  /// A response arrived (whatever its status) and was read whole.
  bool completed = false;
  /// Its HTTP status (0 without a response).
  long status = 0;
  /// The body, unless it went to the request's descriptor.
  std::string data;
  /// What went wrong, for messages; empty when completed.
  std::string error;
  /// The body passed the request's maxBytes.
  bool tooLarge = false;
  /// Writing to the request's descriptor failed.
  bool sinkFailed = false;
};

class UrlLoader {
 public:
  using Completion = std::function<void(UrlResponse)>;

  /// Redirects followed at most.
  static constexpr long MAX_REDIRECTS = 5;

  UrlLoader();
  ~UrlLoader();
  UrlLoader(const UrlLoader&) = delete;
  UrlLoader& operator=(const UrlLoader&) = delete;

  /// The process-wide loader (made on first use, never destroyed).
  static UrlLoader& shared();

  /// Starts the request; `done` receives how it ended.
  void send(UrlRequest request, Completion done);

  /// Runs `task` on the worker thread (for completions that fail before any
  /// transfer starts).
  void defer(std::function<void()> task);

 private:
  struct Transfer;

  void run();
  void start(std::unique_ptr<Transfer> transfer);
  void finish(CURL* easy, CURLcode result);

  /// Guards queued_, tasks_ and stopping_.
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> queued_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  /// Worker-thread only: the multi handle, the shared TLS session cache and
  /// the running transfers.
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::vector<std::unique_ptr<Transfer>> running_;
  std::thread worker_;
};

}  // namespace orvexAR
