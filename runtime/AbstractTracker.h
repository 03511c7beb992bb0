#pragma once
// The one interface through which the tracker manager drives every tracker
// wrapper. A wrapper stands between the manager and one tracking mode: it
// makes the mode in init, keeps the tracker data the application adds until
// the tracking thread loads it, hands each camera image to the mode and
// copies the mode's published trackables into a result of preallocated
// trackables that belongs to the wrapper.
//
// Threading contract:
// - init, deinit, reloadTrackerData, trackFrame, setEnable and the tracking
//   options run on the tracking thread.
// - addTrackerData, removeTrackerData, getWorldPositionFromScreenCoordinate,
//   getGuideInfo and getSurfaceMesh may run on the application's threads.
// - m_infoLock guards the guide info and surface mesh pointers.
// - m_dataLock guards each wrapper's data list and data-changed flag and
//   the enabled flags and poses of the result's trackables: trackFrame holds
//   it while it copies into the result, the screen-to-world queries while
//   they read the pose of trackable 0.
// - The wrappers hold their mode through a ModeSlot (runtime/trackers), so a
//   call from an application thread works on its own reference to the mode
//   while init replaces it.

#include <orvexAR/ColorFormat.h>
#include <orvexAR/GuideInfo.h>
#include <orvexAR/SurfaceMesh.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/ColorFormat.h"
#include "runtime/GuideInfoImpl.h"
#include "runtime/SurfaceMeshImpl.h"
#include "runtime/Trackable.h"
#include "runtime/TrackingResult.h"

namespace orvexAR {

class vxMap;

class AbstractTracker {
 public:
  /// Max trackables 1; no trackables are made here: each wrapper sets its
  /// limit and calls createTrackables in its constructor.
  AbstractTracker() = default;
  /// Releases the result's trackables, the guide info and the surface mesh.
  virtual ~AbstractTracker();
  AbstractTracker(const AbstractTracker&) = delete;
  AbstractTracker& operator=(const AbstractTracker&) = delete;

  /// Stores the camera image size and the layout of `format` (1 to 6 give
  /// 24, 12, 12, 12, 8 and 32; anything else 0). Wrappers then make a fresh
  /// mode and return its initialisation.
  virtual bool init(int width, int height, ColorFormat format);
  /// Disables every trackable of the result.
  virtual void deinit();
  /// Adds a map path or a JSON text; no effect in the base.
  virtual void addTrackerData(const char* data, bool isAssetFile);
  /// Removes an entry (empty text: all); no effect in the base.
  virtual void removeTrackerData(const char* data);
  /// Loads pending tracker data into the mode; no effect in the base.
  virtual void reloadTrackerData();
  /// False while added data waits for reloadTrackerData; true in the base.
  virtual bool isTrackerDataLoadCompleted();
  /// Loads a relocalisation vocabulary; no effect in the base.
  virtual void setVocabulary(const char* path, bool isAssetFile);
  virtual void setEnable(bool on) = 0;
  virtual bool isEnabled() = 0;
  /// Runs the mode on one camera image of width x height in `format` with
  /// its 9-float motion sample (null: none). An image that does not match
  /// the size and format of init is skipped by the mode. True when the mode
  /// published at least one trackable.
  virtual bool trackFrame(unsigned char* pixels, float* sample, int width, int height,
                          ColorFormat format) = 0;
  /// The wrapper's own result; its trackables belong to the wrapper.
  virtual TrackingResult* getTrackingResult() = 0;
  virtual float getTrackingFps() = 0;
  virtual float getTrackingTime() = 0;
  virtual int getKeyframeCount() = 0;
  virtual int getFeatureCount() = 0;
  /// `screen` is (x, y) in screen pixels; `world` receives (x, y, z).
  virtual void getWorldPositionFromScreenCoordinate(float* screen, float* world) = 0;
  /// The wrapper's guide information, or null when it offers none.
  virtual GuideInfo* getGuideInfo() = 0;
  /// The wrapper's surface mesh, or null when it offers none.
  virtual SurfaceMesh* getSurfaceMesh() = 0;
  virtual void setJitterFiltering(bool on) = 0;

  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }
  ColorType getColorType() const { return m_colorType; }
  int getMaxTrackables() const { return m_maxTrackables; }

 protected:
  /// Makes m_maxTrackables trackables, disabled, into the result (once, in
  /// the wrapper's constructor).
  void createTrackables();
  /// Disables every result trackable; takes m_dataLock.
  void disableAllTrackables();
  /// Copies the published list into the result: slot i below the list's
  /// size with a non-null entry gets a clone of it with its type and is
  /// enabled, every other slot is disabled. Takes m_dataLock. True when the
  /// list is not empty.
  bool copyPublished(const std::vector<Trackable*>& published);
  /// Where the viewing ray of a screen point meets the plane z = 0 of the
  /// target of result trackable 0 (world = (0, 0, 0) when the result is
  /// empty). With `aspectFill` the camera image of cameraWidth x
  /// cameraHeight is taken as filling the screen with its aspect ratio kept.
  void worldByPlane(const float* screen, float* world, bool aspectFill = false,
                    int cameraWidth = 0, int cameraHeight = 0);

  /// Guide lazily: makes the guide info on the first call, then refreshes
  /// it (update) and returns it. Takes m_infoLock.
  GuideInfo* updatedGuideInfo();
  /// GuideInfoImpl::clear when the wrapper has guide info. Takes m_infoLock.
  void clearGuideInfo();
  /// Mesh empty: makes an empty surface mesh on the first call and returns
  /// it unchanged. Takes m_infoLock.
  SurfaceMesh* emptySurfaceMesh();
  /// Mesh from map: makes an empty surface mesh on the first call and, when
  /// `map` is not null, rebuilds it from a copy of the map's keyframe list
  /// (taken under the map's lock). Takes m_infoLock.
  SurfaceMesh* surfaceMeshOf(vxMap* map);
  /// Releases the guide info and the surface mesh. Takes m_infoLock.
  void releaseGuideInfoAndMesh();

  int m_width = 0;                          ///< camera image width, set by init
  int m_height = 0;                         ///< camera image height, set by init
  std::atomic<bool> m_enabled{false};       ///< the enabled flag (read on any thread)
  ColorType m_colorType = COLOR_TYPE_NONE;  ///< layout of init's format
  TrackingResult m_result;                  ///< lists m_trackables; guarded by m_dataLock
  int m_maxTrackables = 1;                  ///< set by each wrapper before createTrackables
  std::unique_ptr<GuideInfoImpl> m_guideInfo;  ///< null until made; guarded by m_infoLock
  std::unique_ptr<SurfaceMeshImpl> m_surfaceMesh;  ///< null until made; guarded by m_infoLock
  /// Guards m_guideInfo and m_surfaceMesh (made, refreshed and released on
  /// different threads).
  std::mutex m_infoLock;
  /// Guards the wrapper's data list, data-changed flag and the enabled flags
  /// and poses of the result trackables.
  std::mutex m_dataLock;

 private:
  std::vector<std::unique_ptr<Trackable>> m_trackables;  ///< owned, listed in m_result
};

}  // namespace orvexAR
