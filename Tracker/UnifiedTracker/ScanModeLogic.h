#pragma once
// What the two scanning modes (TableScanningLogic, NewObjectTrackingLogic)
// own alike: the standard-layer camera, the relocaliser, the mapper and the
// scanning tracker, the ring of scanning frames, and the published points
// kept for screen-to-world queries. It also holds the steps both modes take
// the same way on them: wiring the collaborators, stopping their threads
// before anything they use goes, the frame preparation, the published
// points and anchors, and the answers of the shared queries. Each mode keeps
// its own maps, its own locks beyond these and its public operations.
//
// Destruction: a mode's destructor calls stopScanThreads() before its own
// members (the maps the threads work on) are released; the collaborators
// go after them, here.
//
// Threading: as the modes say. The base lock m_lock guards every member
// below except where noted; the publication lock m_publishLock is held by
// the modes' _finalize and unboot, then the TrackedObject's lock, then the
// projected points' own lock.

#include <memory>
#include <mutex>
#include <string>

#include "Tracker/UnifiedTracker/ScanFrames.h"
#include "Tracker/UnifiedTracker/ScanPublishing.h"
#include "runtime/IOLogic.h"

namespace orvexAR {

class DistortedCamera;
class Relocalizer;
class TSMapper;
class TSTracker;
class kvFrame;
class kvMap;

class ScanModeLogic : public IOLogic {
 public:
  /// Stops the threads again (a no-op after the mode's destructor did) and
  /// releases the relocaliser, the camera, the frames, the mapper and the
  /// tracker in that order.
  ~ScanModeLogic() override;

  /// Null: the scanning modes hand out no map object.
  void* getMap() override { return nullptr; }
  /// The identifier buffer (never written: empty).
  std::string getMapUuid(int) override;
  bool getSaveStatus() { return false; }

  /// Collaborators, for tests and the shared scanning pieces (null before
  /// initialize). Use them under the base lock only.
  TSTracker* getTracker() { return m_tracker.get(); }
  TSMapper* getMapper() { return m_mapper.get(); }
  Relocalizer* getRelocalizer() { return m_relocalizer.get(); }
  const DistortedCamera* getScanCamera() const { return m_scanCamera.get(); }

 protected:
  /// What a keyframe query answers about a standard layer.
  enum class LayerMeasure { Bytes, Width, Height };

  ScanModeLogic();

  /// Creates the missing camera, relocaliser, mapper and tracker, gives the
  /// relocaliser the camera, initialises the mapper (its box on) and hands
  /// it to the tracker; guide feature type 0, no anchors published. The
  /// mode wires the rest after this.
  void createScanCollaborators();
  /// Stops the mapper (and clears it) and the relocaliser and clears the
  /// tracker, each when present.
  void stopScanThreads();
  /// unboot without the base lock (the caller holds it): under the
  /// publication lock state 0, clearForUnboot, the guide data cleared
  /// (feature type 0); no anchors published since.
  void unbootLocked();
  /// The mode's part of unbootLocked: its threads stopped, its collaborators
  /// and box cleared. Under the base and the publication lock.
  virtual void clearForUnboot() = 0;

  /// Frame preparation: the frame wrapped and appended to the ring, the
  /// camera chosen through chooseScanCamera until that succeeds, the
  /// frame's camera given the camera's intrinsics without distortion.
  kvFrame* preprocess(Frame* frame);
  /// Sets m_scanCamera for a standard layer of layerWidth x layerHeight
  /// from camera images of imageWidth x imageHeight; false to try again with
  /// the next frame.
  virtual bool chooseCamera(int imageWidth, int imageHeight, int layerWidth, int layerHeight) = 0;

  /// _finalize's first step: the results cleared and given the state, the
  /// base camera cleared in state 0. Returns the results.
  TrackedObject& startPublishing();
  /// The tracker's last frame when it has a pose (written to camFromWorld);
  /// null otherwise or without a tracker.
  kvFrame* trackedFrame(SE3d& camFromWorld) const;
  /// The map points the keyframe matcher saw in `frame`, published after
  /// entry 0 (publishTrackedPoints) and kept for getNearestPoint; the count.
  /// The caller holds out's lock.
  int publishMatchedPoints(const kvFrame& frame, const SE3d& camFromWorld, TrackedObject& out);
  /// Hands the map's anchors to the guide data as JSON (formatted or not)
  /// when their number changed since the last time. Tracking thread.
  void publishChangedAnchors(const kvMap& map, bool formatted);

  /// getNearestPoint's first step, before the base lock: zeroes world
  /// (when given); false unless both points are given.
  static bool startNearestPoint(const float* screen, float* world);
  /// The nearest published point to the screen point in the newest frame,
  /// in object coordinates of `map`, written to world; untouched without a
  /// map, a frame or a point within ProjectedPoints::SEARCH_RADIUS. The
  /// caller holds the base lock.
  void nearestPointLocked(const kvMap* map, const float* screen, float* world) const;
  /// 10000 x (map points the keyframe matcher gathered for its last frame)
  /// + (candidates waiting then); 0 without a tracker.
  int matchedPointCount() const;
  /// The byte size, width or height of the standard layer of `keyframe`;
  /// 0 for none.
  static int measureLayer(const kvFrame* keyframe, LayerMeasure what);
  /// A new relocalisation database from the vocabulary file (the built-in
  /// vocabulary when it cannot be read), lent to `map` when given; the
  /// mapper then hands its keyframes to the relocaliser. Nothing before
  /// initialize.
  void replaceVocabulary(const char* path, bool isAssetFile, kvMap* map);

  std::unique_ptr<DistortedCamera> m_scanCamera;  ///< standard-layer camera
  std::unique_ptr<Relocalizer> m_relocalizer;
  std::unique_ptr<TSMapper> m_mapper;
  std::unique_ptr<TSTracker> m_tracker;

  bool m_cameraChosen = false;
  ScanFrameRing m_ring;

  std::mutex m_publishLock;           ///< the publication lock: _finalize and unboot
  ProjectedPoints m_projected;        ///< its own lock
  size_t m_publishedAnchorCount = 0;  ///< anchors in the last guide JSON
  char m_identifier[32] = {};         ///< never written
};

}  // namespace orvexAR
