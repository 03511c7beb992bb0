#pragma once
// VVIOMapper: the mapping thread of the anchor mode. It is the instant
// mapper (VIOMapper: queue, seeds, depth filter, conversion, relocalisation
// test, drift check, description) with these differences:
//  - a stop flag that `stop` raises before it joins the thread: a seeding
//    or seed pass in progress ends at its next seed, so the join is quick;
//  - late keyframes (addLateKeyframe) that wait behind the queued frames
//    and leave the running pass alone;
//  - an emergency (fake) keyframe gets no seed pass, and its seeds become
//    temporary points (state 1) at its mean depth at once;
//  - a relocalisation test drifts beyond 0.12, the kept frame is swapped
//    in only on the third drifting test in a row, and the drift check
//    verifies with a VVIOTracker and 50 inliers;
//  - reproduce copies the working map into the localizable map, and the
//    description always installs its matcher.
//
// Threading: as VIOMapper. The stop flag is an atomic written by the mode's
// thread (stop, start, clear, initialize) and read by the mapping thread
// between seeds. addLateKeyframe takes the queue lock. Temporary points are
// added under the working map's candidate lock. holdsKeyframe takes the
// seed lock, then the queue lock. reproduce and describeKeyframes rewrite
// the localizable map the thread's localiser reads: call them while the
// thread is stopped.

#include <atomic>

#include "slam/VIOMapper.h"

namespace orvexAR {

class VVIOMapper : public VIOMapper {
 public:
  /// Relocalisation tests in a row that make a drift.
  static constexpr int DRIFT_TESTS = 3;
  /// Distance between the relocalised and the tracked camera above which
  /// a test drifts.
  static constexpr float DRIFT_DISTANCE = 0.12f;
  /// Inliers the drift check's verification needs.
  static constexpr int DRIFT_VERIFICATION_INLIERS = 50;

  VVIOMapper();
  ~VVIOMapper() override;

  /// VIOMapper::initialize with the localiser's border at 1; the stop flag
  /// lowered.
  bool initialize();
  /// Lowers the stop flag and starts the thread when a working map is set.
  void start() override;
  /// Raises the stop flag, empties the queue, then stops and joins the
  /// thread.
  void stop() override;
  /// VIOMapper::clear, then the stop flag lowered.
  void clear() override;
  /// Queues the keyframe behind the waiting frames, dropping none and
  /// leaving the running pass alone. Returns true.
  bool addLateKeyframe(Keyframe* keyframe);
  /// True while the keyframe waits in the queue or the running step works
  /// on it (a fake keyframe the tracker must not give back yet).
  bool holdsKeyframe(const Keyframe* keyframe);
  /// Seeding: the seed pass over the keyframe unless it is an emergency
  /// keyframe; nothing more once the stop flag is up; an emergency
  /// keyframe's seeds become temporary points at its mean depth.
  void addNewLarvas(Keyframe* keyframe);
  /// Empties the localizable map and copies the working map into it.
  /// Returns true. Thread stopped.
  bool reproduce();
  /// Describes `map` and installs its matcher, localizable, whether or not
  /// the matcher accepts the features. Returns true. Thread stopped.
  bool describeKeyframes(vxMap* map);
  bool isStopping() const { return m_stop.load(std::memory_order_acquire); }

 protected:
  void seedKeyframe(Keyframe* keyframe) override { addNewLarvas(keyframe); }
  bool isPassInterrupted() const override { return VIOMapper::isPassInterrupted() || isStopping(); }
  bool isSeedingStopped() const override { return isStopping(); }
  bool verifyDrift(Frame* kept, Frame* frame) override;
  bool adoptsEmergencySeeds() const override { return true; }
  /// Converts the seed at its initial depth, makes its point a temporary
  /// (state 1) of the working map and returns the seed to the pool.
  void adoptEmergencySeed(Larva* larva) override;

 private:
  std::atomic<bool> m_stop{false};
};

}  // namespace orvexAR
