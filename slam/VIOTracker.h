#pragma once
// VIOTracker: the visual-inertial map tracker of the instant mode. It tracks
// the camera frame after frame against the working vxMap while the mapping
// thread (VIOMapper) grows that map from the keyframes and frames the
// tracker hands it:
//  - every frame is aligned photometrically to the previous one (4 x 4
//    fixed-point patches of the previous frame's measured points on pyramid
//    levels 4, 3 and 2, with the motion sensor's rotation increment as a
//    prior), then the pose is refined against the map points of the
//    keyframes that overlap the view (one patch search per 16 x 16 cell,
//    robust Gauss-Newton);
//  - the device attitude gives per-frame rotation increments; during fast
//    turns the tracker follows the sensor alone, and a slow gravity
//    compensation (getCompensationPrePose) tilts the published pose towards
//    the sensor's vertical;
//  - it decides when a frame becomes a keyframe, and makes short-lived
//    "fake" keyframes with temporary points at the frame's mean depth when
//    the map runs thin (the emergency situation);
//  - verify checks a relocalised pose against the map.
//
// Map-point states: 0 dropped, 1 temporary (of a fake keyframe), 2 candidate
// of the mapper, 3 map point, 4 established map point. The point's found
// count is Mappoint::validity, its miss count failureCount, its last
// projection lastCollectedFrameId, its last refinement lastUpdateFrameId;
// the per-frame flag "visible" is Mappoint::searchable.
//
// Ownership: the camera, maps, mapper, previous frame and random engine are
// borrowed; the tracker owns its work camera, its rotation aligner, its grid
// extractor and its homography. Keyframes, fake keyframes and points come
// from and go back to MemoryPool through the map.
//
// Threading: every operation runs on the tracking thread (the drift check's
// temporary tracker included). The mapping thread reads and extends the
// same working map; the tracker takes
//  - the map lock around keyframe insertion and removal (addFrame, relate,
//    removeFrame, fake keyframes, corners), candidate promotion, the state
//    changes of map points (drops to 0, rises to 4) and position refinement,
//    which the mapper reads under it;
//  - the candidate lock while it walks, promotes or drops candidates, and
//    nested inside the map lock where a map operation also changes the
//    candidate or temporary sets (removeFrame, removeFakeFrame,
//    releaseMappoint); the mapper never holds both, so the order cannot
//    deadlock;
//  - VIOMapper::removeLarvasFromKeyframe before it takes the map lock to
//    remove a keyframe.
// Fake keyframes and temporaries are the tracker's alone.

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "foundation/Configuration.h"
#include "foundation/geometry/SE3.h"
#include "foundation/geometry/SO3.h"
#include "foundation/frame/Measurement.h"
#include "slam/VIOTrackerMode.h"

namespace orvexAR {

class Camera;
class Frame;
class Homography;
class Keyframe;
class KeypointGridExtractor;
class Mappoint;
class RotationESMTracker;
class VIOMapper;
class vxMap;

class VIOTracker {
 public:
  /// A keyframe whose view overlaps the current frame, with the squared
  /// distance between the two camera centres.
  using Overlap = std::pair<Keyframe*, float>;
  /// Reference points the alignment takes per level at most.
  static constexpr int F2F_MAX_POINTS = 300;
  /// Gauss-Newton iterations per alignment level and pose optimisation.
  static constexpr int MAX_ITERATIONS = 10;
  /// Weight of the sensor rotation prior per residual.
  static constexpr float SENSOR_PRIOR_WEIGHT = 100000.0f;
  /// Three newest increments summing above this (rad) are a fast rotation.
  static constexpr float FAST_ROTATION_ANGLE = 0.2f;
  /// Sensor switch: the visual rotation exceeds this many sensor increments
  /// and SENSOR_SWITCH_ANGLE (rad).
  static constexpr float SENSOR_SWITCH_FACTOR = 5.0f;
  static constexpr float SENSOR_SWITCH_ANGLE = 0.002f;
  /// Squared pixel error up to which a found point is a pose inlier.
  static constexpr float INLIER_ERROR = 4.0f;
  /// Points refined per frame, their Gauss-Newton steps, the observations
  /// a step needs.
  static constexpr int STRUCTURE_POINTS = 20;
  static constexpr int STRUCTURE_ITERATIONS = 5;
  static constexpr int STRUCTURE_MIN_OBSERVATIONS = 3;
  /// Found points verification collects at most.
  static constexpr int VERIFICATION_POINTS = 80;
  /// Patch search radius and sub-pixel steps.
  static constexpr int SEARCH_RADIUS = 2;
  static constexpr int SEARCH_ITERATIONS = 5;

  /// Owned members made; mode 0; portrait device; compensation identity.
  VIOTracker();
  virtual ~VIOTracker();
  VIOTracker(const VIOTracker&) = delete;
  VIOTracker& operator=(const VIOTracker&) = delete;

  // ---- set-up ------------------------------------------------------------

  void setCamera(Camera* camera) { m_camera = camera; }
  void setMap(vxMap* map) { m_map = map; }
  void setLocalizableMap(vxMap* map) { m_localizableMap = map; }
  void setMapper(VIOMapper* mapper) { m_mapper = mapper; }
  void setMode(VIOTrackerMode mode) { m_mode = mode; }
  void setPortraitDevice(bool portrait) { m_portraitDevice = portrait; }
  void setDebuggingFrame(int frame) { m_debuggingFrame = frame; }
  void setMinInlierCountForVerification(int count) { m_minVerificationInliers = count; }
  /// Reference points each frame-to-frame level needs (default
  /// global_min_f2f_track_point_count; the SLAM tracker asks for more).
  void setMinFrameToFramePoints(int count) { m_minF2FPoints = count; }
  /// Empties the points searched this frame (a map step of a caller that
  /// runs the cell search itself).
  void clearSearchedPoints() { m_searchedPoints.clear(); }
  /// Patch search radius of the cell search (default SEARCH_RADIUS).
  void setSearchRadius(int radius) { m_searchRadius = radius; }
  /// Misses after which the cell search drops an established point (state
  /// 4) to state 0; 0 (the default) never drops one.
  void setEstablishedRemovePenalty(int misses) { m_establishedRemovePenalty = misses; }
  /// Squared pixel error below which an observation stays out of the
  /// structure refinement (default vo_pose_user_sigma; 0 takes every one).
  void setStructureErrorFloor(float squaredError) { m_structureErrorFloor = squaredError; }
  /// Which view the cell search takes a point's reference patch from: the
  /// closest (getCloseView, the default) or the oldest (getOldView, the
  /// SLAM tracker's choice).
  void setOldestSearchView(bool oldest) { m_oldestSearchView = oldest; }
  bool isOldestSearchView() const { return m_oldestSearchView; }
  /// The engine that shuffles the points of a verification (the mode's or
  /// the drift check's); without one the tracker's own, seeded with
  /// Configuration::Global::RANDOM_SEED.
  void setRandomEngine(std::mt19937* engine) { m_random = engine; }

  VIOTrackerMode getMode() const { return m_mode; }
  int getSuccessivelyTrackedFrameCount() const { return m_successiveCount; }
  int getFailureCount() const { return m_failureCount; }

  /// Mode 0, counters 0, homography identity, both sensor histories
  /// emptied, fast rotation and sensor mode off; the tracked points and the
  /// overlapping keyframes emptied.
  void clear();

  // ---- per frame ---------------------------------------------------------

  /// The per-frame step; answers the mode after it.
  VIOTrackerMode process(Frame* frame);
  /// Checks the camera pose against the map (after a rotation prediction
  /// from the previous frame when there is one): mode 2 and true with the
  /// frame at the verified pose, else mode 5 and false.
  bool verify(Frame* frame);

  // ---- sensor fusion -----------------------------------------------------

  /// out := A transpose(M) B for the sample read row by row as M (A the
  /// portrait or landscape axis matrix); false, out untouched, when
  /// sample[0] is 100 (no sample) or the values are no rotation (not
  /// finite, determinant 0.5 or less).
  bool normalizeSensorData(Eigen::Matrix3f& out, const float* sample) const;
  /// Previous frame := frame; fast rotation and sensor mode off; both
  /// histories emptied. The sensor reference stays.
  void setPrevFrame(Frame* frame);
  /// The same, and the sensor re-anchored at the frame's rotation R_f
  /// (last rotation R_f, offset reference^-1 R_f), the compensation
  /// restarted (poses identity, step 0.1, parameter 0).
  void setPrevFrame(Frame* frame, const SO3& reference);
  /// Rotation increment of the frame's sample since the last one, history
  /// and fast-rotation test.
  void integrateSensorInfo(Frame* frame);
  /// Camera and frame take the previous frame's pose turned by the newest
  /// increment about the camera centre.
  void trackBySensor(Frame* frame);
  /// One step of the gravity compensation (nothing without a sample).
  void compensateCoordinateDistortion(Frame* frame);
  SE3 getCompensationPrePose() const { return m_compensationPrePose; }

  // ---- frame-to-frame alignment ------------------------------------------

  /// Aligns current to previous on levels 4, 3, 2 (those that exist) and
  /// gives the camera the result; false, camera unchanged, when a level has
  /// fewer than the least reference points (setMinFrameToFramePoints).
  bool trackFrameToFrame(Frame* previous, Frame* current);
  /// Reference patches and Jacobian rows of the previous frame's measured
  /// points on one level, appended to points (at most F2F_MAX_POINTS).
  void prepareFrameToFrame(Frame* previous, int level, std::vector<Mappoint*>& points);
  /// One Gauss-Newton step under `camera` (the relative pose): fills the
  /// normal equations and answers the mean squared residual, -1 without
  /// residuals.
  float doFrameToFrameOneStep(Frame* current, Camera* camera, int level, std::vector<Mappoint*>& points);

  // ---- map tracking ------------------------------------------------------

  /// Pose refinement against the overlapping keyframes' points; true when
  /// enough points were found and kept.
  bool trackMap(Frame* frame);
  /// Keyframes with a stored corner in view, nearest first.
  void collectOverlappedKeyframes(Frame* frame, std::vector<Overlap>& out);
  /// Searches one cell's points, highest state first; 1 when one was found.
  /// A miss counts: a map point (state 3) drops to 0 after 15, an
  /// established one (4) after the established penalty when one is set, a
  /// candidate or temporary goes to the pool after 10.
  int projectCell(Frame* frame, std::vector<Mappoint*>& cell);
  /// The measurement to search a point from: the birth of a temporary or
  /// candidate, else the related keyframe seen from closest to the
  /// direction of c (within 60 degrees); no frame when none.
  Measurement getCloseView(const Eigen::Vector3f& c, Mappoint* point);
  /// The same, picking among the keyframes within 60 degrees the one with
  /// the smallest frame id.
  Measurement getOldView(const Eigen::Vector3f& c, Mappoint* point);
  /// The view the cell search uses (setOldestSearchView).
  Measurement getSearchView(const Eigen::Vector3f& c, Mappoint* point) {
    return m_oldestSearchView ? getOldView(c, point) : getCloseView(c, point);
  }
  /// Robust Gauss-Newton pose refinement of `camera` on the found points;
  /// answers the inlier count (squared error at most INLIER_ERROR) and the
  /// root median squared errors before and after.
  int optimizeCameraPose(Frame* frame, const std::vector<Mappoint*>& points, Camera* camera,
                         float& initialError, float& finalError);
  /// Position refinement of the 20 points of the frame refined longest ago.
  bool optimizeStructure(Frame* frame);
  /// One point's world position refined by up to STRUCTURE_ITERATIONS
  /// Gauss-Newton steps over its measurements in `views` (frames without
  /// one are passed over) under the work camera's intrinsics; observations
  /// with a squared error below `errorFloor` stay out, fewer than
  /// `minObservations` (at least 1) end it; a growing error ends it, at the
  /// position before the step when `restoreOnGrowth` is set. The caller
  /// holds the map lock.
  void refinePosition(Mappoint* point, const std::vector<Frame*>& views, int minObservations, float errorFloor,
                      bool restoreOnGrowth);
  bool needNewkeyframe(Frame* frame);
  /// Makes a pool keyframe of the frame (nothing when the pool has none),
  /// relates the tracked map points it measures, adds it to the map, removes
  /// the keyframe farthest from the frame when the map then holds more than
  /// global_max_keyframe_count, and queues the new one to the mapper.
  /// False, nothing changed, when the pool has no keyframe.
  bool addKeyframe(Frame* frame);
  bool isEmergencySituation(Frame* frame);
  /// Bounding box of the found inliers' pixels; answers their number.
  int checkInlierBoundary(float& minU, float& maxU, float& minV, float& maxV) const;
  int checkInlierBoundary() const;
  /// A fake keyframe from the frame with temporary points at its mean depth.
  void prepareEmergencySituation(Frame* frame);
  /// Removes the fake keyframes that source no temporary point.
  void removeUselessFakeFrames();
  /// Promotes a found candidate into the map: out of the candidates (under
  /// the candidate lock), then state 3, a map point with a measurement at its
  /// source pixel in its source keyframe, related to it (under the map lock).
  /// Without a source keyframe it leaves the frame and goes to the pool.
  void promoteCandidate(Mappoint* point, Frame* frame);
  /// Returns a candidate or temporary to the pool through the map, and
  /// erases it from the previous and current frames' measurements and the
  /// tracked and searched points.
  void dropPoint(Mappoint* point);
  /// (refined / searched, searched) over the points searched this frame;
  /// (0, 0) when none.
  std::pair<float, int> evaluateTrackingQuality() const;

  // ---- verification ------------------------------------------------------

  /// Rotation-only alignment of the coarsest layers of the previous frame
  /// and the frame; turns the camera (in mode 1, the homography).
  void predictPose(Frame* frame);
  bool trackMapForVerifying(Frame* frame);

  // ---- uncalled helpers --------------------------------------------------

  /// Homography::getNormalizedVertices of the homography.
  void getReconstructingVertices(float (*out)[2]) const;
  /// Median (index count/2) and least camera-frame depth of the points;
  /// false for no points.
  bool calculateDepthStatistics(float& median, float& minimum, std::vector<Mappoint*>& points) const;
  /// Visible share of the plane rectangle (+-0.5, +-0.3, 0) under the camera.
  float calculateTrackingAreaRatio() const;

  // ---- read-only views ---------------------------------------------------

  /// The points found in the current frame and the keyframes overlapping
  /// it, as the last map step left them (writable for callers that decide
  /// on keyframes from their own lists).
  std::vector<Mappoint*>& getTrackedPoints() { return m_trackedPoints; }
  std::vector<Overlap>& getOverlappedKeyframes() { return m_overlappedKeyframes; }
  bool isSensorMode() const { return m_sensorMode; }
  bool isFastRotation() const { return m_fastRotation; }
  bool isSensorAvailable() const { return m_sensorAvailable; }
  /// The newest increment was measured between two usable samples.
  bool isSensorDeltaUsable() const { return m_deltaUsable; }
  const SO3& getLastSensorDelta() const { return m_lastSensorDelta; }
  const std::vector<SO3>& getDeltaHistory() const { return m_deltaHistory; }
  float getCompensationParameter() const { return m_compensationParameter; }
  Frame* getPrevFrame() const { return m_prevFrame; }
  Camera* getWorkCamera() const { return m_workCamera.get(); }

 protected:
  /// The per-frame tracking attempt.
  bool tracking(Frame* frame, float& quality);
  /// Drift rebuild after a verified drift check.
  void rebuildFromLocalizableMap(Frame* frame);
  /// Position refinement of the 20 points of the frame refined longest
  /// ago, stamping them with `stamp`; a growing error ends a point's
  /// refinement at the position before the step when `restoreOnGrowth` is
  /// set, else where it is.
  bool refineStructure(Frame* frame, int stamp, bool restoreOnGrowth);
  /// The next step of a running compensation blend (slerp from start to
  /// target at the parameter, which then grows by the step).
  void advanceCompensation();
  /// Compensation poses identity, step 0.1, parameter 0.
  void restartCompensation();
  /// Removes the keyframe farthest from the frame.
  void removeFarthestKeyframe(Frame* frame);
  /// A pool keyframe holding a copy of the frame with its measurements and
  /// the emergency flag given; null when the pool has none.
  Keyframe* copyToPoolKeyframe(Frame* frame, bool emergency);
  /// copyToPoolKeyframe, then the tracked map points it measures related
  /// to it, added to the map, the farthest keyframe removed beyond
  /// `maxKeyframes`, corners and forward-search flag set. Returns the
  /// keyframe (not queued), null when the pool has none.
  Keyframe* insertKeyframe(Frame* frame, int maxKeyframes, bool forwardSearch);
  /// Empties the cells (sized to the frame's standard layer) and the
  /// tracked and searched points; the work camera takes the camera. False
  /// without a standard layer.
  bool prepareMapStep(Frame* frame);
  void collectMappoints(Frame* frame);
  void collectCandidates(Frame* frame);
  void collectTemporaries(Frame* frame);
  /// Joins a visible point to the cell of pixel (u, v); false outside.
  bool addToCell(Mappoint* point, int u, int v);
  /// Records a measurement of each found inlier in the frame.
  void recordInliers(Frame* frame, const std::vector<Mappoint*>& points);
  std::mt19937& random();

  Camera* m_camera = nullptr;          ///< mode's camera; its pose is the tracked pose
  vxMap* m_map = nullptr;              ///< working map
  vxMap* m_localizableMap = nullptr;   ///< source of the drift rebuild
  VIOMapper* m_mapper = nullptr;       ///< mapping thread
  Frame* m_prevFrame = nullptr;        ///< previous processed frame
  Frame* m_currentFrame = nullptr;     ///< frame being processed
  std::mt19937* m_random = nullptr;    ///< verification shuffles; borrowed
  std::mt19937 m_ownRandom;            ///< used when none is lent
  std::unique_ptr<Camera> m_workCamera;      ///< map tracking and verification
  std::unique_ptr<Camera> m_searchCamera;    ///< relative poses of patch searches
  std::unique_ptr<RotationESMTracker> m_rotationTracker;
  std::unique_ptr<KeypointGridExtractor> m_gridExtractor;  ///< fake keyframe corners
  std::unique_ptr<Homography> m_homography;
  VIOTrackerMode m_mode = VIO_MODE_IDLE;
  std::vector<Mappoint*> m_trackedPoints;   ///< found this frame, one per cell
  std::vector<Mappoint*> m_searchedPoints;  ///< searched this frame
  std::vector<Overlap> m_overlappedKeyframes;
  std::vector<std::vector<Mappoint*>> m_cells;  ///< row-major 16 x 16 cells
  int m_cellColumns = 0;
  int m_cellRows = 0;
  int m_successiveCount = 0;
  int m_failureCount = 0;
  int m_minVerificationInliers = 0;
  int m_minF2FPoints = 0;  ///< set by the constructor from the configuration
  int m_searchRadius = SEARCH_RADIUS;
  int m_establishedRemovePenalty = 0;  ///< 0: established points stay
  float m_structureErrorFloor = static_cast<float>(Configuration::VisualOdometry::vo_pose_user_sigma);
  int m_coarseLevelOffset = 1;
  int m_debuggingFrame = 10000;
  bool m_portraitDevice = true;
  bool m_oldestSearchView = false;  ///< cell search from getOldView

  // Sensor fusion.
  bool m_sensorAvailable = false;  ///< the current frame's sample was usable
  bool m_lastSampleUsable = false;  ///< the sensor reference came from a sample
  bool m_deltaUsable = false;       ///< the newest increment joins two samples
  SO3 m_sensorOffset;              ///< R_world = S sensorOffset
  SO3 m_lastSensorRotation;        ///< previous frame's sensor rotation (world)
  SO3 m_lastSensorDelta;           ///< newest per-frame increment
  SO3 m_currentSensorRotation;     ///< current normalised sample
  /// Entries each sensor history keeps: the fast-rotation test reads three.
  static constexpr size_t SENSOR_HISTORY_KEPT = 3;
  std::vector<SO3> m_deltaHistory;     ///< the last increments since the last reset
  std::vector<SO3> m_rotationHistory;  ///< the last rotations since the last reset
  bool m_fastRotation = false;
  bool m_sensorMode = false;
  SE3 m_compensationStart;
  SE3 m_compensationTarget;
  SE3 m_compensationPrePose;
  float m_compensationStep = 0.1f;
  float m_compensationParameter = 0.0f;

  // Frame-to-frame normal equations.
  std::vector<float> m_f2fJacobians;  ///< F2F_MAX_POINTS x 16 x 6, made at first use
  Eigen::Matrix<float, 6, 6> m_f2fHessian = Eigen::Matrix<float, 6, 6>::Zero();
  Eigen::Matrix<float, 6, 1> m_f2fGradient = Eigen::Matrix<float, 6, 1>::Zero();
  Eigen::Matrix<float, 6, 1> m_f2fStep = Eigen::Matrix<float, 6, 1>::Zero();
};

}  // namespace orvexAR
