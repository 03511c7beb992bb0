#pragma once
// MultiTracker: tracks several planar targets at once, each against its own
// map with its own camera pose. One rotation prediction on the coarsest
// pyramid layers serves all targets; each target is then tracked as the
// planar tracker does it (80 map points, the previous frame's first, a
// one-level-coarser search and robust pose steps), and a target that is lost
// leaves the set at once.
//
// Modes: 0 after construction or clear, 1 tracking (set by the caller), 2
// lost (no target left, or the mode was not 1).
//
// Ownership: the tracker owns the entries added to it and deletes them when
// they are lost, on clear and on destruction; maps are the caller's.
//
// Threading: tracking thread only; no locks. getTrackingSet hands out
// pointers that stay valid until the next process or clear.

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Measurement.h"

namespace orvexAR {

class Frame;
class Map;
class Mappoint;
class RotationESMTracker;

enum MTTrackerMode : int {
  MT_TRACKER_MODE_NONE = 0,
  MT_TRACKER_MODE_TRACKING = 1,
  MT_TRACKER_MODE_LOST = 2,
};

/// One tracked target.
struct SingleData {
  /// The target's map; not owned.
  Map* map = nullptr;
  /// Intrinsics and the target's pose (world = target coordinates).
  Camera camera;
  /// The map points tried in the last frame, each at its predicted position
  /// in its search level.
  std::vector<Measurement> measurements;
  /// Set by the caller for the first target, cleared for later ones; set by
  /// every tracked frame.
  bool firstTime = false;
  /// Frames in which the target was tracked.
  int successCount = 0;
};

class MultiTracker {
 public:
  MultiTracker();
  virtual ~MultiTracker();
  MultiTracker(const MultiTracker&) = delete;
  MultiTracker& operator=(const MultiTracker&) = delete;

  /// Adds a target; the tracker owns it from now on.
  void addTrackingData(SingleData* entry);
  /// Previous frame; the next frame is predicted from it.
  void setPrevFrame(Frame* frame);
  void setMode(MTTrackerMode mode) { mode_ = mode; }
  MTTrackerMode getMode() const { return mode_; }
  /// Tracks every target in the frame. With no target: MT_TRACKER_MODE_LOST
  /// and nothing changes.
  MTTrackerMode process(Frame* frame);
  /// The entries (owned by the tracker), ordered by address.
  std::set<SingleData*> getTrackingSet() const { return set_; }
  /// Deletes every entry; mode and counters 0.
  void clear();

  int getFrameCount() const { return frameCount_; }
  int getSuccessiveCount() const { return successiveCount_; }
  int getFailureCount() const { return failureCount_; }

 private:
  /// Tracks each entry; lost ones are deleted. True while any is left.
  bool trackMap(Frame* frame);
  bool trackEntry(Frame* frame, SingleData* entry);

  Frame* prevFrame_ = nullptr;  ///< not owned
  std::unique_ptr<RotationESMTracker> rotationTracker_;
  MTTrackerMode mode_ = MT_TRACKER_MODE_NONE;
  int frameCount_ = 0;
  int successiveCount_ = 0;
  int failureCount_ = 0;
  std::set<SingleData*> set_;  ///< owned entries
  Camera workingCamera_;
  std::mt19937 random_;               ///< order of the random candidates
  std::vector<Mappoint*> searchList_;  ///< scratch: the points of one target
};

}  // namespace orvexAR
