#pragma once
// The anchor mode: tracks the surroundings in a working map and keeps the
// anchors that JSON commands (key "zavor") place in it.
//
// On find surface (boot) the next frame becomes a small map of corners on a
// fronto-parallel plane one unit in front of the camera; the anchor-mode
// tracker follows the camera against that working map while its mapper
// grows it. A described copy of the first map (the localizable map) brings
// the mode back after a loss: the working map is rebuilt from it, the
// localiser finds the camera in it and the tracker verifies that pose
// before mapping starts again.
//
// Published per frame: a "zavor" entry "status" (identifier "relocalizing"
// in states 3 and 8, "tracking" in 6, "not_working" otherwise); in state 6
// also "default" (identifier "nothing", the camera pose times the tracker's
// compensation pre-pose) and one entry per positioned anchor.
//
// States (IOLogic::m_state): 0 idle, 1 bootstrapping, 3 localising,
// 6 tracking, 7 tracking with a degraded tracker, 8 verifying.
//
// Threading:
// - _process and _finalize run on the tracking thread under the base lock
//   (IOLogic::m_lock), _finalize also under m_logicMutex, as does the
//   working map's rebuild after a loss.
// - boot (tracking thread, between frames), unboot (any thread: the tracker
//   disabled) and the map queries (any thread) take the base lock first,
//   then m_logicMutex, so each waits for the frame in progress. The
//   queries read the working map under its map lock as well, since the
//   mapping thread extends it.
// - processAnchor and the placement steps run on the tracking thread
//   between frames (processAnchor's restart goes through unboot and boot)
//   or inside _process; the anchor lists are touched on that thread only.
//   Map points are read under the working map's map lock, candidates
//   under its candidate lock.
// - Lock order: base lock, m_logicMutex, the TrackedObject's lock, the
//   map's locks.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "foundation/geometry/SE3.h"
#include "foundation/geometry/SO3.h"
#include "runtime/IOLogic.h"
#include "slam/MapKeyframeQueries.h"
#include "slam/VIOTrackerMode.h"
#include "slam/Anchor.h"
#include "slam/vxMap.h"

namespace orvexAR {

class GrayImage;
class KeypointExtractor;
class Localizer;
class VVIOMapper;
class VVIOTracker;

/// A rectangle of pixels from (x0, y0) up to but excluding (x1, y1).
struct CropRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

/// One anchor as a frame publishes it.
struct PublishedAnchor {
  std::string name;
  /// World pose as a 4 x 4 matrix with its first two axes scaled by |depth|.
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
};

class ZavorLogic : public IOLogic {
 public:
  /// Corners the bootstrap extracts at most, and the share of them it
  /// needs at least.
  static constexpr int BOOTSTRAP_MAX_CORNERS = 250;
  static constexpr float BOOTSTRAP_CORNER_RATE = 0.2f;
  /// Grid of the bootstrap corners.
  static constexpr int BOOTSTRAP_ROWS = 8;
  static constexpr int BOOTSTRAP_COLS = 6;

  ZavorLogic();
  /// Stops and clears the mapper, clears the tracker, then frees the rest.
  ~ZavorLogic() override;

  void* getMap() override { return m_map.get(); }
  /// Mapping stopped and cleared, tracker cleared (mode 0), both maps
  /// cleared, waiting anchors dropped; state 1.
  void boot() override;
  /// State 0, mapping stopped and cleared, tracker and both maps cleared.
  void unboot() override;
  /// Keyframes of the working map.
  int getKeyframeCount() override;
  /// Points of the working map.
  int getFeatureCount() override;
  /// The mode keeps no map file: false.
  bool save(const char*) override { return false; }
  /// 1 with a working map, else 0.
  int getMapCount() override { return m_map ? 1 : 0; }
  /// The working map's identifier as text (at most 32 characters); the
  /// index is not used.
  std::string getMapUuid(int map) override;
  /// Standard-layer pixels of keyframe i of the working map, null when there
  /// is no such keyframe. Valid until that keyframe leaves the map.
  unsigned char* getMapKeyframe(int i) override;
  /// Byte size, width and height of that layer when the map holds more than
  /// one keyframe and i is one of them; else 0.
  int getMapKeyframeSize(int i) override { return layerMeasure(i, mapqueries::LayerMeasure::SIZE); }
  int getMapKeyframeWidth(int i) override { return layerMeasure(i, mapqueries::LayerMeasure::WIDTH); }
  int getMapKeyframeHeight(int i) override { return layerMeasure(i, mapqueries::LayerMeasure::HEIGHT); }
  /// 0: nothing is ever saved.
  int getSaveStatus() const { return 0; }

  /// The normalised attitude of a motion sample (portrait device); false,
  /// out untouched, for none.
  bool normalizeSensorData(Eigen::Matrix3f& out, const float* sample) const;

  // Views for callers and tests (tracking thread, between frames).
  VVIOTracker* getTracker() const { return m_tracker.get(); }
  VVIOMapper* getMapper() const { return m_mapper.get(); }
  vxMap* getWorkingMap() const { return m_map.get(); }
  vxMap* getLocalizableMap() const { return m_localizableMap.get(); }
  const SE3& getInitialPose() const { return m_initialPose; }
  const SO3& getSensorRotation() const { return m_sensorRotation; }
  /// Runs one JSON anchor command (keys without case, command values
  /// exactly). Malformed commands, missing or unusable fields and commands
  /// outside tracking (but "add_prev_anchor_normalized") change nothing.
  void processAnchor(const std::string& command) override;

  /// Waiting anchors, in insertion order.
  const std::vector<Anchor>& getReadyAnchors() const { return m_readyAnchors; }
  /// Placed anchors, in insertion order.
  const std::vector<Anchor>& getAnchors() const { return m_anchors; }

  /// Screen point (sx, sy) -> the anchor's normalised position; its local
  /// x, y follow at the current local depth. False (anchor untouched)
  /// without positive screen and camera sizes.
  bool screenToLocal(Anchor& anchor, float sx, float sy);
  /// Moves the anchor along its viewing ray to the reference-view depth of
  /// the measured map point nearest to it in the current frame; nothing
  /// changes without one or with a local or point depth below 1e-6.
  void compensateLocal(Anchor& anchor);
  /// Depth of the map point projecting nearest to normalised (x, y) in the
  /// current camera: established points, then instant-map points, then
  /// candidates; 1.0 with none within the bound.
  float findDepth(float x, float y);
  /// The same in the view `pose` (world-to-camera, pre-pose included).
  float findDepth(const SE3& pose, float x, float y);
  /// Reads 16 comma-separated numbers; a text with fewer commas repeats its
  /// rest. A number that does not fit a float is stored as NaN.
  static void parseStringPose(float* out, const std::string& text);

  /// Places every waiting anchor (after a tracked frame).
  void placeReadyAnchors();
  /// Places the waiting earlier-view anchors only (after an untracked frame).
  void placeEarlierViewAnchors();
  /// Renews the world pose of every positioned anchor and answers the list
  /// to publish (at most zavor_max_published_anchors), in list order.
  std::vector<PublishedAnchor> publishedAnchors();

  /// Whether the optical axis lies within 60 degrees of the bootstrap
  /// pose's. No step of the mode calls it.
  bool checkTrackable();
  /// Corner share of the layer below the standard layer (8 x 6 grid, border
  /// 1, at most 100): min(count / 100, 1); 0 without that layer.
  float measureTextureness(Frame* frame);
  /// A new image of the rectangle; null for an empty one or one not inside.
  static std::unique_ptr<GrayImage> cropN(const GrayImage* image, const CropRect& rect);

 protected:
  /// Camera pose (world-to-camera); identity without a camera.
  SE3 cameraPose() const;
  /// The tracker's gravity compensation pre-pose (identity without one).
  SE3 compensationPrePose() const;
  /// The screen size and the camera frame size, from the projection and
  /// the camera device; overridable so a mode can be driven without them.
  virtual void screenAndCameraSize(float& screenWidth, float& screenHeight, float& cameraWidth,
                                   float& cameraHeight);

  /// Creates the missing extractor, localiser (20 inliers), mapper,
  /// tracker and maps, empties the waiting anchors and sizes the memory
  /// pool; false when the localiser cannot be initialised.
  bool _initialize() override;
  void _process(Frame* frame) override;
  void _finalize() override;

  /// State 1: builds the initial map from the frame.
  void bootstrapping(Frame* frame);
  /// Initial map of the frame's corners on the plane z = 0 under
  /// m_initialPose (two keyframes of the frame), its described copy as the
  /// localizable map, the mapper started. False with too few corners, no
  /// free keyframe or a failed copy; what was taken then goes back.
  bool prepareInstantMap(Frame* frame);
  /// State 3: relocalisation against the localizable map.
  void localizing(Frame* frame);
  /// State 8: the tracker verifies the relocalised pose.
  void verifying(Frame* frame);
  /// States 6 and 7: map tracking, anchor placement; a loss rebuilds the
  /// working map.
  void tracking(Frame* frame);
  /// What states 6 and 7 do with the tracker's answer for the frame: 2 or 3
  /// track (state 6, every waiting anchor placed), 4 tracks degraded
  /// (state 7, the earlier-view pass), 5 rebuilds the working map from the
  /// localizable map (state 3, the earlier-view pass); any other answer
  /// keeps the state and places as that state does.
  void followTrackerAnswer(Frame* frame, VIOTrackerMode answer);

  std::unique_ptr<vxMap> m_map;  ///< the working map
  std::unique_ptr<vxMap> m_localizableMap;  ///< described copy of the bootstrap map
  std::unique_ptr<KeypointExtractor> m_keypointExtractor;  ///< made on first use
  std::unique_ptr<Localizer> m_localizer;
  std::unique_ptr<VVIOMapper> m_mapper;
  std::unique_ptr<VVIOTracker> m_tracker;
  SE3 m_initialPose;             ///< bootstrap pose: identity rotation, t (0, 0, 1)
  SO3 m_sensorRotation;          ///< attitude at bootstrap (the tracker's reference)
  std::vector<Anchor> m_readyAnchors;  ///< waiting anchors (tracking thread)
  std::vector<Anchor> m_anchors;       ///< placed anchors (tracking thread)

 private:
  /// Restart for a new map: both lists emptied, unboot, boot.
  void restart();
  /// Last placed anchor of that name; null for none.
  Anchor* findPlaced(const std::string& name);
  /// Places one earlier-view anchor (log lines, depth, positioned).
  void placeEarlierView(Anchor& anchor, const char* prefix);
  /// Local translation (-x d, -y d, -d), depth d, positioned.
  static void setAtDepth(Anchor& anchor, float d);

  /// The map queries under m_lock, then m_logicMutex.
  mapqueries::GuardedMapQueries queries();
  /// The getMapKeyframeSize/Width/Height answer.
  int layerMeasure(int i, mapqueries::LayerMeasure what);
  /// Mapper stopped and cleared, tracker cleared, both maps cleared.
  void clearAll();

  std::mutex m_logicMutex;  ///< see the threading contract above
  const bool m_portraitDevice = true;
};

}  // namespace orvexAR
