#pragma once
// TSMapper: the scanning family's background mapper. For every keyframe the
// tracker hands over it starts one depth seed (Seed.h) per newly detected
// corner in a free 25 x 25 pixel cell; for every later frame and keyframe it
// searches each seed along its epipolar line (PatchMatcher::matchEpipolar),
// fuses the measured depth into the seed and turns a seed whose deviation
// has fallen below its range / 100 into a candidate point of the map, which
// it also looks for in the keyframes overlapping the seed's keyframe. It
// gives every keyframe to the relocaliser and runs the local bundle
// adjustment the tracker prepares (state 1 of its BundleAdjustment).
//
// Waiting list (oldest first): keyframes are borrowed (the map owns them);
// plain frames are the mapper's own copies (pose, camera, frame id and a
// clone of the pyramid), made by addFrame and freed when processed or
// dropped, so the caller may recycle its frame at once. No keyframe is ever
// dropped from the list except by clear: addKeyframe removes only the plain
// frames waiting, addFrame with two or more entries waiting removes the
// oldest plain frame if there is one, and takeWaitingKeyframes hands the
// keyframes not yet processed back to a mode that is about to clear.
//
// Threading:
// - process (and updateSeeds, addNewLarvas, extractKeypoints) runs on the
//   mapper thread; addKeyframe, addFrame, takeWaitingKeyframes, describe,
//   clear, the setters, start and stop on the tracking thread (under the
//   mode's lock). start, stop, clear and the destructor belong to one owning
//   thread.
// - queueMutex_ guards the waiting list; clear also holds it while it drops
//   the seeds. The new-keyframe and describing flags and the step state are
//   atomic and read without it.
// - The seed list, the extractor, the patch matcher and the seed counters
//   belong to the mapper thread; clear runs only on a stopped mapper (it
//   stops a running one first and does not restart it).
// - Keyframe poses, overlap lists and point positions that a step uses are
//   copied under the map's keyframe lock (the tracker writes them under it);
//   a keyframe's measurement list is walked under its measurement lock,
//   taken after the keyframe lock when both are held. The candidate lock is
//   taken alone, around kvMap::newCandidatePoint.
// - The bundle adjustment is shared with the tracker through its atomic
//   state: the mapper runs it only in state 1.

#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/Seed.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvexAR {

class BundleAdjustment;
class KeypointHierarchicalGridExtractor;
class PatchMatcher;
class Relocalizer;
class ThreadControl;
class kvFrame;
class kvKeypoint;
class kvMap;
struct kvMea;

class TSMapper {
 public:
  /// Values of the step state.
  static constexpr int IDLE = 0;
  static constexpr int PROCESSING_KEYFRAME = 1;
  static constexpr int DESCRIBING = 2;
  static constexpr int PROCESSING_FRAME = 3;
  /// Searches in overlapping keyframes that may leave a seed unconverged.
  static constexpr int MAX_OVERLAPPED_SEARCHES = 5;
  /// Viewing-distance range of a new point, as multiples of its depth.
  static constexpr double MIN_DISTANCE_FACTOR = 0.5 * 0.8;
  static constexpr double MAX_DISTANCE_FACTOR = 2.0 * 1.2;

  /// No references, empty lists, state 0, bounding box enabled.
  TSMapper();
  /// Stops the thread; drops the waiting list and the seeds (with their
  /// measurements).
  virtual ~TSMapper();
  TSMapper(const TSMapper&) = delete;
  TSMapper& operator=(const TSMapper&) = delete;

  /// Creates the thread control, the extractor, the patch matcher and the
  /// bundle adjustment (threshold slam_ba_threshold, factor
  /// slam_ba_huber_width) when missing; bounding box enabled. True.
  bool initialize();
  void setMap(kvMap* map) { map_ = map; }
  void setRelocalizer(Relocalizer* relocalizer) { relocalizer_ = relocalizer; }
  /// Enabled: existing measurements of a keyframe block no cell for new
  /// seeds; disabled: each blocks its cell.
  void enableBoundingBox(bool enabled) { boundingBoxEnabled_ = enabled; }

  /// Runs process in a loop on the mapper thread when a map is set (and
  /// initialize has run); else nothing.
  void start();
  /// Joins the thread; nothing when none runs.
  void stop();
  /// Stops a running thread first; then state 0 and, under the queue lock,
  /// the waiting list emptied (keyframes included: take them first with
  /// takeWaitingKeyframes), both flags lowered, every seed dropped and the
  /// bundle adjustment cleared.
  void clear();

  /// Removes the waiting plain frames and appends the keyframe (borrowed),
  /// behind any keyframe still waiting; raises the new-keyframe flag.
  /// Nothing for null.
  void addKeyframe(kvFrame* keyframe);
  /// Copies the frame (pose, camera, frame id, pyramid); with two or more
  /// entries waiting removes the oldest plain frame, if any; appends the
  /// copy. False for null, true otherwise.
  bool addFrame(kvFrame* frame);
  /// Removes and returns the oldest entry, null when none waits. A plain
  /// frame is the mapper's copy and is freed with the last pointer; a
  /// keyframe's pointer deletes nothing.
  std::shared_ptr<kvFrame> fetchWaitingFrame();
  /// Removes and returns the waiting keyframes, oldest first; plain frames
  /// stay.
  std::vector<kvFrame*> takeWaitingKeyframes();
  /// Whether an entry waits.
  bool isWaitingFrame() const;
  /// The waiting entries, oldest first (plain frames are the copies); for
  /// inspection only.
  std::vector<const kvFrame*> waitingEntries() const;
  /// State != 0.
  bool isBusy() const { return state_.load() != IDLE; }
  int getState() const { return state_.load(); }
  /// Removes the waiting plain frames and raises the describing flag: the
  /// mapper then does nothing until clear.
  void describe();
  /// The describing flag is low.
  bool isDescriptionDone() const { return !describing_.load(); }
  /// True; nothing.
  bool describeKeyframes() { return true; }
  bool writeMap(const char*) { return true; }

  /// One step of the mapper thread: the oldest waiting entry is processed (a
  /// keyframe: seeds updated, then new seeds; a frame: seeds updated, then
  /// a prepared bundle adjustment run); sleeps 1 ms when none waits.
  void process();
  /// Updates every seed with frame (see the file comment); stops early on a
  /// plain frame when a keyframe has arrived.
  void updateSeeds(kvFrame* frame);
  /// Hands the keyframe to the relocaliser and starts a seed per new corner
  /// (one batch); nothing while describing. A keyframe with no point at a
  /// positive finite depth starts no seed.
  void addNewLarvas(kvFrame* keyframe);
  /// Fills list with new measurements (owned by the caller, in no frame's
  /// list) at the extractor's corners of frame; returns their number.
  int extractKeypoints(kvFrame* frame, std::vector<kvMea*>& list);
  /// The same, passing candidates to the extractor's two-list form.
  int extractKeypoints(kvFrame* frame, std::vector<kvMea*>& list, std::vector<kvKeypoint*>& candidates);

  /// The seeds in creation order; the mapper thread's, or a stopped
  /// mapper's.
  std::list<Seed>& seeds() { return seeds_; }
  const std::list<Seed>& seeds() const { return seeds_; }
  /// Owned helpers (null before initialize).
  BundleAdjustment* getBundleAdjustment() const { return bundleAdjustment_.get(); }
  KeypointHierarchicalGridExtractor* getExtractor() const { return extractor_.get(); }
  PatchMatcher* getPatchMatcher() const { return patchMatcher_.get(); }

 private:
  /// A frame's pose and overlap list as copied under the keyframe lock.
  struct PoseCopy {
    bool valid = false;
    SE3d camFromWorld;
    std::vector<kvFrame*> overlaps;
  };
  /// Poses copied during one step, by frame.
  using PoseCache = std::unordered_map<const kvFrame*, PoseCopy>;

  static void* run(void* self);
  /// The copy of frame's pose (taken under the keyframe lock on first use).
  const PoseCopy& poseOf(kvFrame* frame, PoseCache& cache);
  /// The map's keyframe lock, held; an empty lock without a map.
  std::unique_lock<std::mutex> lockKeyframes();
  /// The mapper's own copy of a plain frame.
  static std::shared_ptr<kvFrame> copyOfFrame(const kvFrame& frame);
  /// Removes the oldest plain frame waiting; false when there is none. The
  /// caller holds the queue lock.
  bool dropOldestPlainFrameLocked();
  /// Deletes every seed's measurement and empties the list.
  void dropSeeds();
  /// Whether the seed's deviation is below its range over the range constant.
  static bool converged(const Seed& seed);
  /// Searches the keyframes overlapping the seed's reference keyframe.
  void searchOverlapped(Seed& seed, kvFrame* ref, const SE3d& refFromWorld, const std::vector<kvFrame*>& overlaps,
                        double e, PoseCache& cache);
  /// Turns a converged seed into a candidate point; the seed's measurement
  /// passes to it. False (nothing made) without a map.
  bool makeCandidate(Seed& seed, kvFrame* ref, const SE3d& refFromWorld, const std::vector<kvFrame*>& overlaps);
  /// Minimum and median of the positive finite depths of the keyframe's
  /// points; false when there is none.
  bool seedingDepths(kvFrame* keyframe, double& minDepth, double& medianDepth);

  kvMap* map_ = nullptr;                                         ///< borrowed
  Relocalizer* relocalizer_ = nullptr;                           ///< borrowed
  std::unique_ptr<ThreadControl> thread_;                        ///< runs process
  std::unique_ptr<KeypointHierarchicalGridExtractor> extractor_; ///< mapper thread
  std::unique_ptr<PatchMatcher> patchMatcher_;                   ///< mapper thread
  std::unique_ptr<BundleAdjustment> bundleAdjustment_;           ///< shared through its state

  mutable std::mutex queueMutex_;                ///< guards waiting_ (and clear's seed drop)
  std::list<std::shared_ptr<kvFrame>> waiting_;  ///< oldest first
  std::atomic<int> state_{IDLE};
  std::atomic<bool> describing_{false};
  std::atomic<bool> newKeyframe_{false};
  std::atomic<bool> boundingBoxEnabled_{true};

  std::list<Seed> seeds_;  ///< mapper thread (or a stopped mapper)
};

}  // namespace orvexAR
