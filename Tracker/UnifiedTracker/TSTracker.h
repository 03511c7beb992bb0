#pragma once
// TSTracker: the scanning family's frame tracker. Each frame is aligned to
// the previous one (F2FMatcher), matched against the map's keyframes with a
// pose refinement (K2FMatcher), and up to 20 of its observed points, those
// refined longest ago, are refined again. With extending on, the tracker
// then either hands the frame to the mapper as a plain frame or makes a
// keyframe of it, inserts it into the map and runs (at most 4 keyframes) or
// prepares (more) a local bundle adjustment. When the map first holds more
// than 4 keyframes it fixes the map's convert pose from the device's gravity
// and a robust box of the points, once per clear.
//
// Modes (process returns the mode): 0 idle, 1 initialising (at most 4
// keyframes), 2 tracking, 3 a failure among the first four in a row (set
// inside the tracking step only), 4 lost. process reports every failed
// frame, and every frame in modes 0, 3 and 4, as 4.
//
// Threading: every operation runs on the tracking thread under the owning
// mode's lock. The mapper thread shares the map and the mapper's
// BundleAdjustment, whose atomic state is the handshake: the tracker
// prepares only in state 0 and synchronises only in state 3. Lock order
// where locks nest: relocaliser lock, the map's keyframe lock, a keyframe's
// measurement (list) lock, then the candidate, points or anchor lock (the
// last two taken inside kvMap). The tracker takes the keyframe lock around
// BundleAdjustment::sync, dropping the adjustment links and kvMap::addFrame,
// the candidate lock alone around kvMap::addCandidatePointToFrame, the
// keyframe lock around the point refinement of optimizeStructure (the
// mapper reads point positions under it), and each
// older keyframe's list lock (inside kvFrame::addFeature) when a new
// keyframe's points hand their observations to their frames.

#include "Tracker/UnifiedTracker/SceneBox.h"
#include "foundation/geometry/SE3.h"
#include "foundation/geometry/SO3.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace orvexAR {

class F2FMatcher;
class K2FMatcher;
class TSMapper;
class kvFrame;
class kvMap;
class kvPoint;

using TSTrackerMode = int;

class TSTracker {
 public:
  static constexpr TSTrackerMode MODE_IDLE = 0;
  static constexpr TSTrackerMode MODE_INITIALIZING = 1;
  static constexpr TSTrackerMode MODE_TRACKING = 2;
  static constexpr TSTrackerMode MODE_FAILING = 3;
  static constexpr TSTrackerMode MODE_LOST = 4;
  /// Failures in a row after which the tracking step reports 4 instead of 3.
  static constexpr int LOST_FRAME_LIMIT = 5;
  /// Points refined per tracked frame.
  static constexpr int REFINED_POINTS = 20;
  /// Frames after a successful verify (or clear) before any keyframe.
  static constexpr int WARM_UP_FRAMES = 20;
  /// verify needs more inliers than this.
  static constexpr int VERIFY_MIN_INLIERS = 35;

  /// Mode 0, counters 0, no map, mapper or previous frame; both matchers
  /// created; extending and the bounding box on; the map's default box.
  TSTracker();
  virtual ~TSTracker();
  TSTracker(const TSTracker&) = delete;
  TSTracker& operator=(const TSTracker&) = delete;

  /// Stores the map (borrowed) and gives it to the keyframe matcher.
  void setMap(kvMap* map);
  void setMapper(TSMapper* mapper) { mapper_ = mapper; }
  void setPrevFrame(kvFrame* frame) { prevFrame_ = frame; }
  kvFrame* getPrevFrame() const { return prevFrame_; }
  void setMode(TSTrackerMode mode) { mode_ = mode; }
  TSTrackerMode getMode() const { return mode_; }
  int getSuccessivelyTrackedFrameCount() const { return successivelyTracked_; }
  int getLostFrameCount() const { return lostFrames_; }
  /// Frame id of the frame of the last successful verify (0 after clear).
  int getVerificationFrameId() const { return verificationFrameId_; }
  float getReconstructingProgress() const { return progress_; }
  /// The map was loaded and keeps its convert pose: progress 100, initial
  /// pose done.
  void setLoaded();
  bool isInitialPoseDone() const { return initialPoseDone_; }
  void enableBoundingBox(bool enabled) { boundingBoxEnabled_ = enabled; }
  void enableExtendedTracking(bool enabled) { extendedTracking_ = enabled; }
  /// Mode 0, counters 0, matcher cleared, progress 0, initial pose not
  /// done, verification frame id 0, sensor rotations emptied; previous
  /// frame, core keyframes and box stay.
  void clear();

  /// Tracks one frame (borrowed; it becomes the previous frame) and, with
  /// extending on, runs the keyframe decision. Returns the new mode.
  TSTrackerMode process(kvFrame* frame);
  /// Checks a relocalised frame: false, nothing changed, without a previous
  /// frame; mode 4 and false when the keyframe matcher fails or keeps at
  /// most 35 inliers; else mode 2, previous frame and verification frame id
  /// from the frame, true.
  bool verify(kvFrame* frame);
  void prepareRelocalization() {}
  /// With a motion sample, appends its device rotation to the list.
  void aggregateSensorInfo(kvFrame* frame);
  const std::vector<SO3>& sensorRotations() const { return sensorRotations_; }
  /// Fits a three-component mixture (spherical, up to 300 iterations or a
  /// change below 0.001) to the heights p . direction of the map's good
  /// points; nothing is kept of the fit. False when there are fewer points
  /// than components or the fit fails.
  bool findPlane(const Eigen::Vector3d& direction);

  const SceneBox& boundingBox() const { return box_; }
  const Eigen::Vector3f& getBoxSize() const { return box_.size; }
  K2FMatcher& keyframeMatcher() { return *k2f_; }
  /// Keyframes chosen for the next bundle adjustment (emptied at the start
  /// of every tracked frame).
  const std::set<kvFrame*>& coreKeyframes() const { return coreKeyframes_; }

  /// Steps of process, public for their tests.
  /// Tracking of one frame in mode 1 or 2; fail gives 3 or 4 in the mode.
  bool tracking(kvFrame* frame);
  /// Refines the min(20, n) observed points refined longest ago.
  void optimizeStructure(kvFrame* frame);
  /// Fixes the convert pose from the frame's motion sample; nothing
  /// without one (or with a non-finite sample).
  void calcInitialPose(kvFrame* frame);
  /// Fits the box to the map's points in state NEW or GOOD, expressed in
  /// the box frame of boxToMap; the box stays without such a point.
  void findBoundingBox(const SE3& boxToMap);
  /// The keyframe decision on a tracked frame.
  void extending(kvFrame* frame);
  /// Makes a keyframe of the frame, inserts it into the map and hands it to
  /// the mapper; runs or prepares the bundle adjustment.
  void createKeyframe(kvFrame* frame);
  /// Moves the n overlaps with the largest counts to the front of the
  /// matcher's overlap list (largest first) and adds them to the core set.
  void setCoreKfs(int n);
  /// Points first whose last refinement is oldest.
  static bool ptLastOptimComparator(const kvPoint* a, const kvPoint* b);

 private:
  std::unique_ptr<F2FMatcher> f2f_;
  std::unique_ptr<K2FMatcher> k2f_;
  kvMap* map_ = nullptr;         ///< borrowed
  TSMapper* mapper_ = nullptr;   ///< borrowed
  kvFrame* prevFrame_ = nullptr; ///< borrowed
  TSTrackerMode mode_ = MODE_IDLE;
  int successivelyTracked_ = 0;
  int lostFrames_ = 0;
  int verificationFrameId_ = 0;
  float progress_ = 0.0f;
  bool initialPoseDone_ = false;
  bool extendedTracking_ = true;
  bool boundingBoxEnabled_ = true;
  std::vector<SO3> sensorRotations_;
  std::set<kvFrame*> coreKeyframes_;
  SceneBox box_;
};

}  // namespace orvexAR
