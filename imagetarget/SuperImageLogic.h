#pragma once
// The image-target tracking mode: loads or trains every registered image
// target into a planar target map (".2dmap" files, "image" JSON entries
// trained on the device, "cloud" entries), recognises which targets are in
// view, localises one, verifies and tracks it, and publishes one "image"
// trackable per tracked target. Tracking kinds: normal (one target),
// extended (one target, handed over to visual odometry when the target
// leaves the view or shrinks) and multi-target (up to 3 targets).
//
// Extended tracking: while the planar tracker tracks the target, a camera
// more than 3 target widths from the target's centre, or a tracked share of
// the target below 0.4, seeds a visual-odometry vxMap with two keyframes
// (the target's keyframe and the current frame, the frame's tracked points
// as established points) and starts its mapping thread (VOMapper). Once the
// mapper has made more than 20 candidate points, the visual-odometry
// tracker (VOTracker) takes over in the target's coordinates and the planar
// tracker is no longer run. A loss in either stage stops and clears the
// mapper and the trackers, empties the vxMap and returns to recognition.
//
// States: 0 nothing booted, 2 recognising, 3 localising, 8 verifying, 6
// tracking.
//
// Ownership: the mode owns its recogniser, bootstrapper, planar tracker,
// multi-target tracker and every loaded map.
//
// Threading: frames reach the mode through IOLogic::trackFrame, which holds
// the base lock m_lock around _process and _finalize. boot, unboot, the
// tracking switches and the map queries take m_lock too, so they never run
// inside a frame whichever thread calls them. pause and resume take only
// m_extendedMapLock; it is held around every start, stop and clear of the
// VOMapper and every clear of the vxMap (in the per-frame steps, unboot,
// the switches and pause and resume), and by _finalize around reading the
// current map and publishing. The VOMapper thread works on the vxMap under
// the map's own locks. Lock order: m_lock, then m_extendedMapLock, then the
// TrackedObject's lock.

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/IOLogic.h"

namespace orvexAR {

class Bootstrapper;
class Camera;
class Feature;
class Map;
class MultiTracker;
class Recognizer;
class Tracker;
class VOMapper;
class VOTracker;
class vxMap;

class SuperImageLogic : public IOLogic {
 public:
  /// The tracking switches (values of trackingMode).
  enum TrackingKind { NORMAL = 0, EXTENDED = 1, MULTI = 2 };
  /// Most targets tracked at once in multi-target tracking.
  static constexpr int MAX_MULTI_TARGETS = 3;
  /// Most guide points published per frame.
  static constexpr int MAX_GUIDE_POINTS = 1000;
  /// Characters of a map identifier.
  static constexpr int UUID_LENGTH = 32;

  SuperImageLogic();
  ~SuperImageLogic() override;

  /// The visual-odometry map (a vxMap) in extended tracking; null otherwise.
  void* getMap() override;
  /// In state 0 only. With registered entries: drops the loaded maps and
  /// loads each entry in order (an entry that fails prints "fail to load
  /// %s" and the others still load), empties the registered list, builds
  /// the recogniser and enters state 2 when a map was loaded. Without
  /// entries, state 2 when maps are already loaded.
  void boot() override;
  /// State 0 and the trackers cleared; the maps stay loaded.
  void unboot() override;
  /// In extended tracking only: stops (pause) or starts (resume) the
  /// VOMapper under m_extendedMapLock; other kinds ignore them. Any thread.
  void pause() override;
  void resume() override;
  /// Keyframes / map points of the current target map; 0 when none.
  int getKeyframeCount() override;
  int getFeatureCount() override;
  /// This mode never saves a map: false.
  bool save(const char* path) override;
  int getSaveStatus() const { return 0; }
  /// Number of loaded target maps.
  int getMapCount() override;
  /// The identifier of map `map` (empty for an index out of range).
  std::string getMapUuid(int map) override;
  /// The identifier of map `map` as 32 characters (NUL-padded when
  /// shorter) and a terminator, in a buffer of 33 bytes that the next call
  /// overwrites; null for an index out of range.
  const char* getMapUuidText(int map);
  /// Gray pixels of the standard layer of keyframe `i` of map 0; null when
  /// no map is loaded or `i` is not a keyframe of map 0. The pointer lives
  /// until the next boot that loads entries (or the mode's destruction).
  unsigned char* getMapKeyframe(int i) override;
  /// Byte size, width, height of that layer; only when map 0 has at least
  /// two keyframes, otherwise 0 (trained and loaded targets have one).
  int getMapKeyframeSize(int i) override;
  int getMapKeyframeWidth(int i) override;
  int getMapKeyframeHeight(int i) override;
  /// Switch the tracking kind and return to state 2 (nothing when the kind
  /// is already on). Entering extended tracking makes the missing VOMapper,
  /// VOTracker and vxMap and sizes the map object pool (3000 points, 22
  /// keyframes, 1000 seeds); leaving it stops and deletes them.
  void enableNormalTracking() override;
  void enableExtendedTracking() override;
  void enableMultiTracking() override;

  TrackingKind getTrackingKind();
  /// Target index being localised or tracked (-1 none).
  int getCurrentMapIndex();
  /// The loaded map `i`, null out of range; for tests and tools.
  Map* getLoadedMap(int i);
  /// Extended tracking: the vxMap is seeded and the mapper runs; the
  /// VOTracker tracks. For tests and tools.
  bool isTransitionPrepared();
  bool isHandedOver();
  /// The extended tracking's objects (null outside it); for tests.
  VOTracker* getVOTracker() { return m_voTracker.get(); }
  VOMapper* getVOMapper() { return m_voMapper.get(); }
  vxMap* getExtendedMap() { return m_extendedMap.get(); }

  /// The file stem of a path: the text after the last '/' or '\\', up to
  /// its last '.' (the whole name when it has none).
  static std::string fileStem(const std::string& path);

 protected:
  bool _initialize() override;
  void _process(Frame* frame) override;
  void _finalize() override;

 private:
  /// Loads one registered entry; the map or null (the caller reports).
  std::unique_ptr<Map> loadEntry(const FileInfo& entry);
  std::unique_ptr<Map> parseJsonString(const std::string& text, bool isAsset);
  std::unique_ptr<Map> parseCloudJsonString(const std::string& text, bool isAsset);
  void recNLoc(Frame* frame);
  void tracking(Frame* frame);
  void trackingNormal(Frame* frame);
  void trackingMulti(Frame* frame);
  /// The extended per-frame step (states 6 and 7).
  void trackingExtended(Frame* frame);
  /// Seeds the vxMap from the current target and frame and starts the
  /// mapper; false, with everything taken given back, without a target map
  /// or two free pool keyframes.
  bool preparingTransition(Frame* frame);
  /// Back to recognition: target indices -1; a seeded map's mapper stopped
  /// and cleared and the VOTracker cleared; the vxMap emptied; both flags
  /// false; state 2.
  void resetExtended();
  /// Leaves extended tracking: mapper stopped, cleared and deleted, tracker
  /// cleared and deleted, vxMap emptied and deleted, flags false.
  void dropExtended();
  Map* recognizingSimultaneously(Frame* frame);
  void resetMulti();
  /// Leaves multi-target tracking (the tracker is deleted).
  void dropMulti();
  /// Under m_lock: the switch itself.
  void switchTracking(TrackingKind kind);
  Map* mapAt(int index) const;
  /// The filtered or unfiltered pose of a target, then its trackable.
  void publish(Map* map, SE3 pose, bool filterInitial, bool filterUpdate);

  std::unique_ptr<Recognizer> m_recognizer;
  std::unique_ptr<Bootstrapper> m_bootstrapper;
  std::unique_ptr<Tracker> m_tracker;
  std::unique_ptr<MultiTracker> m_multiTracker;   ///< multi-target tracking only
  std::vector<std::unique_ptr<Map>> m_targetMaps; ///< index = target index
  std::vector<Feature*> m_features;               ///< features of the current frame (extractors' own)
  std::vector<int> m_candidateTargets;            ///< last recognition's targets, best first
  int m_candidateCursor = 0;
  int m_curMapIndex = -1;
  int m_preMapIndex = -1;
  TrackingKind m_trackingMode = NORMAL;
  bool m_multiActive = false;
  std::array<char, UUID_LENGTH + 1> m_uuidBuffer{};
  std::unique_ptr<VOMapper> m_voMapper;           ///< extended tracking only
  std::unique_ptr<Camera> m_mapperCamera;         ///< the mapper's intrinsics (set while it is stopped)
  std::unique_ptr<VOTracker> m_voTracker;         ///< extended tracking only
  std::unique_ptr<vxMap> m_extendedMap;           ///< extended tracking only
  bool m_transitionPrepared = false;              ///< the vxMap is seeded, the mapper runs
  bool m_handedOver = false;                      ///< the VOTracker tracks
  std::mutex m_extendedMapLock;                   ///< see the threading contract above
};

}  // namespace orvexAR
