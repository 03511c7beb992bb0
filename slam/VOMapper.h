#pragma once
// VOMapper: the mapping thread of the image-target mode's extended tracking.
// It grows the small visual-odometry vxMap that the mode seeds from a
// tracked target, so that the visual-odometry tracker can take over once
// the map holds enough candidate points. It is the depth-filter core
// (VIOMapper: queue, seeds, keyframe epipolar search, filter, conversion)
// without bundle adjustment, description, saving or the localising test,
// and with three traits of its own:
//  - the seeds of a new keyframe are searched at once in every other
//    keyframe of the map (the immediate search); one that converges there
//    becomes a candidate without ever joining the seed list;
//  - the seeds of an emergency keyframe become temporary points (state 1)
//    straight away;
//  - the larva pass releases a dead seed (too many keyframes or frames old,
//    no source keyframe) the moment it meets it.
//
// Threading. The tracking thread calls initialize, setMap, setCamera, start,
// stop, clear, addKeyframe, addFrame and removeLarvasFromKeyframe; the
// mapping thread runs process and what it calls. The core's locks carry
// over: the queue lock guards the waiting-frame queue; the seed lock guards
// the seed list, every seed and its point and the record of keyframes
// removed during the current step, and the mapping thread holds it for one
// seed at a time (its immediate search, or its step of a pass); the map's
// keyframe list and poses are copied under the map lock at the start of
// each seeding and pass, the keyframe's measurements are read under it, and
// candidates and temporaries are added under the candidate lock. A keyframe
// that removeLarvasFromKeyframe recorded is not read again in that step.
// Trackers insert and remove keyframes under the map lock and call
// removeLarvasFromKeyframe before they remove one.

#include "slam/VIOMapper.h"

namespace orvexAR {

class VOMapper : public VIOMapper {
 public:
  VOMapper();
  /// Stops the thread before the members it uses go.
  ~VOMapper() override;

  /// Starts the thread (process in a loop) when a map is set.
  void start() override;
  /// Step state 0; the queue emptied; every seed and its point back to the
  /// pool; the new-keyframe flag cleared; the bundle cleared. The keyframe
  /// counter keeps its value.
  void clear() override;
  /// Queues a copy of the frame (the oldest plain frame dropped when two
  /// wait). Always true.
  bool addFrame(Frame* frame);
  /// Removes every seed of the keyframe at once (seed and point back to the
  /// pool) and takes the keyframe out of the queue; seeds of other
  /// keyframes stay.
  void removeLarvasFromKeyframe(Keyframe* keyframe) override;
  /// One thread step; `mapper` is the VOMapper. Returns null.
  static void* process(void* mapper);

  // ---- mapping thread --------------------------------------------------

  /// Clears the new-keyframe flag; unless the keyframe is an emergency one,
  /// passes the existing seeds over it; then one seed per free 16 x 16 cell,
  /// each searched at once in the map's other keyframes (until it converges
  /// or a new keyframe waits). Emergency seeds become temporaries,
  /// converged ones candidates, the rest join the seed list.
  void addNewLarvas(Keyframe* keyframe);
  /// One pool point per free grid cell; every measurement of the keyframe
  /// masks its cell; no edge fallback. Answers the number made.
  int extractKeypoints(Keyframe* keyframe, std::vector<Mappoint*>& points);
  // The pass over one frame is the core's tryToFlyLarvas walking the seeds
  // from the oldest while no new keyframe waits, with this mapper's seed
  // step (flyLarva): a dead seed goes back to the pool at once, a converged
  // one becomes a candidate; there is no forward search.

  // ---- uncalled by the modes -----------------------------------------

  using VIOMapper::synchronize;
  /// Writes a pending bundle result into the map (free poses, outlier
  /// observations, adjusted points; state 4 and relations on a map of two
  /// keyframes) under the map lock and clears the bundle; the map is not
  /// cleaned up. Nothing without a pending result.
  void synchronize();
  /// Side-view drawing position of a world point.
  static Eigen::Vector3i convertWorldToViewCoordinate(int width, int height, const Eigen::Vector3f& p);

 protected:
  void seedKeyframe(Keyframe* keyframe) override { addNewLarvas(keyframe); }
  void passFrame(Frame* frame) override { tryToFlyLarvas(frame); }
  bool flyLarva(Larva* larva, Frame* frame, const std::vector<EpipolarData>& entries) override;

 private:
  /// The immediate search of one new seed in the copied keyframes; true
  /// once it converged.
  bool searchImmediately(Larva* larva, Keyframe* keyframe, const std::vector<Keyframe*>& others);
};

}  // namespace orvexAR
