#pragma once
// VOTracker: the visual-odometry tracker of the image-target mode's extended
// tracking. Once the mode has seeded a small vxMap from the tracked target
// (the target's keyframe and the current frame, the target's points as
// established points) and the mapping thread (VOMapper) has grown enough
// candidates, the mode hands tracking over: every frame is aligned to the
// previous one, then refined against the map by one patch search per
// 16 x 16 cell (the closest view of each point, radius 3) and a
// Gauss-Newton pose, while the mapper keeps adding points. The pose stays in
// the target's coordinates.
//
// It is built like the SLAM map tracker: a visual-inertial tracker kept as
// the core (fed no motion samples) does the frame-to-frame alignment on the
// levels 4, 3 and 2, the view choice, candidate promotion, structure
// refinement and keyframe insertion; this tracker adds its own map step,
// its keyframe rule without an interval and its modes. At most 15 keyframes
// are kept: the one farthest from the camera goes when a 16th arrives,
// with the mapper's seeds born in it and the frame's measurements of its
// points and of the points the map released.
//
// Modes: 0 idle (construction, clear; process does not track), 1 plane
// (never set by a mode; not tracked), 2 tracking, 3 a failure within the
// tolerance (process turns it into 4 in the same call), 4 lost (also
// without a camera). process never answers 3.
//
// The core, the camera, the map, the cells, the overlapped keyframes, the
// counters and the members that only hand over to the core are the ones
// shared with the object map tracker (CoreMapTracker).
//
// Ownership: the camera, map, mapper and frames are borrowed; the tracker
// owns its core and its random engine's fallback. Keyframes come from
// MemoryPool.
//
// Threading: every operation runs on the tracking thread under the mode's
// lock. The mapper thread works on the same map: the tracker walks and
// drops candidates under the map's candidate lock (the mapper adds them
// under it), promotes a candidate under the candidate lock and then the map
// lock, changes point states under the map lock, and inserts and removes
// keyframes under the map lock after VOMapper::removeLarvasFromKeyframe.

#include <vector>

#include "slam/CoreMapTracker.h"

namespace orvexAR {

class Frame;
class Mappoint;
class VOMapper;

enum VOTrackerMode : int {
  VO_MODE_IDLE = 0,               ///< construction and clear; no tracking
  VO_MODE_PLANE = 1,              ///< plane tracking; never set by a mode
  VO_MODE_TRACKING = 2,           ///< frame-to-frame and map tracking
  VO_MODE_TOLERATED_FAILURE = 3,  ///< a failure within the tolerance
  VO_MODE_LOST = 4,               ///< failed; also without a camera
};

class VOTracker : public CoreMapTracker {
 public:
  // The map step's Gauss-Newton pose iterations take the cut-off
  // global_pose_user_sigma after ROBUST_ITERATIONS.
  /// Misses an invisible candidate is charged.
  static constexpr int INVISIBLE_PENALTY = 3;

  /// Owned members made; mode 0; tracker frame counter 1.
  VOTracker();
  ~VOTracker() override;
  VOTracker(const VOTracker&) = delete;
  VOTracker& operator=(const VOTracker&) = delete;

  /// Mode 0, tracker frame counter 1, successively tracked and failure
  /// counts 0, homography identity; the tracked points, searched points and
  /// overlapped keyframes emptied (a new map lends the pool's points again).
  void clear();

  void setMapper(VOMapper* mapper);
  /// The reference frame of the next alignment.
  void setPrevFrame(Frame* frame) { m_prevFrame = frame; }
  void setMode(VOTrackerMode mode) { m_mode = mode; }
  VOTrackerMode getMode() const { return m_mode; }
  int getFrameCounter() const { return m_frameCounter; }
  void setDebuggingFrame(int frame) { m_debuggingFrame = frame; }
  /// The map step stamps the points it projects with the frame's id instead
  /// of the tracker frame counter (for callers that never run process).
  void setFrameIdStamps(bool on) { m_frameIdStamps = on; }

  /// Tracks one frame in modes 2 and 3 (the frame takes the camera's pose);
  /// any other mode or a failure counts a failure and ends in 4. A tracked
  /// frame in mode 2 goes to the mapper as a plain frame or, from the second
  /// tracked frame in a row on when needNewkeyframe holds, as a keyframe.
  /// Answers the mode afterwards: 2 or 4.
  VOTrackerMode process(Frame* frame);

  /// The map step: the points of the overlapped keyframes and the
  /// candidates, one searched per cell, ten Gauss-Newton pose iterations,
  /// a measurement of every found point in the frame, found candidates
  /// promoted, the frame's depths from the inliers. True with at least 8
  /// cells found and 8 inliers; the camera then takes the pose. A failure
  /// after the pose keeps the measurements and promotions.
  bool trackMap(Frame* frame) override;
  /// Searches one cell's points, highest state first (the core's search
  /// with radius 3); 1 when one was found. A point missed counts the miss;
  /// an established point (state 4) that had missed 30 times drops to state
  /// 0, a map point (3) at 15, a candidate or temporary goes to the pool at
  /// 10.
  int projectCell(Frame* frame, std::vector<Mappoint*>& cell);
  /// Position refinement of the frame's best-observed points.
  bool optimizeStructure(Frame* frame);
  /// A keyframe is due unless an overlapped keyframe's centre, in the
  /// frame's camera and divided by the mean depth, lies within 0.12, 0.096
  /// and 0.144 on x, y and z.
  bool needNewkeyframe(Frame* frame);
  /// A pool keyframe made of the frame joins the map (relations of the
  /// tracked map points it measures, corners; the farthest keyframe goes
  /// beyond 15) and the mapper's queue; without a free pool keyframe the
  /// frame goes to the mapper as a plain frame.
  void insertKeyframe(Frame* frame);
  /// (refined / searched) over the points searched this frame; 0 for none.
  float evaluateTrackingQuality() const;

  // ---- members no mode calls ----------------------------------------------

  /// Median (element count / 2) and least camera-frame depth of the inlier
  /// points in front; false, outputs untouched, for none.
  static bool calculateDepthStatistics(float& median, float& minimum, const std::vector<Mappoint*>& points);
  /// The homography's normalised vertices.
  void getReconstructingVertices(float (*out)[2]) const;

  // ---- read-only views ------------------------------------------------------

  /// The points found in the current frame, one per cell.
  std::vector<Mappoint*>& getTrackedPoints();

 private:
  bool tracking(Frame* frame, float& quality);
  /// Projects a point with the working camera and joins its cell when
  /// visible; stamps it. True when it joined a cell.
  bool collect(Mappoint* point);
  void collectCandidates(Frame* frame);
  /// The pose iterations over the found points; answers the inliers.
  int solvePose(Frame* frame);
  /// A measurement of every found point at its found pixel; the found
  /// candidates promoted.
  void recordFoundPoints(Frame* frame);

  VOMapper* m_mapper = nullptr;
  VOTrackerMode m_mode = VO_MODE_IDLE;
  int m_frameCounter = 1;              ///< process calls since clear, from 1
  int m_frameCounterAtKeyframe = -100;  ///< the counter at the last keyframe
  int m_debuggingFrame = 10000;  ///< stored only
  bool m_frameIdStamps = false;  ///< stamps from frame ids, not the counter
  int m_stamp = 1;               ///< the stamp of the running map step
};

}  // namespace orvexAR
