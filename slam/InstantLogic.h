#pragma once
// The instant-tracking mode: tracks a surface from the first image on,
// without preparation. On find surface (boot) the next frame becomes a
// small map of points on a plane one unit in front of the camera (tilted by
// the device's gravity direction when the frame carries a motion sample);
// from then on the visual-inertial tracker follows the camera against that
// working map while the instant mapper grows it. A described copy of the
// first map (the localizable map) brings the mode back after a loss: the
// working map is rebuilt from it, the localiser finds the camera in it and
// the tracker verifies that pose before mapping starts again.
//
// Published per tracked frame: one trackable of type "instant", named
// "instant", identifier "nothing", the tracked pose times the tracker's
// gravity-compensation pre-pose (the world plane is z = 0).
//
// States (IOLogic::m_state): 0 idle, 1 bootstrapping, 3 localising,
// 6 tracking, 7 tracking with a degraded tracker, 8 verifying.
//
// Ownership: the mode owns its extractor, localiser, tracker, mapper and
// both maps; map points and keyframes come from MemoryPool.
//
// Threading:
// - _process and _finalize run on the tracking thread under the base lock
//   (IOLogic::m_lock), _finalize also under m_logicMutex, as does the
//   working map's rebuild after a loss.
// - boot (tracking thread, between frames), unboot (any thread: the tracker
//   disabled) and the map queries (any thread) take the base lock first,
//   then m_logicMutex, so each waits for the frame in progress and never
//   meets another change of the maps; the queries read the working map
//   under its map lock as well, since the mapping thread extends it.
// - Lock order: base lock, m_logicMutex, the TrackedObject's lock, the
//   map's locks.

#include <memory>
#include <mutex>
#include <string>

#include "foundation/geometry/SE3.h"
#include "foundation/geometry/SO3.h"
#include "runtime/IOLogic.h"
#include "slam/MapKeyframeQueries.h"

namespace orvexAR {

class GrayImage;
class KeypointGridExtractor;
class Localizer;
class VIOMapper;
class VIOTracker;
class vxMap;

class InstantLogic : public IOLogic {
 public:
  /// A pixel corner of a crop rectangle.
  struct ROI {
    int x = 0;
    int y = 0;
  };

  /// Corners a bootstrap frame needs at least.
  static constexpr int MIN_BOOTSTRAP_CORNERS = 15;
  /// Pixel cell of the bootstrap corners (one corner per cell at most).
  static constexpr int BOOTSTRAP_CELL = 16;
  /// Horizontal distance (plane units) from the point below the camera to
  /// which a far bootstrap origin is moved.
  static constexpr float MAX_ORIGIN_DISTANCE = 2.0f;
  /// Name and identifier of the published trackable.
  static constexpr const char* TRACKABLE_NAME = "instant";
  static constexpr const char* TRACKABLE_ID = "nothing";

  InstantLogic();
  /// Stops and clears the mapper, clears the tracker, then frees the rest.
  ~InstantLogic() override;

  /// The working map (null before initialize).
  void* getMap() override;
  /// Mapping stopped and cleared, tracker cleared (mode 0), both maps
  /// cleared; state 1.
  void boot() override;
  /// State 0, mapping stopped and cleared, tracker and both maps cleared.
  void unboot() override;
  /// Keyframes of the working map (0 without one).
  int getKeyframeCount() override;
  /// Map points of the working map (0 without one).
  int getFeatureCount() override;
  /// The mode keeps no map file: false.
  bool save(const char*) override { return false; }
  /// 1 with a working map, else 0.
  int getMapCount() override;
  /// The working map's identifier as text (at most 32 characters); the
  /// index is not used.
  std::string getMapUuid(int map) override;
  /// Standard-layer pixels of keyframe i of the working map, null when there
  /// is no such keyframe. The pixels stay valid until that keyframe leaves
  /// the map (a loss, boot, unboot or the tracker replacing it).
  unsigned char* getMapKeyframe(int i) override;
  /// Byte size, width and height of that layer when the map holds more than
  /// one keyframe and i is one of them; else 0.
  int getMapKeyframeSize(int i) override { return layerMeasure(i, mapqueries::LayerMeasure::SIZE); }
  int getMapKeyframeWidth(int i) override { return layerMeasure(i, mapqueries::LayerMeasure::WIDTH); }
  int getMapKeyframeHeight(int i) override { return layerMeasure(i, mapqueries::LayerMeasure::HEIGHT); }
  /// 0: nothing is ever saved.
  int getSaveStatus() const { return 0; }

  /// Whether the current optical axis lies within 60 degrees of the
  /// bootstrap's (absolute cosine of the angle between them).
  bool checkTrackable();
  /// A new image of the rectangle [from, to) of `image`, copied row by row;
  /// null for a null image or a rectangle that is empty or not inside it.
  static std::unique_ptr<GrayImage> cropN(const GrayImage* image, ROI from, ROI to);

  /// The gravity-tilted bootstrap pose for a normalised attitude S: heading
  /// about the plane's normal from the optical axis (or, when that is
  /// vertical, from the camera's x axis), the camera one unit from the plane
  /// z = 0, the origin at most MAX_ORIGIN_DISTANCE from the point below the
  /// camera. False when the pose is not finite or the optical axis lies
  /// within 1e-6 of parallel to the plane.
  static bool gravityPose(const Eigen::Matrix3f& S, SE3& pose);

  /// The normalised attitude of a motion sample with this mode's portrait
  /// flag; false, out untouched, for none.
  bool normalizeSensorData(Eigen::Matrix3f& out, const float* sample) const;

  // Views for callers and tests (tracking thread, between frames).
  VIOTracker* getTracker() const { return m_tracker.get(); }
  VIOMapper* getMapper() const { return m_mapper.get(); }
  vxMap* getWorkingMap() const { return m_map.get(); }
  vxMap* getLocalizableMap() const { return m_localizableMap.get(); }
  const SE3& getInitialPose() const { return m_initialPose; }
  const SO3& getSensorRotation() const { return m_sensorRotation; }

 protected:
  /// Creates the missing extractor, localiser (border 0, 20 inliers),
  /// mapper, tracker and maps and sizes the memory pool; false when the
  /// localiser cannot be initialised.
  bool _initialize() override;
  void _process(Frame* frame) override;
  void _finalize() override;

  /// State 1: builds the initial map from the frame.
  void bootstrapping(Frame* frame);
  /// Initial map of the frame's corners on the plane under m_initialPose,
  /// its copy described as the localizable map, the mapper started. False
  /// with too few corners, no free keyframe or a failed description.
  bool prepareInstantMap(Frame* frame);
  /// State 3: relocalisation against the localizable map.
  void localizing(Frame* frame);
  /// State 8: the tracker verifies the relocalised pose.
  void verifying(Frame* frame);
  /// States 6 and 7: map tracking; a loss rebuilds the working map.
  void tracking(Frame* frame);

 private:
  /// The map queries under m_lock, then m_logicMutex.
  mapqueries::GuardedMapQueries queries();
  /// The getMapKeyframeSize/Width/Height answer.
  int layerMeasure(int i, mapqueries::LayerMeasure what);
  /// Mapper stopped and cleared, tracker cleared, both maps cleared.
  void clearAll();

  std::unique_ptr<KeypointGridExtractor> m_keypointExtractor;
  std::unique_ptr<Localizer> m_localizer;
  std::unique_ptr<VIOMapper> m_mapper;
  std::unique_ptr<VIOTracker> m_tracker;
  std::unique_ptr<vxMap> m_map;             ///< working map
  std::unique_ptr<vxMap> m_localizableMap;  ///< described copy of the bootstrap map
  SO3 m_sensorRotation;  ///< attitude at bootstrap or at the last verification
  SE3 m_initialPose;     ///< bootstrap camera pose
  std::mutex m_logicMutex;  ///< see the threading contract above
  const bool m_portraitDevice = true;
};

}  // namespace orvexAR
