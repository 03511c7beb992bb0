#pragma once
// Tracker: follows one planar target map from frame to frame once a pose is
// known. Each frame it predicts the camera rotation by aligning the coarsest
// pyramid layers, selects up to 80 map points (those measured in the
// previous frame first, then random ones), searches them one level coarser
// than the standard level with warped templates, refines the pose of the
// caller's camera with robust steps and records the inliers as measurements
// in the frame. It also confirms a freshly localised pose with a stricter
// search (verify) and measures how much of the target is inside the image.
//
// Modes: 0 after construction or clear (a frame then fails at once), 2
// tracking, 4 lost; the caller sets 2 after a successful localisation. A
// failed frame leaves mode 4, and the tracker waits for setMode(2). Plane
// reconstruction and keyframe insertion (mode 1) need a keyframe mapper,
// which this tracker does not have: mode 1 fails like any mode other than 2.
//
// Ownership: the camera, map and frames are the caller's; the tracker owns
// its working camera and rotation aligner.
//
// Threading: the tracking thread calls everything, except getDrawableFrame,
// which another thread may call. `drawableLock_` guards `drawableFrame_`
// (the pointer only, not the frame it points to).

#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {

class Frame;
class Map;
class Mappoint;
class RotationESMTracker;

enum TrackerMode : int {
  TRACKER_MODE_NONE = 0,
  TRACKER_MODE_RECONSTRUCTING = 1,
  TRACKER_MODE_TRACKING = 2,
  TRACKER_MODE_TOLERATING = 3,
  TRACKER_MODE_LOST = 4,
};

class Tracker {
 public:
  /// Failures in a row below which a failed frame computes the tolerance
  /// mode 3 (which the frame then turns into 4 all the same).
  static constexpr int DEFAULT_FAILURE_LIMIT = 5;
  /// Pose steps of the verification.
  static constexpr int VERIFY_POSING_ITERATION = 10;

  Tracker();
  virtual ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  void setMap(Map* map) { map_ = map; }
  /// The camera whose pose the tracker reads and updates (size and
  /// intrinsics of the standard level).
  void setCamera(Camera* camera) { camera_ = camera; }
  /// Stored; no operation reads it.
  void setLightMode(bool light) { lightMode_ = light; }
  bool getLightMode() const { return lightMode_; }
  void setMode(TrackerMode mode) { mode_ = mode; }
  TrackerMode getMode() const { return mode_; }
  /// Previous frame (source of the prediction and the first candidates);
  /// also the drawable frame.
  void setPrevFrame(Frame* frame);
  void setDrawableFrame(Frame* frame);
  Frame* getDrawableFrame() const;
  int getSuccessivelyTrackedFrameCount() const { return successiveCount_; }
  /// Always the identity.
  SE3 getFinalPose() const { return SE3(); }
  /// Whether the last prediction found almost no rotation.
  bool isStill() const { return still_; }

  /// Tracks one frame: TRACKER_MODE_TRACKING when tracked, else
  /// TRACKER_MODE_LOST. The rotation is predicted from the previous frame
  /// when that frame was tracked or verified. The caller's camera keeps the
  /// predicted pose after a failed frame.
  TrackerMode process(Frame* frame);
  /// Confirms a pose just set on the camera by localisation: searches random
  /// map points at the standard level and needs 30 found points and 30
  /// inliers. Sets mode 2 (and the previous frame, which the next process
  /// predicts from) or 4; the tracked-frame count stays.
  bool verify(Frame* frame);
  /// Fraction in [0, 1] of the target's projected rectangle (1 x 0.6 map
  /// units about the origin) inside the camera's image; 0 when a corner is
  /// behind the camera or the projection is degenerate.
  float calculateTrackingAreaRatio() const;
  /// Mode, counters 0, the verified mark off; the previous frame stays.
  void clear();

 private:
  void predictPose(Frame* frame);
  bool procTracking(Frame* frame);
  bool trackMap(Frame* frame);
  bool trackMap2(Frame* frame);
  /// Measurement of p in the frame at its found position (standard level).
  void addMeasurement(Frame* frame, Mappoint* p) const;

  mutable std::mutex drawableLock_;  ///< guards drawableFrame_
  Frame* drawableFrame_ = nullptr;   ///< last processed frame; not owned
  Camera* camera_ = nullptr;         ///< the caller's camera; not owned
  Map* map_ = nullptr;               ///< not owned
  Frame* prevFrame_ = nullptr;       ///< not owned
  Camera workingCamera_;             ///< pose under refinement
  std::unique_ptr<RotationESMTracker> rotationTracker_;
  TrackerMode mode_ = TRACKER_MODE_NONE;
  int frameCount_ = 0;
  int successiveCount_ = 0;
  int failureCount_ = 0;
  int failureLimit_ = DEFAULT_FAILURE_LIMIT;
  bool lightMode_ = false;
  bool still_ = false;
  bool verifiedPrevFrame_ = false;  ///< prevFrame_ holds a pose confirmed by verify
  std::mt19937 random_;               ///< order of the random candidates
  std::vector<Mappoint*> searchList_;  ///< scratch: the points of one frame
};

}  // namespace orvexAR
