#pragma once
// PanoTracker: follows a camera that only turns, as when a user sweeps a
// panorama. Every frame the rotation between the previous and the current
// frame is found by rotation-only image alignment (one pyramid layer finer
// than the coarsest), the camera is turned by it, and the result is then
// straightened with the device's gravity reading: the camera's third axis
// is set to the sensor's vertical by the smallest turn, so the vertical
// follows the motion sensor while the heading follows the images. The
// camera's translation is never changed by the per-frame step.
//
// Beside that step the class carries the map members of the visual-odometry
// tracker over a vxMap and a VOMapper (frame-to-frame alignment, the cell
// search of the map step, structure refinement, the view choice), some of
// them changed: the map step stamps points with the frame id, structure
// refinement takes every point the frame measures and every map frame that
// measures it, the keyframe rule adds an inlier and an interval condition,
// and a verification search tries the map's points in a random order (its
// own engine). A gravity-based initial pose places a map. The per-frame
// step uses none of the map members; no mode constructs this tracker.
//
// Modes (set from outside; process never changes them): 0 idle, 2 tracking
// (process counts the frame as tracked), 3 a tolerated failure and 4 lost
// (written only by _tracking, which nothing in the class calls).
//
// Ownership: the camera, map, mapper and frames are borrowed; the tracker
// owns its rotation aligner, its visual-odometry members and its engine.
//
// Threading: every operation runs on one thread (the caller's tracking
// thread, under its mode's lock); the map members take the map's locks as
// the visual-odometry tracker does.

#include <Eigen/Core>
#include <memory>
#include <random>
#include <vector>

#include "foundation/frame/Measurement.h"
#include "foundation/geometry/SO3.h"

namespace orvexAR {

class Camera;
class Frame;
class Keyframe;
class Mappoint;
class RotationESMTracker;
class VOMapper;
class VOTracker;
class vxMap;

enum PanoTrackerMode : int {
  PANO_MODE_IDLE = 0,               ///< construction and clear
  PANO_MODE_PLANE = 1,              ///< never set by the class
  PANO_MODE_TRACKING = 2,           ///< process counts frames as tracked
  PANO_MODE_TOLERATED_FAILURE = 3,  ///< a map-tracking failure within the tolerance
  PANO_MODE_LOST = 4,               ///< a map-tracking failure beyond it
};

class PanoTracker {
 public:
  /// Frames failed in a row from which a failure is no longer tolerated.
  static constexpr int FAILURE_TOLERANCE = 5;
  /// Least found points and inliers of the plane step.
  static constexpr int PLANE_MINIMUM = 10;

  /// Owned members made; mode 0; last keyframe frame index -100.
  PanoTracker();
  virtual ~PanoTracker();
  PanoTracker(const PanoTracker&) = delete;
  PanoTracker& operator=(const PanoTracker&) = delete;

  /// Mode 0, successively tracked and failure counts 0, homography
  /// identity.
  void clear();

  void setMap(vxMap* map);
  void setMapper(VOMapper* mapper);
  void setCamera(Camera* camera);
  void setPrevFrame(Frame* frame) { m_prevFrame = frame; }
  Frame* getPrevFrame() const { return m_prevFrame; }
  void setMode(PanoTrackerMode mode) { m_mode = mode; }
  PanoTrackerMode getMode() const { return m_mode; }
  int getSuccessivelyTrackedFrameCount() const { return m_successiveCount; }
  int getFailureCount() const { return m_failureCount; }
  /// Inliers of the last map step's pose solution.
  int getInlierCount() const { return m_inlierCount; }
  int getLastKeyframeFrameIndex() const { return m_lastKeyframeFrameIndex; }

  // ---- the per-frame step ---------------------------------------------------

  /// _panorama in every mode; in mode 2 the frame counts as tracked. The
  /// failure count becomes 0, the frame takes the camera's pose and becomes
  /// the previous frame. Without a camera or a frame nothing changes.
  /// Answers the mode, which it never changes.
  PanoTrackerMode process(Frame* frame);
  /// The rotation prediction from the identity, then the gravity
  /// correction when the frame has a usable motion sample. `unused` is not
  /// written. True when the alignment succeeded (a failed alignment leaves
  /// the camera's pose; the correction still runs).
  bool _panorama(Frame* frame, float& unused);
  /// Rotation-only alignment of layer L - 2 of the previous frame and of
  /// the frame (L the previous frame's layer count; intrinsics (w, w, w/2,
  /// h/2) of that layer, the centre in whole pixels), from `start`. On
  /// success the camera's pose (R, t) becomes (Q R, Q t) for the rotation Q
  /// found, which is also written to `start`. False, nothing changed,
  /// without a previous frame, with fewer than two layers or layers of
  /// different sizes, or when the alignment fails.
  bool predictPose(Frame* frame, SO3& start);
  /// The rotation whose columns are x', s x x' and s: R's first axis x
  /// turned about z x s by the angle between R's third axis z and the unit
  /// vertical s. R itself when z and s agree (or lie opposite).
  static Eigen::Matrix3f alignToVertical(const Eigen::Matrix3f& R, const Eigen::Vector3f& s);
  /// Does nothing.
  void analyzeMotion(Frame* frame);

  // ---- map members ------------------------------------------------------------

  /// The portrait normalisation of a motion sample; false, out untouched,
  /// without a usable sample.
  static bool normalizeSensorData(Eigen::Matrix3f& out, const float* sample);
  /// Frame-to-frame alignment of the visual-odometry tracker.
  bool trackF2F(Frame* previous, Frame* frame);
  /// The visual-odometry map step with frame-id stamps; the inlier count
  /// keeps the pose solution's inliers. False without a camera or a map.
  bool trackMap(Frame* frame);
  void collectOverlappedKeyframes(Frame* frame, std::vector<Keyframe*>& out);
  Measurement getCloseView(const Eigen::Vector3f& centre, Mappoint* point);
  int projectCell(Frame* frame, std::vector<Mappoint*>& cell);
  float evaluateTrackingQuality() const;
  float calculateTrackingAreaRatio() const;
  static bool calculateDepthStatistics(float& median, float& minimum, const std::vector<Mappoint*>& points);
  /// Frame-to-frame then map tracking then structure refinement: mode 2
  /// and the quality on success; on a failure mode 3 while the failure
  /// count plus one stays below the tolerance, else 4. True in mode 2.
  bool _tracking(Frame* frame, float& quality);
  /// Position refinement (at most 20 points, refined longest ago first, up
  /// to 5 Gauss-Newton steps, the position before a growing step kept) of
  /// every point the frame measures, from the measurements of it in every
  /// map frame; stamps the points with the frame id. False when none.
  bool optimizeStructure(Frame* frame);
  /// The first overlapped keyframe whose centre, in the frame's camera and
  /// divided by the frame's mean depth, lies inside the spacing box decides:
  /// no keyframe with at least global_min_inlier_count_for_keyframe_addition
  /// inliers, else one once the frame id is more than
  /// global_min_frame_interval_for_keyframe_addition past the last
  /// keyframe's. Without such a keyframe one is due.
  bool needNewkeyframe(Frame* frame);
  /// The verification search: the map's points in a shuffled order, the
  /// first image_max_try_mappoint_count visible and searchable ones
  /// searched (radius image_search_radius); with at least
  /// object_min_verification_mappoint_count found, up to
  /// image_posing_iteration Gauss-Newton pose steps; with as many inliers
  /// the camera and the frame take the pose and the frame a measurement of
  /// every found point. False otherwise, the camera unchanged.
  bool trackMap2(Frame* frame);
  /// Places the map by the frame's gravity reading: initial pose (M H, (0,
  /// 0, z)) with M the normalised sample, H the turn about the vertical
  /// that takes M's first row onto the x-z plane (identity when that row
  /// has no horizontal part) and z the world height of the median point by
  /// camera depth; the map's convert pose becomes P^-1 (initial pose) for
  /// the camera pose P, its scale 1 / |convert translation|. Nothing
  /// without a sample, points, or a convert translation under 1e-6.
  void setReasonableInitialPose(Frame* frame);
  /// These answer false and do nothing.
  bool verify(Frame* frame);
  bool _localizing(Frame* frame);
  bool _reconstructing(Frame* frame);

  // ---- read-only views ----------------------------------------------------------

  std::vector<Keyframe*>& getOverlappedKeyframes();
  std::vector<Mappoint*>& getTrackedPoints();
  /// The points the last verification search chose, in the order tried.
  const std::vector<Mappoint*>& getVerificationPoints() const { return m_verificationPoints; }
  /// The visual-odometry members, for inspection.
  VOTracker& getVisualOdometry() { return *m_vo; }

 private:
  std::unique_ptr<VOTracker> m_vo;  ///< the visual-odometry members
  std::unique_ptr<RotationESMTracker> m_rotationTracker;
  Camera* m_camera = nullptr;  ///< the logic camera; its pose is the output
  vxMap* m_map = nullptr;
  VOMapper* m_mapper = nullptr;
  Frame* m_prevFrame = nullptr;
  PanoTrackerMode m_mode = PANO_MODE_IDLE;
  std::mt19937 m_random;  ///< shuffles the verification search
  std::vector<Mappoint*> m_verificationPoints;
  int m_lastKeyframeFrameIndex = -100;  ///< never advanced by this class
  int m_successiveCount = 0;
  int m_failureCount = 0;
  int m_inlierCount = 0;
};

}  // namespace orvexAR
