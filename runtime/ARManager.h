#pragma once
// The tracker manager's implementation: the table of tracker wrappers keyed
// by tracker-type bit, the request queue and the one tracking thread.
//
// The tracking thread repeats: take the newest camera frame; when there is
// none, its width or height is 0 or it is the frame processed last (same
// index and same frame object), sleep
// 1 ms; otherwise drain the request queue, re-initialise the trackers when
// the frame's size or format differs from their last initialisation, hand
// the frame to the first enabled tracker in ascending bit order, merge the
// enabled trackables of every enabled tracker and store frame and result in
// the tracked-frame cache. On leaving it empties the tracked-frame cache.
//
// Threading:
// - Every public operation may run on any thread while the tracking thread
//   runs. m_lifecycleLock serialises startTracker, stopTracker and
//   destroyTracker, and guards m_thread; the tracking thread never takes it.
// - The event queue has its own lock (TrackerManagerEvents.h).
// - m_vocabularyLock guards the vocabulary path and its asset flag.
// - m_stateLock serialises the rebinding of the tracking state.
// - The table never changes after construction; the wrappers keep their
//   enabled flags and data lists safe against the tracking thread.
// - m_mergedResult and m_init* are touched by the
//   tracking thread only (and by destroyTracker after the thread is joined).

#include <orvexAR/TrackerManager.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/AbstractTracker.h"
#include "runtime/CameraFrame.h"
#include "runtime/TrackerManagerEvents.h"
#include "runtime/TrackingResult.h"
#include "runtime/TrackingState.h"
#include "runtime/trackers/TrackerFactory.h"

namespace orvexAR {

class CameraFrameCache;
class TrackedFrameCache;

/// The operations of particular wrappers that AbstractTracker does not have.
/// An empty function means the wrapper has no such operation.
struct TrackerOperations {
  std::function<void()> findSurface;
  std::function<void()> quitFindingSurface;
  std::function<SurfaceThumbnail*(const char* path)> saveSurfaceData;
  std::function<void(const char* path)> startRecording;
  std::function<void()> enableNormalTracking;
  std::function<void()> enableExtendedTracking;
  std::function<void()> enableMultiTracking;
  std::function<void()> enableEnhancedTracking;
  std::function<void(bool on)> enableBoundingBox;
};

/// Binds the particular operations of the wrapper made for a tracker-type bit.
using TrackerOperationsBinder = std::function<TrackerOperations(int typeBit, AbstractTracker&)>;

/// The particular operations of the default wrappers.
TrackerOperations bindDefaultTrackerOperations(int typeBit, AbstractTracker& tracker);

/// What the manager works with besides its trackers.
struct ARManagerServices {
  /// Frames come from here; emptied by startTracker.
  CameraFrameCache* cameraFrames = nullptr;
  /// Processed frames go here; emptied by startTracker and when the thread ends.
  TrackedFrameCache* trackedFrames = nullptr;
  /// Selects the camera calibration mode ("internal" or "").
  std::function<void(const std::string& mode)> setCalibrationMode;

  /// The process-wide caches and camera device.
  static ARManagerServices processWide();
};

class ARManager final : public TrackerManager {
 public:
  /// Order in which the wrappers are created.
  static constexpr int CREATION_ORDER[10] = {1, 2, 4, 8, 32, 64, 16, 4096, 512, 8192};
  /// Sleep of the tracking loop while no new camera frame is available.
  static constexpr int IDLE_SLEEP_MICROSECONDS = 1000;

  /// The default wrappers and the process-wide services.
  ARManager();
  /// Wrappers from `maker` (created in CREATION_ORDER; a bit it gives null for
  /// has no entry), their particular operations from `binder`, and `services`.
  ARManager(const TrackerMaker& maker, const TrackerOperationsBinder& binder,
            ARManagerServices services);
  /// Stops the tracking thread, de-initialises the trackers and releases them.
  ~ARManager();

  ARManager(const ARManager&) = delete;
  ARManager& operator=(const ARManager&) = delete;

  void startTracker(int type) override;
  void stopTracker() override;
  void destroyTracker() override;
  void addTrackerData(const char* data, bool isAssetFile = false) override;
  void removeTrackerData(const char* data) override;
  void loadTrackerData() override;
  bool isTrackerDataLoadCompleted() override;
  void setVocabulary(const char* path, bool isAssetFile = false) override;
  TrackingState* updateTrackingState() override;
  void findSurface() override;
  void quitFindingSurface() override;
  SurfaceThumbnail* saveSurfaceData(const char* path) override;
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override;
  GuideInfo* getGuideInfo() override;
  SurfaceMesh* getSurfaceMesh() override;
  void setTrackingOption(int option) override;
  void saveFrames() override;

  /// Binds `state` to the newest tracked frame as updateTrackingState binds the
  /// manager's own state, for a caller that keeps a state of its own (the
  /// cloud side, off the application's thread). The caller guards `state`.
  void bindTrackingState(TrackingStateImpl& state);

  /// isEnabled of the first tracker in bit order whose bit is set in `type`;
  /// false when none.
  bool isTrackerEnabled(int type);
  /// The same query of the first enabled tracker; 0 when none is enabled.
  float getTrackingFps();
  float getTrackingTime();

  /// The wrapper of one bit (null when the table has none).
  AbstractTracker* getTracker(int typeBit);
  /// The queued event types, oldest first.
  std::vector<int> getPendingEvents() { return m_events.pendingTypes(); }
  /// True while a tracking thread exists.
  bool isTrackingThreadRunning();
  /// Index of the camera frame processed last (0 when none since destroy).
  int getLastProcessedFrameIndex() const { return m_lastFrameIndex.load(); }

 private:
  struct Entry {
    int type = 0;
    std::shared_ptr<AbstractTracker> tracker;
    TrackerOperations ops;
  };

  /// The entry of `type`, or null.
  Entry* find(int type);
  /// The first entry of `types` (in the order given) whose tracker is enabled.
  Entry* firstEnabled(std::initializer_list<int> types);
  /// The first enabled entry in bit order.
  Entry* firstEnabled();
  /// stopTracker with m_lifecycleLock held.
  void stopLocked();

  void trackingThreadWorker();
  /// Runs one handler; `text` is the anchor command of event 10.
  void handleEvent(int type, const std::string& text);
  void initTracker(int width, int height, ColorFormat format);
  void loadTrackerDataInternal();
  void findSurfaceInternal();
  void quitFindSurfaceInternal();
  void enableNormalTrackingInternal();
  void enableExtendedTrackingInternal();
  void enableMultiTrackingInternal();
  void enableEnhancedTrackingInternal();
  void setJitterReductionInternal(bool on);
  void processAnchorInternal(const std::string& text);
  void startRecordingInternal();
  void trackImage(const CameraFrame& frame);
  void getTrackingResultInternal();

  /// The wrappers in ascending bit order; never changed after construction.
  std::vector<Entry> m_table;
  /// Borrowed trackables of the last merge. Tracking thread only.
  TrackingResult m_mergedResult;
  /// What the manager works with besides the trackers.
  ARManagerServices m_services;

  /// Guards m_thread; serialises start, stop and destroy.
  std::mutex m_lifecycleLock;
  /// The tracking thread; not joinable while no thread runs.
  std::thread m_thread;
  /// The tracking loop runs while set.
  std::atomic<bool> m_running{false};
  /// When set, the next start queues the initialisation event.
  std::atomic<bool> m_initDue{true};
  /// Set while stopTracker joins the thread.
  std::atomic<bool> m_stopping{false};
  /// The requests for the tracking thread.
  TrackerManagerEventQueue m_events;
  /// Index of the camera frame processed last.
  std::atomic<int> m_lastFrameIndex{0};

  /// Guards m_vocabularyPath and m_vocabularyIsAsset.
  std::mutex m_vocabularyLock;
  std::string m_vocabularyPath;
  bool m_vocabularyIsAsset = false;

  /// Size and format of the trackers' last initialisation (0 x 0: none since
  /// construction or destroy). Tracking thread only.
  int m_initWidth = 0;
  int m_initHeight = 0;
  ColorFormat m_initFormat = COLOR_FORMAT_BGR888;

  /// Serialises updateTrackingState's rebinding.
  std::mutex m_stateLock;
  /// The one tracking state; owned.
  std::unique_ptr<TrackingStateImpl> m_trackingState;
};

}  // namespace orvexAR
