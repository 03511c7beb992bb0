#pragma once
// The stored-object mode: recognises and tracks prepared 3-D objects whose
// maps are vxMap files registered with addMap.
//
// boot loads up to three registered files (each map named after its file:
// the last path component without its last extension). Each frame in
// state 3 localises against one loaded map, the maps taken in a fixed
// rotation; a localisation is confirmed by the object map tracker's
// verification on the next frame (state 8), then the tracker follows the
// object (state 6) until it is lost, and localisation resumes with the next
// map. While tracking, the map is published as one trackable of type
// "object" (its name, its identifier, the camera pose with the translation
// times the map's scale, smoothed per name while jitter reduction is on)
// with its first 1000 points as guide features.
//
// States: 0 nothing loaded, 3 localising, 8 verifying, 6 tracking, 7
// tracking with a tolerated failure (the tracker never reports it).
//
// Ownership: the mode owns its localiser, its tracker and the loaded maps;
// the tracker and the localiser borrow the mode's camera and the map in
// use.
//
// Threading: _process and _finalize run on the tracking thread under the
// base lock m_lock. boot and unboot (the wrapper's reload on the tracking
// thread, its disabling on an application thread), getNearestPoint and the
// map queries (application threads) take m_lock too, so none of them reads
// a map that another deletes. The tracker's drawable frame has its own lock
// (taken inside m_lock).

#include <memory>
#include <string>
#include <vector>

#include "runtime/IOLogic.h"

namespace orvexAR {

class Localizer;
class ObjTracker;
class vxMap;

class ObjectTrackingLogic : public IOLogic {
 public:
  /// Mode states.
  static constexpr IOStatus STATE_INITIAL = 0;
  static constexpr IOStatus STATE_LOCALIZING = 3;
  static constexpr IOStatus STATE_TRACKING = 6;
  static constexpr IOStatus STATE_TRACKING_TOLERATED = 7;
  static constexpr IOStatus STATE_VERIFYING = 8;
  /// Guide features published at most.
  static constexpr int MAX_GUIDE_FEATURES = 1000;
  /// Screen-point query: pixels around the point a map point may lie, and
  /// the bound every world coordinate of the answer lies strictly within.
  static constexpr float NEAREST_RADIUS = 30.0f;
  static constexpr float NEAREST_WORLD_BOUND = 50.0f;
  /// Characters of a map identifier.
  static constexpr size_t UUID_LENGTH = 32;

  ObjectTrackingLogic();
  /// The tracker, the localiser and every map go, then the base.
  ~ObjectTrackingLogic() override;

  /// Null: the mode hands out no map.
  void* getMap() override { return nullptr; }
  /// With registered files: every loaded map is deleted, then the first
  /// three files are loaded ("Start to load 3d maps"; a file that does not
  /// load is skipped) and the registered list is emptied; state 3 when a
  /// map loaded, else 0. Without registered files: state 3 when maps are
  /// loaded, else nothing.
  void boot() override;
  /// In a state above 0: state 0 and clear(); else nothing.
  void unboot() override;
  /// Keyframes and points of the current map; 0 without one.
  int getKeyframeCount() override;
  int getFeatureCount() override;
  /// False: the mode writes nothing.
  bool save(const char*) override { return false; }
  int getMapCount() override;
  /// The first 32 characters of map i's identifier; empty outside the list.
  std::string getMapUuid(int map) override;
  /// Standard-layer pixels of keyframe i of the first loaded map; null
  /// without a map or outside its keyframes.
  unsigned char* getMapKeyframe(int keyframe) override;
  /// Byte size, width and height of that layer; 0 unless the first map
  /// holds at least two keyframes and i is one of them.
  int getMapKeyframeSize(int keyframe) override;
  int getMapKeyframeWidth(int keyframe) override;
  int getMapKeyframeHeight(int keyframe) override;
  /// Screen point to the nearest map point within 30 pixels in the
  /// tracker's drawable frame whose coordinates lie within +-50 (none:
  /// the origin), given in the stored frame: s (R p + t) with (R, t) the
  /// inverse convert pose and s the scale of the current map. `world` stays
  /// as it was without a drawable frame, a current map or a screen size.
  void getNearestPoint(float* screen, float* world) override;
  /// 0: the mode saves nothing.
  int getSaveStatus() const { return 0; }

  /// The name a map file gives its trackable: the path after its last '/'
  /// or '\\', without the part from its last '.' on.
  static std::string mapNameOf(const std::string& path);

  // ---- views for the wrapper and tests (tracking thread) ---------------------

  /// The map last chosen for localisation, or null.
  vxMap* getCurMap();
  int getCurrentMapIndex() const { return m_currentMapIndex; }
  int getLocalizationCount() const { return m_localizationCounter; }
  ObjTracker* getTracker() { return m_tracker.get(); }
  Localizer* getLocalizer() { return m_localizer.get(); }
  /// Loaded map i, or null.
  vxMap* getLoadedMap(int i);

 protected:
  /// Makes the localiser (20 RANSAC inliers) and the tracker on the mode's
  /// camera; sizes the map pool for three object maps.
  bool _initialize() override;
  void _process(Frame* frame) override;
  void _finalize() override;

  /// State 3: the next map of the rotation; a localisation moves to 8.
  void localizing(Frame* frame);
  /// State 8: the tracker's verification; 6 on success (the rotation
  /// restarts at map 0), else 3.
  void verifying(Frame* frame);
  /// States 6 and 7: the tracker's step; 6 tracked, 7 tolerated, else 3.
  void tracking(Frame* frame);

 private:
  /// Forgets the localiser's map, clears the tracker, deletes every map and
  /// clears the published result. Caller holds m_lock.
  void clear();
  /// getCurMap without taking a lock.
  vxMap* currentMap() const;

  std::unique_ptr<Localizer> m_localizer;
  std::unique_ptr<ObjTracker> m_tracker;
  std::vector<std::unique_ptr<vxMap>> m_loadedMaps;  ///< in the order of the data list
  int m_currentMapIndex = -1;     ///< map of the last localisation attempt
  int m_localizationCounter = 0;  ///< attempts since boot or the last verification
};

}  // namespace orvexAR
