#pragma once
// VVIOTracker: the map tracker of the anchor mode. It tracks the camera
// frame after frame against the anchor mode's working vxMap while the
// anchor mapper (VVIOMapper) grows that map, keeps the gravity compensation
// the mode multiplies onto what it publishes, and rebuilds the working map
// from the localizable map when the mapper's drift check asks for it.
//
// It is the visual-inertial tracker (VIOTracker: members, modes, names,
// point collection, patch search, candidate promotion, the drift rebuild)
// tracking by image alone:
//  - no sensor integration, no tracking by rotation, no second attempt on
//    a lost frame; the motion sample only feeds the gravity compensation,
//    which here turns toward the whole sensor attitude;
//  - its own frame-to-frame alignment (trackF2F, stepF2F) on the absolute
//    pose, levels 4, 3, 2 (those that exist), 12 gathered and 8 patch
//    points, stopping on a worse step without restoring;
//  - trackMap collects the overlapping keyframes' points itself, refines
//    the pose with Optimizer::solveCameraPose (sigma 0.85) and a failed
//    map step loses the frame;
//  - a thin view (fewer than 25 found) queues a fake keyframe to the mapper
//    (the mapper gives it temporary points) and a late keyframe; a single
//    keyframe box (0.12, 0.096, 0.144) of the mean depth;
//  - verify takes the first 80 points in map order, one batch search, then
//    30 inliers;
//  - from the 31st frame tracked in a row the working map's localisation
//    features are dropped; mode 5 logs "TRACKER_NOTWORKING" every frame.
//
// Modes: 0 idle, 2 tracking, 3 few found points, 5 lost (never 1 or 4).
// A map point's last projection (lastCollectedFrameId) and last refinement
// (lastUpdateFrameId) hold frameCounter, not the frame id.
//
// Ownership: as VIOTracker; the mapper is borrowed.
//
// Threading: every operation runs on the tracking thread (the drift
// check's temporary tracker too, inside VVIOMapper::synchronize). Locks as
// VIOTracker's, and since the mapper adds temporaries under the working
// map's candidate lock, every walk or change of the temporaries holds it
// (the gathering of trackF2F, the point collection, removeUselessFakeFrames
// with its removeFakeFrame). VVIOMapper::removeLarvasFromKeyframe and
// holdsKeyframe are called with no map lock held.

#include <Eigen/Core>
#include <vector>

#include "slam/VIOTracker.h"

namespace orvexAR {

class VVIOMapper;

class VVIOTracker : public VIOTracker {
 public:
  /// Pyramid levels of the frame-to-frame alignment, coarsest first, and
  /// its Gauss-Newton iterations per level.
  static constexpr int F2F_LEVELS[] = {4, 3, 2};
  /// Tracked frames in a row from which the working map's localisation
  /// features are dropped.
  static constexpr int LOCALIZABLE_FRAMES = 31;
  /// Keyframe box factors of the y and z components.
  static constexpr float KEYFRAME_BOX_Y = 0.8f;
  static constexpr float KEYFRAME_BOX_Z = 1.2f;

  /// frameCounter 1, last keyframe frame -100, emergencies allowed.
  VVIOTracker();
  ~VVIOTracker() override;

  void setMapper(VVIOMapper* mapper);
  void setDoNotPutIntoEmergency(bool value) { m_doNotPutIntoEmergency = value; }
  /// Found and inlier points trackPlane needs (10 by default).
  void setMinPlanePoints(int count) { m_minPlanePoints = count; }

  /// Mode 0, frameCounter 1, counters 0, homography identity; the tracked
  /// points and overlapping keyframes emptied.
  void clear();
  /// Previous frame := frame and the compensation restarted (poses
  /// identity, step 0.1, parameter 0).
  void setPrevFrame(Frame* frame);
  /// The same and the sensor offset re-anchored at the frame's rotation.
  void setPrevFrame(Frame* frame, const SO3& reference);

  /// The per-frame step; answers the mode after it.
  VIOTrackerMode process(Frame* frame);
  /// predictPose from the previous frame (when set), then
  /// trackMapForVerifying: mode 2, previous frame := frame and true, or
  /// mode 5 and false.
  bool verify(Frame* frame);
  /// Verification against the first points of the map in its order (the
  /// shared verification search, at least max(30, the minimum set for
  /// verification) found; measurements without bearings).
  bool trackMapForVerifying(Frame* frame);

  /// Photometric alignment of the previous frame's measured points (and in
  /// mode 3 the temporaries) on levels 4, 3, 2; the camera takes the
  /// result. False (camera unchanged) with too few points.
  bool trackF2F(Frame* previous, Frame* current);
  /// One Gauss-Newton sum of the alignment under the work camera on one
  /// level; answers the summed squared residual and fills H and g.
  float stepF2F(Frame* current, int level, const std::vector<Mappoint*>& points, Eigen::Matrix<float, 6, 6>& H,
                Eigen::Matrix<float, 6, 1>& g);

  /// Pose refinement against the overlapping keyframes' points.
  bool trackMap(Frame* frame);
  /// Keyframes with a present corner projecting inside the image, in map
  /// order.
  void collectOverlappedKeyframes(std::vector<Keyframe*>& out);
  /// Gauss-Newton position refinement of the 20 points refined longest
  /// ago; a growing error stops a point where it is.
  bool optimizeStructure(Frame* frame);
  /// False while the frame's camera lies inside the box of an overlapping
  /// keyframe.
  bool needNewkeyframe(Frame* frame);
  /// Inliers of the tracked points (found flag not read) and their box.
  int checkInlierBoundary(float& minU, float& maxU, float& minV, float& maxV) const;
  int checkInlierBoundary() const;
  /// Fewer than 25 inliers.
  bool isEmergencySituation(Frame* frame);
  /// Gives back the fake keyframes that source no temporary point and that
  /// the mapper no longer holds.
  void removeUselessFakeFrames();
  /// One step of the gravity compensation toward the sensor attitude.
  void compensateCoordinateDistortion(Frame* frame);
  /// Tracks the working map's points as a plane with the homography.
  bool trackPlane(Frame* frame);

  int getFrameCounter() const { return m_frameCounter; }
  int getLastKeyframeFrame() const { return m_lastKeyframeFrame; }
  /// The overlapping keyframes of the last map step (writable for callers
  /// that decide on keyframes from their own lists).
  std::vector<Keyframe*>& getOverlappedKeyframeList() { return m_overlappedList; }

  /// The frame's copy (with its measurements) as a fake keyframe of the
  /// map, queued to the mapper, which gives it its temporary points. Nothing
  /// when the pool has no keyframe. Needs a mapper.
  void addFakeKeyframe(Frame* frame);
  /// A keyframe of the frame relating the tracked map points it measures;
  /// beyond zavor_max_keyframe_count keyframes the farthest leaves. With
  /// `enough` found points it is queued with forward search, else as a
  /// late keyframe without. Nothing when the pool has no keyframe. Needs a
  /// mapper.
  void addKeyframe(Frame* frame, bool enough);

 private:
  bool tracking(Frame* frame);
  /// Gathers the points of the alignment (at least 2 pixels inside).
  void gatherF2F(Frame* previous, std::vector<Mappoint*>& out);
  /// Joins the temporaries to the cells (candidate lock held inside).
  void collectTemporaryPoints(Frame* frame);
  /// The overlapping keyframes' map points into the cells.
  void collectKeyframePoints(Frame* frame);
  /// Pose iterations of solveCameraPose on the found points; the inliers.
  int solvePose(Frame* frame);

  VVIOMapper* m_anchorMapper = nullptr;
  std::vector<Keyframe*> m_overlappedList;  ///< overlapping keyframes, map order
  Eigen::MatrixXf m_f2fJacobianRows;        ///< 6 x 16 n, resized per level
  int m_frameCounter = 1;
  int m_lastKeyframeFrame = -100;
  bool m_doNotPutIntoEmergency = false;
  int m_minPlanePoints = 10;
};

}  // namespace orvexAR
