#pragma once
// PlanarMapListLogic: what the two planar logics that follow maps loaded
// from ".2dmap" files share (TrackingLogic and RnTLogic): the owned map
// list with the current and previous map index, the failure count, the
// identifier buffer, the map queries, the bootstrapper and the planar map
// tracker with their set-up, the localisation on one map, and the
// publication of a map's keyframe cameras and points. Neither logic has a mode of the tracker
// manager; they are complete logics for tools and tests.
//
// getMap gives null: these logics hold no map object of the tracker-data
// kind that getMap hands out.
//
// Threading: as IOLogic. _process and _finalize run under the base lock;
// boot, unboot and the queries take the base lock themselves, so they never
// run inside a frame.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "runtime/IOLogic.h"

namespace orvexAR {

class Bootstrapper;
class Map;
class TrackedObject;
class Tracker;

namespace planar {

/// Most map points published per frame.
constexpr int MAX_PUBLISHED_POINTS = 1000;

/// One RenderCamera per keyframe of the map (aspect of its base layer, its
/// camera-to-world matrix), appended to the object's keyframe cameras.
void publishKeyframeCameras(TrackedObject& object, Map& map);
/// The first min(point count, MAX_PUBLISHED_POINTS) map points: position,
/// index and the low 16 bits of the search counter; both counts set.
/// The caller holds the object's lock.
void publishMapPoints(TrackedObject& object, Map& map);
/// The standard layer of keyframe i of the map; null when the map has
/// fewer than `minKeyframes` keyframes or i is out of range.
GrayImage* keyframeLayer(Map* map, int i, size_t minKeyframes);

}  // namespace planar

class PlanarMapListLogic : public IOLogic {
 public:
  /// Characters of a map identifier.
  static constexpr int UUID_LENGTH = 32;
  /// Failed relocalisations after which the logic localises anew.
  static constexpr int MAX_RELOCALIZATION_FAILURES = 10;

  PlanarMapListLogic();
  /// Deletes the tracker, the bootstrapper and the maps (under m_lock).
  ~PlanarMapListLogic() override;

  /// Null (see the header comment).
  void* getMap() override { return nullptr; }
  /// Keyframes / map points of the map at the current index; 0 without one.
  int getKeyframeCount() override;
  int getFeatureCount() override;
  /// These logics never save: false.
  bool save(const char* path) override;
  bool getSaveStatus() const { return false; }
  int getMapCount() override;
  /// The identifier text of map i; empty for a bad index.
  std::string getMapUuid(int i) override;
  /// The first 32 characters of map i's identifier, NUL-padded and
  /// terminated, in a 33-byte buffer that the next call overwrites; null
  /// for a bad index.
  const char* getMapUuidText(int i);
  /// Pixels of the standard layer of keyframe i of the first map; null
  /// without a map or for i outside it.
  unsigned char* getMapKeyframe(int i) override;
  /// Byte size, width and height of that layer; 0 unless the first map has
  /// more than one keyframe and i is in range.
  int getMapKeyframeSize(int i) override;
  int getMapKeyframeWidth(int i) override;
  int getMapKeyframeHeight(int i) override;

  /// Current and previous map (null when the index is outside the list).
  Map* getCurMap() const { return mapAt(curMapIndex_); }
  Map* getPreMap() const { return mapAt(preMapIndex_); }
  int getCurrentMapIndex() const { return curMapIndex_; }
  int getFailureCount() const { return failureCount_; }
  Tracker* getTracker() { return tracker_.get(); }

 protected:
  Map* mapAt(int i) const;
  /// The missing bootstrapper (initialised without a vocabulary) and
  /// tracker made, both given the base camera; false, without a tracker
  /// made, when the bootstrapper does not initialise.
  bool makeBootstrapperAndTracker();
  /// Before a load: the tracker cleared, without a map and set to track,
  /// the bootstrapper without a map, the maps deleted (resetMaps).
  void resetForLoading();
  /// Hands map i (null outside the list) to the bootstrapper and the
  /// tracker and, when it is localisable, localises `frame` on it: true
  /// when the camera has the pose and the tracker follows from `frame`.
  bool localise(Frame* frame, int i);
  /// Whether map i exists and can be localised on.
  bool isLocalizable(int i) const;
  /// After more than MAX_RELOCALIZATION_FAILURES failures: the count
  /// restarts and the state becomes `fallback`.
  void fallBackAfterFailures(IOStatus fallback);
  /// Deletes the maps; indices -1, failure count 0.
  void resetMaps();
  /// Loads one entry as a map named by the file stem; null on failure.
  static std::unique_ptr<Map> loadEntry(const FileInfo& entry);
  /// Keyframe cameras (when `cameras`) and points of the map, then the
  /// trackable; `pose` is the published pose.
  void publishMap(Map& map, bool cameras, TrackerType type, const float* pose);

  std::unique_ptr<Bootstrapper> bootstrapper_;
  std::unique_ptr<Tracker> tracker_;
  std::vector<std::unique_ptr<Map>> maps_;
  int curMapIndex_ = -1;
  int preMapIndex_ = -1;
  int failureCount_ = 0;
  std::array<char, UUID_LENGTH + 1> uuidBuffer_{};
};

}  // namespace orvexAR
