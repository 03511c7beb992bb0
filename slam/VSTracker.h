#pragma once
// VSTracker: the map tracker of the SLAM mode. It follows the camera against
// the mode's vxMap, which the mapping thread (VSMapper) fills, in two
// phases:
//  - reconstructing (mode 1): while the map holds only the first keyframe,
//    whose points lie on the plane at depth 1, a homography from the first
//    keyframe to the current frame is tracked (rotation prediction on the
//    coarsest layers, a patch search one level coarser of at most 70 points,
//    ten robust homography steps) and handed to the mapper until it accepts
//    a second keyframe; the map then gets a convert pose from gravity when
//    the mapper fitted no plane;
//  - tracking (mode 2): frame-to-frame alignment, map tracking and
//    structure refinement, run by the visual-inertial tracker's steps (a
//    VIOTracker kept as the map-tracking core, fed no motion samples, its
//    cell search taking each point's reference patch from the oldest
//    keyframe that sees it within 60 degrees), with this tracker's keyframe
//    rule and keyframe insertion (no keyframe is
//    ever removed).
// Mode 3 is a tolerated failure: the next frame is not tracked and ends in
// 4 (lost).
//
// Ownership: the camera, map, mapper and frames are borrowed; the tracker
// owns its homography, rotation aligner and map-tracking core. Keyframes
// come from MemoryPool.
//
// Threading: everything runs on the tracking thread except
// getDrawableFrame, which any thread may call: the drawable-frame lock
// guards m_drawableFrame. The map's main lock is taken around keyframe
// insertion, its candidate lock by the core while it walks candidates.

#include <Eigen/Core>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "foundation/geometry/SE3.h"
#include "foundation/geometry/SO3.h"

namespace orvexAR {

class Camera;
class Frame;
class Homography;
class Mappoint;
class RotationESMTracker;
class VIOTracker;
class VSMapper;
class vxMap;

enum VSTrackerMode : int {
  VS_MODE_IDLE = 0,               ///< construction and clear; no tracking
  VS_MODE_RECONSTRUCTING = 1,     ///< homography against the first keyframe
  VS_MODE_TRACKING = 2,           ///< frame-to-frame and map tracking
  VS_MODE_TOLERATED_FAILURE = 3,  ///< last step failed within the tolerance
  VS_MODE_LOST = 4,               ///< failed; also without a camera
};

class VSTracker {
 public:
  /// Frames failed in a row from which a failure is no longer tolerated.
  static constexpr int FAILURE_TOLERANCE = 5;
  /// Homography steps per frame while reconstructing.
  static constexpr int HOMOGRAPHY_STEPS = 10;
  /// Patch search of the homography phase: radius and sub-pixel steps.
  static constexpr int PLANE_SEARCH_RADIUS = 9;
  static constexpr int PLANE_SEARCH_ITERATIONS = 5;
  /// Least reference points per frame-to-frame level.
  static constexpr int MIN_F2F_POINTS = 12;
  /// Pool keyframes of the SLAM mode.
  static constexpr int KEYFRAME_POOL = 150;

  /// Owned members made; mode 0; seeded random engine.
  VSTracker();
  virtual ~VSTracker();
  VSTracker(const VSTracker&) = delete;
  VSTracker& operator=(const VSTracker&) = delete;

  /// Mode 0, successively tracked and failure counts 0, homography
  /// identity; the tracked points emptied (a new start lends the pool's
  /// points again).
  void clear();

  void setMap(vxMap* map);
  void setMapper(VSMapper* mapper);
  void setCamera(Camera* camera);
  void setMode(VSTrackerMode mode) { m_mode = mode; }
  VSTrackerMode getMode() const { return m_mode; }
  int getSuccessivelyTrackedFrameCount() const { return m_successiveCount; }
  int getFailureCount() const { return m_failureCount; }
  int getInlierCount() const { return m_inlierCount; }
  /// The engine that shuffles the plane points (the mode's); without one
  /// the tracker's own, seeded with Configuration::Global::RANDOM_SEED.
  void setRandomEngine(std::mt19937* engine) { m_random = engine; }

  /// Previous frame := frame; the drawable frame too (under its lock);
  /// sensor rotation := the frame's normalised sample when it has one.
  void setPrevFrame(Frame* frame);
  void setDrawableFrame(Frame* frame);
  Frame* getDrawableFrame();
  Frame* getPrevFrame() const { return m_prevFrame; }

  /// Tracks one frame; answers the mode afterwards (1, 2, 3 or 4).
  VSTrackerMode process(Frame* frame);

  // ---- the homography start --------------------------------------------

  /// Rotation-only alignment of the previous frame's and the frame's
  /// coarsest layers; on success the homography is turned by the rotation.
  void predictPose(Frame* frame);
  /// Searches at most 70 visible plane points one level coarser and runs
  /// HOMOGRAPHY_STEPS robust homography steps; true when at least 10 points
  /// were found and the last step kept at least 10 inliers.
  bool trackPlane(Frame* frame);
  /// From the frame's motion sample: the convert pose with the world z
  /// along gravity at the median point height, and the scale 1 / |height|.
  /// Nothing changes without a sample, without a qualifying point, or for
  /// a height of magnitude below MathUtil::float_epsilon.
  void setReasonableInitialPose(Frame* frame);
  /// The portrait normalisation of a motion sample (SensorNormalization.h):
  /// the rotation from the gravity frame into the camera; false, out
  /// untouched, without a usable sample.
  static bool normalizeSensorData(Eigen::Matrix3f& out, const float* sample);

  Homography& getHomography() { return *m_homography; }
  /// The points the last trackPlane searched.
  const std::vector<Mappoint*>& getPlanePoints() const { return m_planePoints; }
  /// Inliers of the last homography step.
  int getPlaneInlierCount() const { return m_planeInliers; }

  /// Over the points with the inlier flag set whose camera-frame depth
  /// (cameraPosition.z) exceeds MathUtil::float_epsilon: the median (element
  /// count / 2 of the ascending depths) and the smallest depth. False, both
  /// outputs untouched, when no point qualifies.
  static bool calculateDepthStatistics(float& median, float& minimum,
                                       const std::vector<Mappoint*>& points);

  // ---- tracking ----------------------------------------------------------

  /// Sensor rotation change := this frame's normalised sample times the
  /// inverse of the stored one, which the sample then replaces (nothing
  /// without a sample).
  void integrateSensorInfo(Frame* frame);
  /// A keyframe is due unless an overlapped keyframe is near (its centre,
  /// in the frame's camera and divided by the mean depth, within 0.12,
  /// 0.096 and 0.144 on x, y and z); near one it is due only more than 5
  /// frames after the newest keyframe with fewer than 25 inliers (the
  /// found inliers among the core's tracked points).
  bool needNewkeyframe(Frame* frame);
  /// The keyframe box of the keyframe rules: the keyframe centre, in the
  /// frame's camera (pose) and times `inverseDepth`, within 0.12, 0.096 and
  /// 0.144 (global_min_keyframe_distance x 1, 0.8, 1.2) on x, y and z.
  static bool isWithinKeyframeBox(const SE3& pose, const Eigen::Vector3f& centre, float inverseDepth);
  /// A pool keyframe made of the frame joins the map (clean-up, relations
  /// of the tracked map points it measures, corners, forward search) and
  /// the mapper's queue; without a free pool keyframe the frame goes to the
  /// mapper as a plain frame.
  void insertKeyframe(Frame* frame);
  /// Visible share of the plane rectangle (+-0.5, +-0.3, 0) under the
  /// camera (no step calls it); 0 without a camera. The core also offers
  /// the uncalled getCloseView.
  float calculateTrackingAreaRatio() const;
  /// The map-tracking core (frame-to-frame alignment, map tracking,
  /// structure refinement), for inspection.
  VIOTracker& getCore() { return *m_core; }
  const SO3& getSensorRotationChange() const { return m_sensorRotationChange; }

 private:
  bool reconstructing(Frame* frame);
  bool tracking(Frame* frame, float& quality);
  int countInliers() const;
  std::mt19937& random();

  std::mutex m_drawableLock;
  Frame* m_drawableFrame = nullptr;  ///< guarded by m_drawableLock
  std::unique_ptr<Homography> m_homography;
  Camera* m_camera = nullptr;
  vxMap* m_map = nullptr;
  VSMapper* m_mapper = nullptr;
  Frame* m_prevFrame = nullptr;
  std::unique_ptr<RotationESMTracker> m_rotationTracker;
  std::unique_ptr<VIOTracker> m_core;
  std::mt19937* m_random = nullptr;  ///< borrowed
  std::mt19937 m_ownRandom;
  VSTrackerMode m_mode = VS_MODE_IDLE;
  bool m_sensorAvailable = false;
  std::vector<Mappoint*> m_planePoints;  ///< searched by the last trackPlane
  int m_planeInliers = 0;
  int m_successiveCount = 0;
  int m_failureCount = 0;
  int m_inlierCount = 0;
  SO3 m_sensorRotation;
  SO3 m_sensorRotationChange;
};

}  // namespace orvexAR
