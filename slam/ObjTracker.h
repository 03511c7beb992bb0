#pragma once
// ObjTracker: follows the camera against one prepared, fixed vxMap of a 3-D
// object once the stored-object mode has localised that map in a frame.
//
// It is the visual-odometry tracker without a mapper: every frame is
// aligned to the previous one (levels 4, 3 and 2), then refined against the
// points of the overlapped keyframes by one patch search per 16 x 16 cell
// and exactly ten pose iterations (robust threshold of the solver for the
// first six, capped at 3.0 from the seventh). It never adds keyframes,
// never promotes candidates and never counts finds or misses, so the
// loaded map stays as it was read. A fresh localisation is confirmed by
// verify (trackMap2): one search of the first 80 searchable map points in
// map order, 30 found and 30 inliers.
//
// Modes: 0 idle (construction, clear), 2 tracking, 3 a failure within the
// tolerance (only inside one step; process turns it into 4), 4 lost (also
// without a camera). process tracks only in mode 2 and answers 2 or 4.
//
// The core, the camera, the map, the cells, the overlapped keyframes, the
// counters and the members that only hand over to the core are the ones
// shared with the visual-odometry tracker (CoreMapTracker).
//
// Ownership: the logic camera, the map and every frame are borrowed (the
// mode's); the tracker owns its core (work camera, rotation aligner,
// homography, frame-to-frame normal equations) and its search camera.
//
// Threading: every operation runs on the tracking thread under the mode's
// lock, except getDrawableFrame, which the mode's screen-point query calls
// from an application thread. m_drawableLock guards m_drawableFrame, and
// nothing else. The map is never changed here.

#include <memory>
#include <mutex>
#include <vector>

#include "slam/CoreMapTracker.h"
#include "slam/VerificationSearch.h"

namespace orvexAR {

class Camera;
class Frame;
class Mappoint;

enum OBJTrackerMode : int {
  OBJ_MODE_IDLE = 0,               ///< construction and clear; no tracking
  OBJ_MODE_TRACKING = 2,           ///< frame-to-frame and map tracking
  OBJ_MODE_TOLERATED_FAILURE = 3,  ///< a failure within the tolerance, inside one step
  OBJ_MODE_LOST = 4,               ///< failed; also without a camera
};

class ObjTracker : public CoreMapTracker {
 public:
  /// The map step's pose iterations (no early stop) cap the solver's
  /// cut-off at POSE_BOUND after ROBUST_ITERATIONS.
  static constexpr float POSE_BOUND = 3.0f;
  /// Pixels a projected point lies inside the image to be tried by the
  /// verification.
  static constexpr int VERIFICATION_BORDER = VerificationSearch::BORDER;

  /// Owned members made; mode 0; counters 0.
  ObjTracker();
  ~ObjTracker() override;
  ObjTracker(const ObjTracker&) = delete;
  ObjTracker& operator=(const ObjTracker&) = delete;

  /// Mode 0, successively tracked and failure counts 0, homography
  /// identity; tracked points and overlapped keyframes emptied. The
  /// previous and drawable frames stay.
  void clear();

  void setMode(OBJTrackerMode mode) { m_mode = mode; }
  OBJTrackerMode getMode() const { return m_mode; }

  /// The reference of the next alignment; also becomes the drawable frame.
  void setPrevFrame(Frame* frame);
  /// The drawable frame (the last frame given to process or setPrevFrame),
  /// read and written under m_drawableLock; any thread.
  void setDrawableFrame(Frame* frame);
  Frame* getDrawableFrame();

  /// Tracks one frame in mode 2 (the frame then takes the camera's pose);
  /// any other mode or a failure counts a failure and ends in 4. The frame
  /// becomes the previous and the drawable frame. Answers 2 or 4.
  OBJTrackerMode process(Frame* frame);
  /// Confirms a localisation: the rotation from the previous frame (when
  /// one is set), then trackMap2. True: mode 2, the frame becomes the
  /// previous one. False: mode 4, the camera at the predicted pose.
  bool verify(Frame* frame);

  /// The map step: the overlapped keyframes' points and the candidates, one
  /// searched per cell, ten pose iterations, a measurement of every found
  /// point in the frame, the frame's depths from the inliers. True with at
  /// least 8 cells found and 8 inliers; the camera then takes the pose.
  bool trackMap(Frame* frame) override;
  /// The verification search: the first 80 visible, searchable map points
  /// in map order, one batch search (radius 9), up to 10 pose iterations
  /// that stop on a growing error. True with 30 found and 30 inliers: the
  /// camera and the frame take the pose and the found points are measured
  /// in the frame.
  bool trackMap2(Frame* frame);
  /// Searches one cell's points, highest state first, until one is found;
  /// 1 then, else 0. No counter or state of any point changes.
  int projectCell(Frame* frame, std::vector<Mappoint*>& cell);
  /// (refined / searched) over the points searched this frame; 0 for none.
  float evaluateTrackingQuality() const;

  // ---- read-only views -------------------------------------------------------

  /// The points found in the current frame by the cell search.
  const std::vector<Mappoint*>& getTrackedPoints() const { return m_trackedPoints; }

 private:
  bool tracking(Frame* frame, float& quality);
  /// Projects a point with the work camera, stamps it with the frame id and
  /// joins it to its cell when visible.
  void collect(Mappoint* point, int stamp);
  /// Ten pose iterations over the found points; answers the inliers.
  int solvePose(Frame* frame);
  /// A measurement (with its bearing, for the next alignment) of every
  /// point of the list flagged found, at its found pixel.
  void recordFoundPoints(Frame* frame, const std::vector<Mappoint*>& points);

  std::mutex m_drawableLock;          ///< guards m_drawableFrame
  Frame* m_drawableFrame = nullptr;   ///< guarded by m_drawableLock
  std::unique_ptr<Camera> m_searchCamera;  ///< relative pose of one patch search
  OBJTrackerMode m_mode = OBJ_MODE_IDLE;
  std::vector<Mappoint*> m_trackedPoints;   ///< found this frame, one per cell
  std::vector<Mappoint*> m_searchedPoints;  ///< searched this frame
};

}  // namespace orvexAR
