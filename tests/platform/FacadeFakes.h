/*
 * Turns calls into short strings appended to a vector the test owns. When both doubles share that
 * vector, its order shows how calls to the manager and to the cloud route interleave, and the
 * prefixes "manager." and "cloud." tell them apart. Queries are answered from public fields or
 * fixed values and leave no entry.
 */
#pragma once
// Recording doubles for the public classes' C++ side: a tracker manager and
// a cloud recognition route that write every call into one shared log.

#include <orvexAR/TrackerManager.h>

#include <string>
#include <vector>

#include "platform/facade/CloudRecognitionRoute.h"

namespace orvexAR::test {

using Calls = std::vector<std::string>;

// Holds the log by reference, so the vector must outlive the manager. Entries are appended without
// a lock, so calls have to come from one thread at a time.
class RecordingManager final : public TrackerManager {
 public:
  explicit RecordingManager(Calls& log) : m_log(log) {}
  ~RecordingManager() = default;

  void startTracker(int type) override { add("manager.start " + std::to_string(type)); }
  void stopTracker() override { add("manager.stop"); }
  void destroyTracker() override { add("manager.destroy"); }
  void addTrackerData(const char* data, bool asset) override {
    // For example, data "a" with asset true logs "manager.add a asset"; with asset false the entry
    // ends after the data.
    add(std::string("manager.add ") + shown(data) + (asset ? " asset" : ""));
  }
  void removeTrackerData(const char* data) override { add(std::string("manager.remove ") + shown(data)); }
  void loadTrackerData() override { add("manager.load"); }
  // Loading counts as finished from the start, even before loadTrackerData is called.
  bool isTrackerDataLoadCompleted() override { return true; }
  // The flag is left out of the entry, so a test can check the path but not the flag.
  void setVocabulary(const char* path, bool) override { add(std::string("manager.vocabulary ") + shown(path)); }
  TrackingState* updateTrackingState() override { return state; }
  void findSurface() override { add("manager.findSurface"); }
  void quitFindingSurface() override { add("manager.quitFindingSurface"); }
  SurfaceThumbnail* saveSurfaceData(const char*) override { return nullptr; }
  // Leaves both floats as the caller set them.
  void getWorldPositionFromScreenCoordinate(float*, float*) override {}
  GuideInfo* getGuideInfo() override { return guide; }
  SurfaceMesh* getSurfaceMesh() override { return nullptr; }
  void setTrackingOption(int option) override { add("manager.option " + std::to_string(option)); }
  void saveFrames() override { add("manager.saveFrames"); }

  /// What updateTrackingState and getGuideInfo answer.
  TrackingState* state = nullptr;
  // Both pointers are handed out as they are and not deleted here, so the test keeps what they
  // point to alive.
  GuideInfo* guide = nullptr;

 private:
  // Building a std::string from a null pointer is undefined, so null is logged as the word
  // "(null)".
  static std::string shown(const char* text) { return text ? text : "(null)"; }
  void add(std::string call) { m_log.push_back(std::move(call)); }
  Calls& m_log;
};

class RecordingCloud final : public CloudRecognitionRoute {
 public:
  explicit RecordingCloud(Calls& log) : m_log(log) {}

  void setCloudRecognitionSecretId(const std::string& id, const std::string& key) override {
    // Id and key are joined by a single space, so a test must expect them in that order in one
    // entry.
    m_log.push_back("cloud.credentials " + id + " " + key);
  }
  void startTracker() override { m_log.push_back("cloud.start"); }
  void stopTracker() override { m_log.push_back("cloud.stop"); }
  void findImageOfCloudRecognition() override { m_log.push_back("cloud.find"); }
  void setAutoEnable(bool automatic) override {
    m_log.push_back(std::string("cloud.auto ") + (automatic ? "yes" : "no"));
  }
  // A plain read of the field: start and stop do not change it, so a test sets each status itself.
  int getCloudStatus() const override { return status; }

  /// What getCloudStatus answers (54, stopped, as after the controller's init).
  int status = 54;

 private:
  Calls& m_log;
};

}  // namespace orvexAR::test
