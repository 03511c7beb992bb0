#pragma once
// CoreMapTracker: what the visual-odometry tracker (VOTracker) and the
// object map tracker (ObjTracker) share. Both follow the camera against a
// vxMap through a visual-inertial tracker kept as the core and fed no
// motion samples: the core does the frame-to-frame alignment on the levels
// 4, 3 and 2, the rotation prediction and the view choice of a point. Each
// derived tracker adds its own map step over the cells and the overlapped
// keyframes held here, its counters' rules and its modes.
//
// Ownership: the camera, the map and every frame are borrowed; the tracker
// owns its core.
//
// Threading: as the derived trackers state (the tracking thread, under the
// mode's lock).

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "foundation/frame/Measurement.h"
#include "slam/MapStep.h"

namespace orvexAR {

class Camera;
class Frame;
class Keyframe;
class Mappoint;
class VIOTracker;
class vxMap;

class CoreMapTracker {
 public:
  /// Frames failed in a row from which a failure is no longer tolerated.
  static constexpr int FAILURE_TOLERANCE = 5;
  /// Patch search of the map step's cells: radius and sub-pixel steps.
  static constexpr int SEARCH_RADIUS = 3;
  static constexpr int SEARCH_ITERATIONS = 5;
  /// Pose iterations of the map step; from the one after ROBUST_ITERATIONS
  /// on, the solver's cut-off is fixed (each tracker says at what).
  static constexpr int POSE_ITERATIONS = 10;
  static constexpr int ROBUST_ITERATIONS = 5;
  /// Pixels a projected point lies inside the image to join a cell.
  static constexpr int VISIBLE_BORDER = 2;

  virtual ~CoreMapTracker();
  CoreMapTracker(const CoreMapTracker&) = delete;
  CoreMapTracker& operator=(const CoreMapTracker&) = delete;

  void setMap(vxMap* map);
  void setCamera(Camera* camera);
  vxMap* getMap() const { return m_map; }
  Frame* getPrevFrame() const { return m_prevFrame; }
  int getSuccessivelyTrackedFrameCount() const { return m_successiveCount; }
  int getFailureCount() const { return m_failureCount; }
  /// Inliers of the last pose solution of the map step (or, in the object
  /// map tracker, of the verification search).
  int getInlierCount() const { return m_inlierCount; }

  /// Frame-to-frame alignment of the frame to `previous` on the levels 4,
  /// 3 and 2 (those both pyramids have); the camera takes the result.
  /// False, camera unchanged, when a level has fewer than 8 reference
  /// points. A step with a non-finite element is not applied.
  bool trackF2F(Frame* previous, Frame* frame);
  /// The tracker's map step (the derived tracker's own).
  virtual bool trackMap(Frame* frame) = 0;
  /// Map keyframes with a set corner that the camera projects inside the
  /// frame's standard layer, in map order; none without a layer, a map or
  /// a camera.
  void collectOverlappedKeyframes(Frame* frame, std::vector<Keyframe*>& out);
  /// The measurement to search a point from: the birth of a candidate, else
  /// the observing keyframe seen from closest to the direction of `centre`
  /// (within 60 degrees); no frame when none.
  Measurement getCloseView(const Eigen::Vector3f& centre, Mappoint* point);
  /// Rotation-only alignment of the previous frame's and the frame's
  /// coarsest layers; the camera is turned by the rotation found.
  void predictPose(Frame* frame);
  /// The portrait normalisation of a motion sample; false, out untouched,
  /// without a usable sample.
  static bool normalizeSensorData(Eigen::Matrix3f& out, const float* sample);
  /// Visible share of the plane rectangle (+-0.5, +-0.3, 0) under the camera.
  float calculateTrackingAreaRatio() const;

  /// The keyframes the last map step found overlapping (writable, for
  /// callers and tests that set the view up themselves).
  std::vector<Keyframe*>& getOverlappedKeyframes() { return m_overlappedKeyframes; }
  /// The core: work camera, rotation aligner, frame-to-frame alignment.
  VIOTracker& getCore() { return *m_core; }

 protected:
  /// The core made, with at least 8 frame-to-frame points per level.
  CoreMapTracker();
  /// Successively tracked, failure and inlier counts 0, the overlapped
  /// keyframes and the cells emptied, the core cleared (homography
  /// identity, its tracked and searched points emptied).
  void clearShared();
  /// trackF2F from the previous frame, then trackMap, each under its
  /// statistics timer; false at the first failure or without a previous
  /// frame.
  bool trackFrameThenMap(Frame* frame);

  std::unique_ptr<VIOTracker> m_core;
  Camera* m_camera = nullptr;  ///< the mode's camera; its pose is the output
  vxMap* m_map = nullptr;
  Frame* m_prevFrame = nullptr;
  std::vector<Keyframe*> m_overlappedKeyframes;  ///< emptied by every process
  mapstep::Cells m_cells;                        ///< the cells of the map step
  int m_successiveCount = 0;
  int m_failureCount = 0;
  int m_inlierCount = 0;
};

}  // namespace orvexAR
