#pragma once
// The base of every tracking mode. It owns what all modes share: the camera
// model, a ring of ten preallocated frame pyramids, the results holder
// (TrackedObject), the per-trackable pose filters of jitter reduction, the
// recorder of processed frames and the base lock held while one camera image
// is processed. A mode derives from it and supplies the three template
// hooks: _initialize once, then _process and _finalize per image.
//
// A mode is initialised for one frame size and pixel layout. trackFrame
// skips (with a diagnostic) any image of another size or layout, so a
// pyramid is never built from a buffer of the wrong size; the owner
// re-initialises its tracking for the new size.
//
// Threading contract:
// - initialize, addMap, trackFrame and setJitterFiltering run on the
//   tracking thread.
// - m_lock (the base lock) is held by trackFrame from the ring rotation to
//   the end of _finalize, so one mode never processes two images at once.
//   It guards the frame ring, the frame counter, the state fields while a
//   frame is processed and the recorder. startRecording (an application
//   thread) takes it too.
// - Calls that reach a mode from the application's threads (save,
//   getNearestPoint, pause, resume, unboot) are guarded by a second lock
//   that each mode keeps for itself and also takes inside its own
//   _process/_finalize work. Lock order: m_lock, then the mode's lock, then
//   the TrackedObject's lock.
// - The pose filters and the jitter flag are used on the tracking thread
//   only (setJitterFiltering and the modes' _finalize).

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <orvexAR/ColorFormat.h>

#include "foundation/camera/Camera.h"
#include "foundation/filter/KalmanFilter.h"
#include "foundation/frame/Frame.h"
#include "runtime/ColorFormat.h"
#include "runtime/FileInfo.h"
#include "runtime/FrameRecorder.h"
#include "runtime/IOStatus.h"
#include "runtime/TrackedObject.h"
#include "runtime/thread/ThreadControl.h"

namespace orvexAR {

class SurfaceMeshImpl;

class IOLogic {
 public:
  IOLogic();
  /// Releases the thread control, the results holder and the camera; then,
  /// under the base lock, the frame ring; the pose filters; and closes a
  /// recording in progress (its file keeps the frames written so far).
  virtual ~IOLogic();
  IOLogic(const IOLogic&) = delete;
  IOLogic& operator=(const IOLogic&) = delete;

  /// The mode's current map object, or null.
  virtual void* getMap() = 0;
  /// Loads the maps registered with addMap, or starts the mode.
  virtual void boot() = 0;
  /// Drops the maps and stops background work.
  virtual void unboot() = 0;
  virtual void pause() {}
  virtual void resume() {}
  virtual int getKeyframeCount() = 0;
  virtual int getFeatureCount() = 0;
  /// Writes the current map to `path`; true on success.
  virtual bool save(const char* path) = 0;
  /// Number of maps held.
  virtual int getMapCount() = 0;
  /// Identifier text of map `map`.
  virtual std::string getMapUuid(int map) = 0;
  /// Gray pixels of map `map`'s first keyframe image, its byte size, width
  /// and height.
  virtual unsigned char* getMapKeyframe(int map) = 0;
  virtual int getMapKeyframeSize(int map) = 0;
  virtual int getMapKeyframeWidth(int map) = 0;
  virtual int getMapKeyframeHeight(int map) = 0;
  virtual void enableNormalTracking() {}
  virtual void enableExtendedTracking() {}
  virtual void enableMultiTracking() {}
  virtual void enableEnhancedTracking() {}
  virtual void setSurfaceMesh(SurfaceMeshImpl*) {}
  /// Screen-to-world query; the base leaves `world` as the caller set it.
  virtual void getNearestPoint(float* screen, float* world) {
    (void)screen;
    (void)world;
  }
  /// Handles one anchor command text; the base does nothing.
  virtual void processAnchor(const std::string& command) { (void)command; }
  /// Off, or on while it was off: releases every pose filter. Then stores
  /// `on`. So switching on again keeps the filters made in between.
  virtual void setJitterFiltering(bool on);

  /// Prepares the mode for camera images of width x height in `type` (the
  /// wrappers pass null data and path): the results holder's image view, ten
  /// frames allocated for that size, the camera set from layer 0, then
  /// _initialize. False when _initialize fails (the state is then left as
  /// it was), or when the mode was already initialised for another size or
  /// layout.
  bool initialize(int width, int height, ColorType type, unsigned char* data, const char* path);

  /// Appends a copy of the entry to the maps that the next boot loads.
  void addMap(const FileInfo& info);

  /// Processes one camera image of width x height in `format` with its
  /// 9-float motion sample (null: none). The pixels are not copied and must
  /// stay valid until the call returns. Returns the published trackables,
  /// valid until the next trackFrame; an image that does not match the
  /// initialisation is skipped and gives an empty list.
  std::vector<Trackable*> trackFrame(unsigned char* pixels, int width, int height,
                                     ColorFormat format, const float* sample);

  /// In state 0 and while not recording: keeps the gray layer and motion
  /// sample of the frames processed in state 0, streamed into a file in
  /// `directory` (empty: the default directory), at most 2000 frames.
  /// Otherwise ignored. Called from an application thread.
  void startRecording(const std::string& directory);
  /// True while frames are being recorded.
  bool isRecording();

  IOStatus getState() const { return m_state; }
  bool isJitterFiltering() const { return m_jitterFiltering; }
  /// The frame of the newest trackFrame (null before the first).
  Frame* getCurrentFrame() { return m_frames.empty() ? nullptr : m_frames.front().get(); }
  TrackedObject* getTrackedObject() { return m_trackedObject.get(); }
  Camera* getCamera() { return m_camera.get(); }

 protected:
  /// Once per initialize, after the frames and the camera are ready.
  virtual bool _initialize() { return true; }
  /// Per image, under the base lock, with the frame just built.
  virtual void _process(Frame* frame) { (void)frame; }
  /// Per image after _process, under the base lock: publish the results.
  virtual void _finalize() {}

  /// Jitter reduction of a published pose, on the tracking thread: while
  /// filtering is on, the filter of `name` (made when missing) restarts at
  /// the pose when it holds none or `successive` (frames tracked in a row)
  /// is 1, and from 2 on replaces the pose by the filtered one; with 0, or
  /// with filtering off, the pose stays.
  void filterJitter(const std::string& name, int successive, SE3& pose);
  /// The same with the choice made by the caller: while filtering is on, the
  /// filter of `name` (made when missing) restarts at the pose when it holds
  /// none or `restart` is set, else replaces the pose by the filtered one
  /// when `update` is set.
  void filterJitter(const std::string& name, bool restart, bool update, SE3& pose);
  /// The guide data of a published frame: the camera's pose with the
  /// results' points (featureCount of them; none clears them), then the
  /// mode state as the tracking status. Tracking thread.
  void publishGuide();
  /// Only the first half of publishGuide: the pose and the points.
  void publishFeatureGuide();

  /// The mode's random engine, seeded with the fixed default seed at
  /// construction and at every initialize.
  std::mt19937& randomEngine() { return m_random; }

  std::unique_ptr<Camera> m_camera;                ///< made by the first initialize
  std::unique_ptr<ThreadControl> m_threadControl;  ///< made by the first initialize; never started here
  std::unique_ptr<TrackedObject> m_trackedObject;  ///< made by the first initialize
  std::vector<FileInfo> m_maps;                    ///< filled by addMap, emptied by boot
  IOStatus m_state = 0;                            ///< the mode state
  IOStatus m_prevState = 0;                        ///< state to return to after a failed check
  bool m_bootPending = true;                       ///< for modes that load their maps lazily
  int m_frameCounter = 0;                          ///< id of the newest frame
  std::mutex m_lock;                               ///< the base lock (see the contract above)
  std::vector<std::unique_ptr<Frame>> m_frames;    ///< the ring; front is the current frame
  /// Pose filters by trackable name; made by the modes while filtering is on.
  std::map<std::string, std::unique_ptr<KalmanFilter>> m_jitterFilters;
  bool m_jitterFiltering = false;                  ///< jitter reduction on
  int m_filterDimension = 3;                       ///< KalmanFilter::initialize(3, 3)

 private:
  bool matchesInitialisation(int width, int height, ColorFormat format);

  std::mt19937 m_random;            ///< the mode's random engine
  FrameRecorder m_recorder;         ///< guarded by m_lock
  int m_initWidth = 0;              ///< frame size and layout of initialize
  int m_initHeight = 0;
  ColorType m_initType = COLOR_TYPE_NONE;
  int m_skippedWidth = -1;          ///< last mismatch reported, to report each once
  int m_skippedHeight = -1;
  int m_skippedFormat = -1;
};

}  // namespace orvexAR
