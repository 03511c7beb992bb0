#pragma once
// The visual SLAM mode: maps an unprepared, roughly planar scene from the
// camera images, tracks the camera in it, publishes the camera pose
// relative to the scene plane and saves the map.
//
// States (the IOLogic state):
//  0 extracting     not tracking; while the mapper is idle each frame is
//                   offered to it as a candidate first keyframe, whose
//                   points are shown as guide features;
//  1 bootstrapping  boot was called; the next frame starts a new map;
//  5 reconstructing the first keyframe exists; the tracker follows the
//                   plane by homography until the mapper has made the
//                   second keyframe;
//  6 tracking       the map is initialised; the trackable "__slam__" is
//                   published.
// A loss (tracker answer 4) returns to state 0 with feature type 1, stops
// the mapping thread and drops its seeds and queue; a new boot is needed to
// track again.
//
// Ownership: the mode owns its map, mapper and tracker; the mapper and the
// tracker borrow the map and the IOLogic camera.
//
// Threading:
//  - _process and _finalize run on the tracking thread under the base lock
//    (IOLogic::m_lock); _finalize holds m_stateLock for its whole run.
//  - boot, unboot and save take the base lock, then m_stateLock: they wait
//    for a frame in progress and never run inside one. save so writes a
//    stable map.
//  - The map queries (keyframe and point counts, keyframe images) take the
//    base lock, then the map lock.
//  - getNearestPoint may run on any thread: it takes the tracker's
//    drawable-frame lock and m_pointListLock, never the base lock. The
//    convert pose and scale it applies are those _finalize read under the
//    map's plane lock for the same frame's points (the tracking thread sets
//    and clears them without that lock, so the application thread never
//    reads them from the map).
//  - _finalize's nesting: state lock, TrackedObject lock, map lock with
//    m_pointListLock inside, then the plane lock alone, then
//    m_pointListLock alone.
//  - The mapping thread works on the map under the map's own locks.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/frame/Measurement.h"
#include "foundation/geometry/SE3.h"
#include "runtime/IOLogic.h"

namespace orvexAR {

class VSMapper;
class VSTracker;
class vxMap;

class SlamLogic : public IOLogic {
 public:
  /// Mode states this mode uses.
  static constexpr IOStatus STATE_EXTRACTING = 0;
  static constexpr IOStatus STATE_BOOTSTRAPPING = 1;
  static constexpr IOStatus STATE_RECONSTRUCTING = 5;
  static constexpr IOStatus STATE_TRACKING = 6;
  /// Projected points within this distance (image pixels) of a screen
  /// point are candidates of getNearestPoint.
  static constexpr float NEAREST_POINT_RADIUS = 30.0f;
  /// getNearestPoint skips points with a world coordinate beyond this.
  static constexpr float NEAREST_POINT_RANGE = 50.0f;

  /// No map, mapper or tracker until _initialize; state 0.
  SlamLogic();
  /// Stops and clears the mapper, clears the tracker, then releases mapper,
  /// tracker and map, in that order.
  ~SlamLogic() override;

  /// The map (null before _initialize).
  void* getMap() override;
  /// Stops and clears the mapper, clears the tracker (mode 0) and the map;
  /// feature type 0; state 1. The mapper restarts on the next frame.
  void boot() override;
  /// State 0; stops and clears the mapper; clears tracker and map; feature
  /// type 0; clears the guide data.
  void unboot() override;
  /// Keyframes of the map; 0 without a map.
  int getKeyframeCount() override;
  /// Points of the map; 0 without a map.
  int getFeatureCount() override;
  /// In state 0 false, silently. Otherwise writes the map file (the mapper
  /// describes the map first) and logs "Success to save map." or "Fail to
  /// save map."; an unwritten file leaves an older one at `path` as it was.
  bool save(const char* path) override;
  /// 1 with a map, else 0.
  int getMapCount() override;
  /// The map's identifier as text, whatever the argument: the identifier
  /// written by the last successful save, "__null" before one; empty
  /// without a map.
  std::string getMapUuid(int) override;
  /// Gray pixels of keyframe i's standard layer for 0 <= i < keyframe
  /// count, else null.
  unsigned char* getMapKeyframe(int i) override;
  /// Byte size, width and height of that layer when the map holds at least
  /// two keyframes and 0 <= i < keyframe count, else 0.
  int getMapKeyframeSize(int i) override;
  int getMapKeyframeWidth(int i) override;
  int getMapKeyframeHeight(int i) override;
  /// World position (in the published plane frame, scaled) of the point of
  /// the last tracked frame nearest the screen point (x, y), within 30
  /// image pixels and with every coordinate within [-50, 50]; with none,
  /// the origin of the map taken into that frame. `world` stays untouched
  /// while nothing was tracked.
  void getNearestPoint(float* screen, float* world) override;
  /// Always 0.
  int getSaveStatus() const { return 0; }
  /// Stores a state directly.
  void setMode(int state) { m_state = static_cast<IOStatus>(state); }

  /// The owned parts (null before _initialize), for inspection.
  VSTracker* getTracker() const { return m_tracker.get(); }
  VSMapper* getMapper() const { return m_mapper.get(); }

  /// Copy of the projected-point list of the last frame (under its lock):
  /// pixel (u, v), the world position in the bearing fields, level 1.
  std::vector<Measurement> getProjectedPoints();

 protected:
  /// Creates the missing map, mapper and tracker, sizes the map object pool
  /// (3000 points, 150 keyframes, 1000 seeds); feature type 0. True.
  bool _initialize() override;
  /// State 0: extracting, without synchronising the mapper; otherwise the
  /// mapper's synchronisation, then bootstrapping (1) or reconstructing
  /// (5, 6).
  void _process(Frame* frame) override;
  /// Publishes the frame: status, feature entries, projected points, the
  /// trackable in state 6, the guide data.
  void _finalize() override;

  /// While the mapper is idle the frame becomes the map's candidate first
  /// keyframe; the state stays 0.
  void extracting(Frame* frame);
  /// A new map from the frame: state 5 when the first keyframe was made
  /// (the mapper's thread runs from then on), else 0 with the mapper
  /// stopped.
  void bootstrapping(Frame* frame);
  /// One tracked frame: the tracker's answer chooses the state.
  void reconstructing(Frame* frame);

 private:
  /// Stop, then clear the mapper, when it exists.
  void stopMapper();

  std::unique_ptr<VSTracker> m_tracker;  ///< the map tracker; null until _initialize
  std::unique_ptr<VSMapper> m_mapper;    ///< the mapping thread; null until _initialize
  std::unique_ptr<vxMap> m_map;          ///< the working map; null until _initialize
  std::mutex m_stateLock;                ///< held by boot, unboot, save and _finalize
  std::mutex m_pointListLock;            ///< guards m_projectedPoints
  /// One record per published point of the last tracked frame.
  std::vector<Measurement> m_projectedPoints;
  /// The inverse convert pose and the scale of the last published frame,
  /// read under the plane lock by _finalize; guarded by m_pointListLock.
  SE3 m_publishedFromWorld;
  float m_publishedScale = 1.0f;
};

}  // namespace orvexAR
