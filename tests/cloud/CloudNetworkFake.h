#pragma once
// A scripted stand-in for the recognition request and the download of the
// cloud controller: each call is recorded with its completion, which the
// test calls when and from where it likes (or never).

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/OvxCloudRecognitionController.h"

namespace orvexAR::test {

class FakeCloudNetwork {
 public:
  struct Request {
    std::string secretId, secretKey, packet;
    CloudRecognitionAPIController::Completion done;
  };
  struct Download {
    std::string remote, local;
    HttpsAPIController::DownloadCompletion done;
  };

  OvxCloudRecognitionController::Services services() {
    OvxCloudRecognitionController::Services services;
    services.recognize = [this](const std::string& id, const std::string& key, const std::string& packet,
                                CloudRecognitionAPIController::Completion done) {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({id, key, packet, std::move(done)});
      changed_.notify_all();
    };
    services.download = [this](const std::string& remote, const std::string& local,
                               HttpsAPIController::DownloadCompletion done) {
      std::lock_guard<std::mutex> lock(mutex_);
      downloads_.push_back({remote, local, std::move(done)});
      changed_.notify_all();
    };
    return services;
  }

  /// Waits until `n` requests (or downloads) arrived; whether they did.
  bool waitRequests(size_t n, double seconds = 10.0) { return waitFor(requests_, n, seconds); }
  bool waitDownloads(size_t n, double seconds = 10.0) { return waitFor(downloads_, n, seconds); }
  size_t requestCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }
  size_t downloadCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return downloads_.size();
  }
  Request request(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.at(i);
  }
  Download download(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return downloads_.at(i);
  }

  /// Completes request `i` with `record`.
  void reply(size_t i, std::optional<CloudRecognitionData> record) { request(i).done(std::move(record)); }
  /// Completes download `i`: with `bytes`, written to its local file, or as failed.
  void finishDownload(size_t i, std::optional<std::string> bytes = std::string("jpeg")) {
    const Download d = download(i);
    if (!bytes) return d.done(HttpsAPIController::REQUEST_FAILED, std::string("failed"), std::nullopt);
    std::ofstream(d.local, std::ios::binary) << *bytes;
    d.done(HttpsAPIController::SUCCESS, std::nullopt, d.local);
  }

 private:
  template <typename List>
  bool waitFor(const List& list, size_t n, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return list.size() >= n; });
  }

  std::mutex mutex_;  ///< guards requests_ and downloads_
  std::condition_variable changed_;
  std::vector<Request> requests_;
  std::vector<Download> downloads_;
};

/// A reply record naming `name` (its image at https://images.test/<name>.jpg).
inline CloudRecognitionData recordNamed(const std::string& name) {
  CloudRecognitionData record;
  record.ImgId = "id-" + name;
  record.Name = "Cloud " + name;
  record.Custom = "bWV0YQ==";
  record.RealWidth = 0.25f;
  record.ImgGSUrl = "https://images.test/" + name + ".jpg";
  record.ImgGSName = name;
  return record;
}

}  // namespace orvexAR::test
