#pragma once
// Test doubles for the tracker manager: wrappers that record every call the
// manager makes into one shared log, and a manager built over them with its
// own caches.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/ARManager.h"
#include "runtime/AbstractTracker.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/TrackedFrameCache.h"

namespace orvexAR::test {

/// Calls recorded by the fake wrappers, as "<bit>:<operation>" texts.
class CallLog {
 public:
  /// Entries kept; later ones are dropped (long concurrent runs).
  static constexpr size_t MAX_ENTRIES = 200000;

  void add(std::string entry) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_entries.size() < MAX_ENTRIES) m_entries.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_entries;
  }
  /// The entries that start with `prefix`.
  std::vector<std::string> withPrefix(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& e : entries()) {
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_entries.clear();
  }

 private:
  std::mutex m_lock;  ///< guards m_entries
  std::vector<std::string> m_entries;
};

/// A wrapper that records the manager's calls and publishes scripted trackables.
class FakeTracker final : public AbstractTracker {
 public:
  /// Calls trackFrame does not log (one per frame), counted instead.
  FakeTracker(int type, CallLog& log) : m_type(type), m_log(log) {
    m_maxTrackables = 4;
    createTrackables();
  }

  /// Names of the result's trackables and whether each is enabled.
  void script(const std::vector<std::pair<std::string, bool>>& trackables) {
    std::lock_guard<std::mutex> hold(m_dataLock);
    for (int i = 0; i < m_result.getCount(); ++i) {
      Trackable* t = m_result.getTrackableInternal(i);
      const bool used = i < static_cast<int>(trackables.size());
      t->setName(used ? trackables[static_cast<size_t>(i)].first : "");
      t->setEnable(used && trackables[static_cast<size_t>(i)].second);
    }
  }

  bool init(int width, int height, ColorFormat format) override {
    AbstractTracker::init(width, height, format);
    log("init " + std::to_string(width) + "x" + std::to_string(height) + " f" +
        std::to_string(static_cast<int>(format)));
    return true;
  }
  void deinit() override { log("deinit"); }
  void addTrackerData(const char* data, bool isAssetFile) override {
    log(std::string("add ") + (isAssetFile ? "asset " : "") + data);
  }
  void removeTrackerData(const char* data) override { log(std::string("remove ") + data); }
  void reloadTrackerData() override { log("reload"); }
  bool isTrackerDataLoadCompleted() override { return m_loadCompleted.load(); }
  void setVocabulary(const char* path, bool isAssetFile) override {
    log(std::string("vocabulary ") + (isAssetFile ? "asset " : "") + path);
  }
  void setEnable(bool on) override { m_on.store(on); }
  bool isEnabled() override { return m_on.load(); }
  bool trackFrame(unsigned char* pixels, float* sample, int width, int height,
                  ColorFormat format) override {
    (void)sample;
    (void)format;
    m_framesTracked.fetch_add(1);
    m_lastTrackedSize.store(width * 100000 + height);
    if (pixels != nullptr) m_lastPixel.store(pixels[0]);
    return false;
  }
  TrackingResult* getTrackingResult() override { return &m_result; }
  float getTrackingFps() override { return static_cast<float>(m_type) + 0.5f; }
  float getTrackingTime() override { return static_cast<float>(m_type) + 0.25f; }
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override {
    (void)screen;
    world[0] = static_cast<float>(m_type);
    log("world");
  }
  GuideInfo* getGuideInfo() override { return reinterpret_cast<GuideInfo*>(&m_guideTag); }
  SurfaceMesh* getSurfaceMesh() override { return reinterpret_cast<SurfaceMesh*>(&m_meshTag); }
  void setJitterFiltering(bool on) override { log(on ? "jitter on" : "jitter off"); }

  /// The particular operations, all logged.
  TrackerOperations operations() {
    TrackerOperations ops;
    ops.findSurface = [this] { log("findSurface"); };
    ops.quitFindingSurface = [this] { log("quitFindingSurface"); };
    ops.saveSurfaceData = [this](const char* path) {
      log(std::string("save ") + path);
      return reinterpret_cast<SurfaceThumbnail*>(&m_thumbnailTag);
    };
    ops.startRecording = [this](const char* path) { log(std::string("record ") + path); };
    ops.enableNormalTracking = [this] { log("normal"); };
    ops.enableExtendedTracking = [this] { log("extended"); };
    ops.enableMultiTracking = [this] { log("multi"); };
    ops.enableEnhancedTracking = [this] { log("enhanced"); };
    ops.enableBoundingBox = [this](bool on) { log(on ? "box on" : "box off"); };
    return ops;
  }

  int type() const { return m_type; }
  int framesTracked() const { return m_framesTracked.load(); }
  int lastTrackedSize() const { return m_lastTrackedSize.load(); }
  int lastPixel() const { return m_lastPixel.load(); }
  void setLoadCompleted(bool done) { m_loadCompleted.store(done); }
  /// Tags whose addresses stand for the wrapper's guide info, mesh and thumbnail.
  int m_guideTag = 0;
  int m_meshTag = 0;
  int m_thumbnailTag = 0;

 private:
  void log(const std::string& what) { m_log.add(std::to_string(m_type) + ":" + what); }

  int m_type;
  CallLog& m_log;
  std::atomic<bool> m_on{false};
  std::atomic<bool> m_loadCompleted{true};
  std::atomic<int> m_framesTracked{0};
  std::atomic<int> m_lastTrackedSize{0};
  std::atomic<int> m_lastPixel{-1};
};

/// A manager over ten fake wrappers, with its own caches; the calibration
/// modes it selects are logged as "camera:<mode>".
struct FakeManager {
  CallLog log;
  CameraFrameCache cameraFrames;
  TrackedFrameCache trackedFrames;
  std::vector<FakeTracker*> fakes;  ///< owned by the manager
  std::unique_ptr<ARManager> manager;

  FakeManager() {
    ARManagerServices services;
    services.cameraFrames = &cameraFrames;
    services.trackedFrames = &trackedFrames;
    services.setCalibrationMode = [this](const std::string& mode) { log.add("camera:" + mode); };
    manager = std::make_unique<ARManager>(
        [this](int type) {
          auto fake = std::make_unique<FakeTracker>(type, log);
          fakes.push_back(fake.get());
          return std::unique_ptr<AbstractTracker>(std::move(fake));
        },
        [](int, AbstractTracker& tracker) {
          return static_cast<FakeTracker&>(tracker).operations();
        },
        std::move(services));
  }
  ~FakeManager() { manager.reset(); }

  FakeTracker& fake(int type) { return static_cast<FakeTracker&>(*manager->getTracker(type)); }

  /// Pushes one frame (every byte `value`) and returns the cache's handle to it.
  std::shared_ptr<const CameraFrame> push(int width = 32, int height = 24,
                                          ColorFormat format = COLOR_FORMAT_GRAY8,
                                          unsigned char value = 7) {
    const int length = width * height * (format == COLOR_FORMAT_GRAY8 ? 1 : 3);
    std::vector<unsigned char> pixels(static_cast<size_t>(length), value);
    cameraFrames.setNewFrame(pixels.data(), length, width, height, format);
    return cameraFrames.getLastFrame();
  }

  /// Index of the camera frame of the newest tracked frame; 0 for none.
  int newestTrackedIndex() {
    std::shared_ptr<TrackedFrame> frame = trackedFrames.reserveLastFrame();
    return frame->getCameraFrame() != nullptr ? frame->getCameraFrame()->getFrameIndex() : 0;
  }

  /// Pushes a frame and waits (at most 5 s) until it is the newest tracked frame.
  bool pushAndWait(int width = 32, int height = 24, ColorFormat format = COLOR_FORMAT_GRAY8,
                   unsigned char value = 7) {
    const std::shared_ptr<const CameraFrame> pushed = push(width, height, format, value);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (trackedFrames.reserveLastFrame()->getCameraFrame() != pushed.get()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  /// Log entries apart from the camera-mode lines.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (auto& e : log.entries()) {
      if (e.compare(0, 7, "camera:") != 0) out.push_back(e);
    }
    return out;
  }
};

}  // namespace orvexAR::test
