/*
 * Runs HTTPS transfers on one worker thread that drives a libcurl multi handle. Callers on other
 * threads only append to two mutex-guarded queues and wake the worker, which takes the queues
 * over, runs the tasks, starts the transfers and reports each result through its completion.
 * Completions and tasks run on the worker without the mutex held, so they may queue more work, but
 * a slow one holds up the other transfers. Destruction cancels what is queued or running before
 * the curl handles are released.
 */
#include "platform/net/UrlLoader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace orvexAR {

// One request with all that libcurl points into while it runs: URL, body, header list and error
// buffer. The easy handle also stores this object's address, so a Transfer must stay where it was
// allocated; the queues move only the unique_ptr.
struct UrlLoader::Transfer {
  UrlRequest request;
  Completion done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  UrlResponse response;
  size_t received = 0;
  char errorText[CURL_ERROR_SIZE] = {0};

  ~Transfer() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }

  /// libcurl's write callback: keeps or writes the body, and stops the
  /// transfer (by taking fewer bytes than offered) past maxBytes or when the
  /// descriptor refuses them.
  static size_t receive(char* bytes, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // `received` never exceeds maxBytes, so the subtraction cannot wrap. With maxBytes 100 and 90
    // received, a block of 10 passes and one of 11 stops the transfer.
    if (n > self->request.maxBytes - self->received) {
      self->response.tooLarge = true;
      return 0;
    }
    self->received += n;
    if (self->request.sinkFd < 0) {
      self->response.data.append(bytes, n);
      return n;
    }
    size_t written = 0;
    // write may take only part of the block, so the loop goes on from what was written; an
    // interrupted call is simply repeated.
    while (written < n) {
      const ssize_t w = ::write(self->request.sinkFd, bytes + written, n - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        self->response.sinkFailed = true;
        return 0;
      }
      written += static_cast<size_t>(w);
    }
    return n;
  }

  /// Sets the options; false (with response.error) when libcurl refuses one.
  bool configure(CURLSH* share) {
    easy = curl_easy_init();
    if (!easy) {
      response.error = "cannot make a transfer handle";
      return false;
    }
    for (const std::string& line : request.headers) headers = curl_slist_append(headers, line.c_str());
    // A body is sent at once, without waiting for "100 Continue".
    if (request.body) headers = curl_slist_append(headers, "Expect:");
    CURLcode c = CURLE_OK;
    // After the first refused option the rest are skipped, so `c` keeps the error that is
    // reported.
    const auto set = [&](CURLoption option, auto value) {
      if (c == CURLE_OK) c = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!request.caFile.empty()) set(CURLOPT_CAINFO, request.caFile.c_str());
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_NOPROGRESS, 1L);
    set(CURLOPT_TIMEOUT_MS, request.timeoutMs);
    set(CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxBytes));
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_WRITEFUNCTION, &Transfer::receive);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    set(CURLOPT_SHARE, share);
    if (headers) set(CURLOPT_HTTPHEADER, headers);
    // CURLOPT_POSTFIELDS does not copy the body, so it must live in `request` until the transfer
    // ends. It also makes the request a POST, hence the custom method name for others such as PUT.
    if (request.body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
      set(CURLOPT_POSTFIELDS, request.body->data());
      if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "POST") {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
      set(CURLOPT_POSTFIELDS, "");
    } else if (request.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (c != CURLE_OK) {
      response.error = curl_easy_strerror(c);
      return false;
    }
    return true;
  }

  /// Fills the response from libcurl's result.
  void conclude(CURLcode result) {
    // An HTTP error status such as 404 also arrives here as completed; callers must check
    // `status`.
    if (result == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      response.completed = true;
      response.status = status;
      return;
    }
    // libcurl gives this result when the announced length is over the limit, possibly before
    // receive has seen a byte.
    if (result == CURLE_FILESIZE_EXCEEDED) response.tooLarge = true;
    if (response.tooLarge) {
      response.error = "reply longer than " + std::to_string(request.maxBytes) + " bytes";
    } else if (response.sinkFailed) {
      response.error = "cannot write the reply to its file";
    } else {
      response.error = curl_easy_strerror(result);
      if (errorText[0] != '\0') response.error += std::string(": ") + errorText;
    }
    // A failed transfer hands over no partial body; bytes already written to a descriptor stay
    // there.
    response.data.clear();
  }
};

UrlLoader::UrlLoader() {
  static std::once_flag global;
  // The global set-up is done once per process, however many loaders are made.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  multi_ = curl_multi_init();
  share_ = curl_share_init();
  // Only the worker thread uses the share, so it needs no lock callbacks.
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // Started last, because run uses both handles at once.
  worker_ = std::thread([this] { run(); });
}

UrlLoader::~UrlLoader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  // The worker must have ended before the handles go, and the multi handle goes before the share
  // that its transfers used.
  worker_.join();
  curl_multi_cleanup(multi_);
  curl_share_cleanup(share_);
}

UrlLoader& UrlLoader::shared() {
  // Never deleted, so no destructor joins the worker at process exit.
  static UrlLoader* loader = new UrlLoader();
  return *loader;
}

void UrlLoader::send(UrlRequest request, Completion done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(transfer));
  }
  // A wake-up sent while the worker is not polling makes its next poll return at once, so the new
  // transfer is not left waiting.
  curl_multi_wakeup(multi_);
}

void UrlLoader::defer(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  curl_multi_wakeup(multi_);
}

void UrlLoader::start(std::unique_ptr<Transfer> transfer) {
  if (!transfer->configure(share_) || curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
    // configure leaves its own error text; an empty one means that the multi handle refused the
    // transfer.
    if (transfer->response.error.empty()) transfer->response.error = "cannot start the transfer";
    transfer->done(std::move(transfer->response));
    return;
  }
  running_.push_back(std::move(transfer));
}

void UrlLoader::finish(CURL* easy, CURLcode result) {
  // An easy handle must leave the multi handle before it is cleaned up, which happens at the reset
  // below.
  curl_multi_remove_handle(multi_, easy);
  for (size_t i = 0; i < running_.size(); ++i) {
    if (running_[i]->easy != easy) continue;
    std::unique_ptr<Transfer> transfer = std::move(running_[i]);
    running_.erase(running_.begin() + static_cast<long>(i));
    transfer->conclude(result);
    // The completion and response are moved out first because the reset destroys the Transfer
    // holding them.
    Completion done = std::move(transfer->done);
    UrlResponse response = std::move(transfer->response);
    transfer.reset();  // the handle goes before the caller sees the end
    done(std::move(response));
    return;
  }
}

void UrlLoader::run() {
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> queued;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Swapping empties the shared queues in one short lock; callbacks that call send or defer
      // would deadlock if it were still held.
      queued.swap(queued_);
      tasks.swap(tasks_);
      stopping = stopping_;
    }
    // Tasks run before the stop check, so those deferred before destruction are still carried out.
    for (auto& task : tasks) task();
    if (stopping) {
      for (auto& transfer : queued) {
        transfer->response.error = "cancelled";
        transfer->done(std::move(transfer->response));
      }
      while (!running_.empty()) {
        std::unique_ptr<Transfer> transfer = std::move(running_.back());
        running_.pop_back();
        curl_multi_remove_handle(multi_, transfer->easy);
        // A fresh response drops the part of the body received so far.
        UrlResponse response;
        response.error = "cancelled";
        Completion done = std::move(transfer->done);
        transfer.reset();
        done(std::move(response));
      }
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked under the lock after the cancellations: the worker ends only once no callback has
      // left new work behind.
      if (queued_.empty() && tasks_.empty()) return;
      continue;  // completions queued more work: fail that too
    }
    for (auto& transfer : queued) start(std::move(transfer));

    int active = 0;
    curl_multi_perform(multi_, &active);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      // The result is passed by value, since removing the handle in finish invalidates the
      // message.
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
    // Sleeps until there is socket activity, a wake-up or a libcurl timer, for at most 1000 ms.
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace orvexAR
