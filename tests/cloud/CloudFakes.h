#pragma once
// Fakes of the cloud tests: a tracker-manager port that records the data
// calls and serves a scripted trackable count and image, and a temporary
// folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/CloudTrackerPort.h"

namespace orvexAR::test {

class FakeCloudPort : public CloudTrackerPort {
 public:
  View look(bool withImage) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++looks_;
    View view;
    view.trackableCount = count_;
    if (withImage) view.image = image_;
    return view;
  }
  bool isTrackerDataLoadCompleted() override { return loaded_.load(); }
  void startImageTracker() override { record("start 2"); }
  void removeAllTrackerData() override { record("remove"); }
  void addTrackerData(const std::string& command) override { record("add " + command); }
  void loadTrackerData() override { record("load"); }

  void setCount(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = count;
  }
  void setImage(std::shared_ptr<const CloudImage> image) {
    std::lock_guard<std::mutex> lock(mutex_);
    image_ = std::move(image);
  }
  void setLoaded(bool loaded) { loaded_ = loaded; }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  int looks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return looks_;
  }

 private:
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;  ///< guards every member below
  int count_ = 0;
  int looks_ = 0;
  std::shared_ptr<const CloudImage> image_;
  std::vector<std::string> calls_;
  std::atomic<bool> loaded_{true};
};

/// A temporary folder removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = testing::TempDir() + "orvex-cache-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  /// Writes `bytes` to `name` in the folder; its full path.
  std::string write(const std::string& name, const std::string& bytes = "x") const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::string path_;
};

}  // namespace orvexAR::test
