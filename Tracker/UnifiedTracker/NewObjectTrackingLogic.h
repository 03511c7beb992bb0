#pragma once
// The scanned-object mode: tracks objects scanned earlier into ".3dmap"
// files. boot loads every registered file into a map of its own, all maps
// sharing the relocaliser's bag-of-words database; every frame is then
// relocalised against all of them at once, and the map holding the matched
// keyframe becomes the current map, tracked (and, with extended tracking
// on, extended) by the scanning tracker.
//
// States: 0 idle (nothing loaded), 4 relocalising against every loaded map
// (entered by boot and by any loss), 8 one more tracker step on the map
// just found, 6 tracking the current map (the trackable "object" named
// after the map's file, the box, anchors and anchor commands). State 3 is
// handled like 4.
//
// The camera takes only a stored calibration of exactly the camera image's
// size; until one exists it keeps zero intrinsics and no frame is
// relocalised (one diagnostic line says so).
//
// Threading: boot, unboot, setVocabulary and the frames (_process,
// _finalize) run on the tracking thread; save, getNearestPoint, the
// queries and analysisJsonCommand come from the application's threads. All
// of them hold the base lock m_lock while they run, so none overlaps a
// frame; it guards every member below except where noted. Inside it: the
// publication lock m_publishLock (held by _finalize and unboot), then the
// TrackedObject's lock, then the projected points' own lock. The
// extended-tracking flag is atomic and may be switched from any thread.
// Each map guards its anchor list with its own anchor lock. The mapper and
// the relocaliser run threads of their own and share the current map under
// its locks.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "Tracker/UnifiedTracker/ScanModeLogic.h"

struct cJSON;

namespace orvexAR {

class kvFrame;
class kvMap;

class NewObjectTrackingLogic : public ScanModeLogic {
 public:
  NewObjectTrackingLogic();
  /// Stops the mapper and the relocaliser and clears the tracker before
  /// anything they use is released.
  ~NewObjectTrackingLogic() override;

  /// The name a map loaded from `path` takes: the text after the last '/'
  /// or '\' (the whole path without either), cut before its last '.' (kept
  /// whole without one).
  static std::string mapNameFromPath(const std::string& path);

  /// In state 0 with registered files: loads every file into a map of its
  /// own ("fail to load %s" for one that cannot be read, which is skipped)
  /// and enters state 4; stays in 0 when none loads. Otherwise nothing.
  void boot() override;
  /// State 0, threads stopped, tracker and relocaliser cleared, guide data
  /// cleared, registered files forgotten. The loaded maps stay until the
  /// next boot.
  void unboot() override;
  /// Keyframes of the current map; 0 without one.
  int getKeyframeCount() override;
  /// 10000 x (map points the keyframe matcher gathered for its last frame)
  /// + (candidates waiting then); 0 without a current map.
  int getFeatureCount() override;
  /// Rewrites the anchor section of the current map's file, every other
  /// byte kept; false with extended tracking on, without a current map or
  /// when it has no keyframes. The path is not used.
  bool save(const char* path) override;
  /// Loaded maps.
  int getMapCount() override;
  /// Null: the mode hands out no keyframe pixels.
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  /// Byte size, width and height of the standard layer of keyframe 0 of
  /// loaded map i; 0 outside the loaded maps or for a map without keyframes.
  int getMapKeyframeSize(int map) override;
  int getMapKeyframeWidth(int map) override;
  int getMapKeyframeHeight(int map) override;
  /// Extended tracking off or on (on after initialisation).
  void enableNormalTracking() override;
  void enableExtendedTracking() override;
  /// The nearest published map point (object coordinates of the current
  /// map) to the screen point in the newest frame; (0, 0, 0) without a
  /// current map, a frame or a point within 30 pixels.
  void getNearestPoint(float* screen, float* world) override;

  /// In state 6 only, runs an "object" anchor command ("add_anchor",
  /// "remove_anchor") on the current map; any other text or state changes
  /// nothing.
  virtual void analysisJsonCommand(const std::string& command);
  /// A new relocalisation database from the vocabulary file (the built-in
  /// vocabulary when it cannot be read); the mapper then hands its
  /// keyframes to the relocaliser. Maps get the database when boot loads
  /// them.
  virtual void setVocabulary(const char* path, bool isAssetFile);

  bool isExtendedTracking() const { return m_extended.load(); }

  /// The current map, or null.
  kvMap* getSlamMap();
  /// Index of the current map among the loaded maps, -1 for none.
  int getCurrentMapIndex();
  /// Loaded map i, null outside the list.
  kvMap* getLoadedMap(int index);
  /// Sets the state directly.
  void setMode(IOStatus state);
  /// The state-8 step: one tracker step, state 6 on tracking, else 4.
  void verifying(kvFrame* frame);
  /// The relocaliser's identify: state 3 on success, 4 otherwise.
  void identifying(kvFrame* frame);
  /// The relocalising step with the relocaliser's localize, entering state
  /// 6 directly after verification.
  void localizing(kvFrame* frame);

  Eigen::Vector3f getBoxCentre() const { return m_boxCentre; }
  Eigen::Vector3f getBoxSize() const { return m_boxSize; }

 protected:
  /// Creates and wires the missing collaborators; extended tracking on.
  bool _initialize() override;
  /// Frame preparation, then the state step.
  void _process(Frame* frame) override;
  /// Publishes the frame's results.
  void _finalize() override;
  /// The camera from a stored calibration of exactly the camera image's
  /// size (applyStoredScanCalibration, ScanFrames.h); false, the size kept
  /// for the diagnostic, while none exists.
  bool chooseCamera(int imageWidth, int imageHeight, int layerWidth, int layerHeight) override;
  /// The relocalising step of states 3 and 4 on a prepared frame.
  void relocalising(kvFrame* frame);
  /// The tracking step of state 6.
  void tracking(kvFrame* frame);

 private:
  enum class Search { Object, Localize };
  /// Relocalises `frame` and verifies the pose; on success makes the
  /// matched keyframe's map current and enters `found`, else state 4.
  void relocaliseInto(kvFrame* frame, Search search, IOStatus found);
  /// Makes `map` current: mapper restarted on it, box copied.
  void takeMap(kvMap* map);
  void bootLocked();
  /// unboot's part: the threads stopped, tracker and relocaliser cleared,
  /// the box reset, the registered files forgotten.
  void clearForUnboot() override;
  void resetBox();
  kvMap* currentMapLocked() const;
  /// Keyframe 0 of loaded map i, null outside the list or without keyframes.
  kvFrame* firstKeyframeOf(int index) const;
  /// The keyframe query of getMapKeyframeSize, Width and Height.
  int measureKeyframe(int index, LayerMeasure what);

  /// Whether the missing calibration was reported since the last boot.
  bool m_calibrationReported = false;
  /// Camera image size of the last frame no calibration fitted.
  int m_uncalibratedWidth = 0;
  int m_uncalibratedHeight = 0;
  std::vector<std::unique_ptr<kvMap>> m_loadedMaps;  ///< file order
  int m_currentMap = -1;  ///< index in m_loadedMaps, -1 for none
  Eigen::Vector3f m_boxSize = Eigen::Vector3f::Ones();
  Eigen::Vector3f m_boxCentre = Eigen::Vector3f::Zero();

  std::atomic<bool> m_extended{true};
};

}  // namespace orvexAR
