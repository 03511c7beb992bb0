#pragma once
// The process-wide tracker manager: the application's entry to tracking.
//
// Start a tracker type, hand in tracker data (map paths and JSON commands),
// switch tracking options, and read the tracking state once per rendered
// frame. Requests that touch tracking state are queued and carried out on the
// one tracking thread between camera frames.
//
// Threading: every operation may be called from any thread, also while the
// tracking thread runs; start, stop and destroy are serialised with each
// other. What updateTrackingState returns is read on the thread that called
// it, until that thread's next call.

#include <orvexAR/Export.h>
#include <orvexAR/GuideInfo.h>
#include <orvexAR/SurfaceMesh.h>
#include <orvexAR/SurfaceThumbnail.h>
#include <orvexAR/TrackerType.h>
#include <orvexAR/TrackingState.h>

namespace orvexAR {

/// Tracking-option bits for setTrackingOption. A call acts on the first bit
/// set, tested in the order 1, 2, 4, 128, 8, 16.
enum TrackingOption : int {
  TRACKING_OPTION_NORMAL = 1,
  TRACKING_OPTION_EXTENDED = 2,
  TRACKING_OPTION_MULTI = 4,
  TRACKING_OPTION_JITTER_REDUCTION_ON = 8,
  TRACKING_OPTION_JITTER_REDUCTION_OFF = 16,
  TRACKING_OPTION_ENHANCED = 128,
};

class ORVEX_API TrackerManager {
 public:
  /// The process-wide manager, created on the first call (safe when several
  /// threads make it together). It is never destroyed; at process exit its
  /// tracking thread is stopped.
  static TrackerManager* getInstance();

  /// Empties both frame caches, selects the camera calibration mode, enables
  /// the tracker of `type` (one tracker-type bit; anything else enables
  /// nothing) and starts the tracking thread when it is not running.
  virtual void startTracker(int type) = 0;
  /// Stops and joins the tracking thread and disables every tracker; queued
  /// requests wait for the next start.
  virtual void stopTracker() = 0;
  /// Stops, drops queued requests and de-initialises every tracker; the next
  /// start initialises the trackers again.
  virtual void destroyTracker() = 0;
  /// Hands one map path or JSON command to the tracker it is for.
  virtual void addTrackerData(const char* data, bool isAssetFile = false) = 0;
  /// Removes a ".2dmap" or ".3dmap" path; the empty text removes every map
  /// and image of the image and object trackers.
  virtual void removeTrackerData(const char* data) = 0;
  /// Loads the added tracker data on the tracking thread.
  virtual void loadTrackerData() = 0;
  /// False while data added to the first enabled tracker waits to be loaded.
  virtual bool isTrackerDataLoadCompleted() = 0;
  /// The relocalisation vocabulary the object tracker and the table scanners
  /// load when they are next initialised.
  virtual void setVocabulary(const char* path, bool isAssetFile = false) = 0;
  /// Binds the newest tracked frame and returns the one tracking state.
  virtual TrackingState* updateTrackingState() = 0;
  /// Asks the surface-finding trackers to look for a surface.
  virtual void findSurface() = 0;
  virtual void quitFindingSurface() = 0;
  /// Saves the map of the first enabled mapping tracker to `path`; its
  /// thumbnail, or null when no such tracker is enabled.
  virtual SurfaceThumbnail* saveSurfaceData(const char* path) = 0;
  /// `screen` (2 floats, screen pixels) to `world` (3 floats) by the enabled
  /// trackers.
  virtual void getWorldPositionFromScreenCoordinate(float* screen, float* world) = 0;
  /// Guide information of the first enabled mapping tracker; null when none.
  virtual GuideInfo* getGuideInfo() = 0;
  /// Surface mesh of the first enabled tracker; null when none.
  virtual SurfaceMesh* getSurfaceMesh() = 0;
  /// Switches a tracking option (TrackingOption bits).
  virtual void setTrackingOption(int option) = 0;
  /// Starts recording the processed frames of the first enabled mapping tracker.
  virtual void saveFrames() = 0;

 protected:
  TrackerManager() = default;
  /// Not deleted through this interface.
  ~TrackerManager() = default;
};

}  // namespace orvexAR
