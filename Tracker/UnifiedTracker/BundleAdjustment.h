#pragma once
// BundleAdjustment: refines keyframe poses and point positions of a scene
// map (kvMap) on a BundleGraph and removes the observations that stay far
// from their projections. Errors live on the unit plane; pixel thresholds
// become plane units through the focal length of the first frame's camera:
// t = threshold / f, Huber width t x factor, and an observation is removed
// when its chi2 (without the loss) exceeds t^2. Every form runs 10
// iterations.
//
// Forms:
// - doTwoViewBA: the initialiser's two-view adjustment; the first frame is
//   fixed and keeps its pose bit for bit.
// - doLocalBA(set, ...): synchronous local adjustment of a set of keyframes;
//   frames outside the set that see its points are fixed.
// - prepareLocalBA / doLocalBA() / sync: the same adjustment in three steps
//   on the member graph, through the state 0 idle -> 1 prepared (tracking
//   thread) -> 2 running -> 3 done (mapper thread) -> 0 (sync, tracking
//   thread, which writes back or discards a stale result).
//
// Order: the frames of a set are taken in keyframe-id order (then by
// position in the map) and points in identifier order, not by address, so
// one problem gives one result on every run. Links: while an adjustment
// holds a frame or point, its baVertex is the index of its block in the
// graph; -1 otherwise.
//
// Threading: the state is atomic (release on every change, acquire on every
// read). The graph works on its own copies of poses and positions; the map
// is read when a graph is built and changed in the write-back, both under
// the map's keyframe lock: the synchronous forms and prepareLocalBA take it
// (MapLock::Take) or run inside the caller's hold (MapLock::Held, e.g. a
// save that holds it already); sync's caller holds it. Frames' measurement
// lists are walked under their measurement locks. The member graph is
// touched only by the thread whose step the state allows; clear() must not
// run concurrently with prepareLocalBA, doLocalBA() or sync.

#include "Tracker/UnifiedTracker/BundleGraph.h"

#include <cstdint>

#include <atomic>
#include <memory>
#include <vector>

namespace orvexAR {

class DistortedCamera;
class kvFrame;
class kvMap;
class kvPoint;
struct kvMea;

class BundleAdjustment {
 public:
  /// Values of the state.
  static constexpr int IDLE = 0;
  static constexpr int PREPARED = 1;
  static constexpr int RUNNING = 2;
  static constexpr int DONE = 3;
  /// Iterations of every form.
  static constexpr int ITERATIONS = 10;

  /// Whether an operation takes the map's keyframe lock or its caller holds it.
  enum class MapLock { Take, Held };

  /// Idle, without threshold and factor (for the synchronous forms).
  BundleAdjustment();
  /// Idle, with the threshold (pixels) and factor of the asynchronous form.
  BundleAdjustment(double threshold, double factor);
  virtual ~BundleAdjustment();
  BundleAdjustment(const BundleAdjustment&) = delete;
  BundleAdjustment& operator=(const BundleAdjustment&) = delete;

  /// Adjusts f2 and the points of f1's measurements that f2 also observes,
  /// f1 fixed; afterwards deletes every point with an edge beyond the
  /// threshold. True (nothing changes without frames, map or a usable
  /// camera or poses).
  bool doTwoViewBA(kvFrame* f1, kvFrame* f2, const DistortedCamera* camera, kvMap* map, double threshold,
                   double factor, MapLock lock = MapLock::Take);
  /// Synchronous local adjustment of the set; removes the observations
  /// beyond the threshold (kvMap::removePtFrameRef). True; an empty set
  /// returns at once and changes nothing.
  bool doLocalBA(const std::vector<kvFrame*>& frames, kvMap* map, double threshold, double factor,
                 MapLock lock = MapLock::Take);
  /// Builds the local adjustment of the set into the member graph with the
  /// member threshold and factor: state 1. An empty set returns at once
  /// (state and links untouched). False, changing nothing, while a run is
  /// in flight (state 2). True otherwise.
  bool prepareLocalBA(const std::vector<kvFrame*>& frames, kvMap* map, MapLock lock = MapLock::Take);
  /// Runs the prepared graph (state 1 -> 2 -> 3); nothing in other states.
  /// Always false: the state tells whether it ran.
  bool doLocalBA();
  /// In state 3: writes the result back and removes the outliers, or
  /// discards it when a frame or point of the set lost its link (false);
  /// state 0. False in other states. The caller holds the keyframe lock.
  bool sync(kvMap* map);
  /// Does nothing; true.
  bool doGloblaBA(kvMap* map);
  /// Releases the member graph and records; state 0.
  void clear();

  int getState() const { return state_.load(std::memory_order_acquire); }
  /// Total errors of the last asynchronous run; after sync, f x sqrt(total).
  double getInitialError() const { return initialError_; }
  double getFinalError() const { return finalError_; }

  /// Drops the link of every keyframe of the map (the tracker does this when
  /// it adds a keyframe). The caller holds the keyframe lock.
  static void dropFrameLinks(kvMap& map);

 private:
  /// One edge of the graph with the observation it stands for.
  struct EdgeRecord {
    int edge;
    kvFrame* frame;
    kvMea* measurement;
    kvPoint* point;
  };
  /// A graph with what it stands for.
  struct Problem {
    BundleGraph graph;
    std::vector<kvFrame*> frames;       ///< free, graph pose index = position
    std::vector<kvFrame*> fixedFrames;  ///< fixed, indices after the free ones
    std::vector<kvPoint*> points;       ///< graph point index = position
    std::vector<EdgeRecord> edges;
    double focalLength = 0.0;
    double planeThreshold = 0.0;        ///< t = threshold / f
  };

  /// Builds the local graph of the set; false (nothing built, links
  /// untouched) for an empty set or a first camera without a usable focal
  /// length. The caller holds the keyframe lock.
  static bool buildLocal(const std::vector<kvFrame*>& frames, kvMap& map, double threshold, double factor,
                         Problem& problem);
  /// Writes poses and positions back, drops the links and removes the
  /// observations beyond the threshold. The caller holds the keyframe lock.
  static void writeBackLocal(Problem& problem, kvMap& map);

  double threshold_ = 0.0;
  double factor_ = 0.0;
  std::unique_ptr<Problem> problem_;   ///< the member graph, none when idle
  std::atomic<int> state_{IDLE};
  double initialError_ = 0.0;
  double finalError_ = 0.0;
};

}  // namespace orvexAR
