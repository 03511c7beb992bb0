#pragma once
// Mapper: the keyframe mapper of the planar map. It starts a map from one
// frame (one point per grid keypoint on the plane z = 1 of the first camera),
// triangulates points between two views, rates how well a plane-and-motion
// estimate is conditioned (the flyable percentage), decides whether a new
// view is far enough from the existing keyframes, seeds candidate points
// ("potentials") on the free grid cells of a keyframe, walks their epipolar
// segments, and keeps a described copy of the map (the shared map) for
// saving as a ".2dmap" file.
//
// The static generateMappointsFromFeatures converts frame features into
// temporary map points for the bootstrapper and needs no mapper object.
//
// Ownership: the working map and the camera are the caller's. The mapper
// owns the shared map, its extractors, its projection camera, the waiting
// keyframes (from addKeyframe until they are taken) and the potentials
// (until they join a map or are deleted).
//
// Threading: start() runs the background step (process) on the mapper's own
// thread; the tracking thread calls the other operations, and the
// application's thread may call writeMap.
// - `mapLock_`, the working-map lock, guards the working map (its point
//   list, points, keyframes with their measurements, features and matcher)
//   against the two threads using it at once. The mapper thread holds it
//   while it clones map points, copies the map's lists, adds measurements
//   to map keyframes, fills the bundle from the map and swaps in the
//   features and matcher it built aside; it searches, triangulates, solves
//   and describes without it. The tracking thread holds it (getMapLock)
//   around everything that touches the working map while the thread runs:
//   Tracker::process (which calls bulidStereoMap, addKeyframe and
//   isFarAwayFromExistingKeyframes), Bootstrapper::process, synchronize and
//   the logic's publication. The operations called on the tracking thread
//   do not take it themselves.
// - `queueLock_` guards `waitingKeyframes_`; `sharedMapLock_` guards
//   `sharedMap_` (taken after mapLock_ by setSharedMap).
// - The step state, the result-pending flag and the flyable percentage are
//   atomics (release on store, acquire on load). An adjustment is published
//   by storing the result-pending flag; while it is set the mapper thread
//   starts nothing and only synchronize touches the bundle and the
//   potentials.

#include <Eigen/Core>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "features/records/MappointsFromFeatures.h"
#include "foundation/camera/Camera.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {

class Bundle;
class DescriptorExtractor;
class Feature;
class Frame;
class Keyframe;
class KeypointGridExtractor;
class Map;
class Homography;
class Mappoint;
class ThreadControl;

class Mapper {
 public:
  /// Next background procedure.
  enum Step : int {
    STEP_IDLE = 0,
    STEP_ADD_KEYFRAME = 1,
    STEP_STICKY = 2,
    STEP_SERENDIPITY = 3,
    STEP_JUST_DO_IT = 4,
    STEP_DESCRIBE = 5,
  };

  /// No potential is seeded within this distance (standard-level pixels) of
  /// a tracked point.
  static constexpr int EXCLUSION_RADIUS = 3;
  /// A new keyframe must lie this fraction of the mean depth away from every
  /// keyframe that looks the same way.
  static constexpr float KEYFRAME_DISTANCE_RATIO = 0.15f;
  /// Two viewing axes look "the same way" when their dot product exceeds
  /// this (30 degrees in radians, compared with the dot product itself).
  static constexpr float SAME_DIRECTION_DOT = 0.5235988f;
  /// Flyable percentage from which the two-view map is accepted.
  static constexpr float STEREO_READY_PERCENTAGE = 99.9f;
  /// Condition ratio used when the smallest pivot is at or below
  /// SMALLEST_PIVOT.
  static constexpr double DEGENERATE_RATIO = 1e7;
  static constexpr double SMALLEST_PIVOT = 1e-4;
  /// Search counter that excludes a point from every later search.
  static constexpr int EXCLUDED = -9999;
  /// Descriptor-matcher type of the described map.
  static constexpr int MATCHER_TYPE = 1;
  /// Epipolar search: depth band about the mean (at least MIN_DEPTH_BAND
  /// wide each way), clamped to [NEAREST_DEPTH, FARTHEST_DEPTH].
  static constexpr float MIN_DEPTH_BAND = 0.3f;
  static constexpr float NEAREST_DEPTH = 0.1f;
  static constexpr float FARTHEST_DEPTH = 4.0f;
  /// Serendipity keeps at most this many potentials.
  static constexpr int SERENDIPITY_POINT_COUNT = 50;

  Mapper();
  virtual ~Mapper();
  Mapper(const Mapper&) = delete;
  Mapper& operator=(const Mapper&) = delete;

  /// Creates every owned object still missing; true.
  bool initialize();
  /// The working map (not owned).
  void setMap(Map* map) { map_ = map; }
  Map* getMap() const { return map_; }
  /// The logic's camera, source of the intrinsics (not owned).
  void setCamera(Camera* camera) { camera_ = camera; }

  /// Step state 0; deletes the waiting keyframes and the potentials;
  /// flyable percentage 0, also on the working map.
  void clear();
  /// Queues the keyframe; the mapper owns it from now on. A null keyframe
  /// is refused (false).
  bool addKeyframe(Keyframe* keyframe);
  /// The oldest waiting keyframe, now the caller's; null when none waits.
  Keyframe* fetchKeyframe();
  bool isWaitingKeyframe() const;
  /// Starts the background step in a loop (1 ms pauses) when a working map
  /// is set and the thread is not running.
  void start();
  /// Stops and joins the background thread.
  void stop();
  bool isRunning() const;
  /// One background step: nothing while an adjustment waits; a waiting
  /// keyframe selects STEP_ADD_KEYFRAME; then the procedure of the step
  /// state runs and selects the next (1 -> 2 -> 5 -> 0, 3 -> 2, 4 -> 5).
  void process();
  /// Registers a waiting keyframe against the map, seeds potentials on the
  /// newest keyframe, searches them in its nearest keyframe and adjusts.
  void procAddKeyframe();
  /// Searches every map point in the keyframes that do not measure it yet,
  /// then adjusts all keyframes and points.
  void procSticky();
  /// As procAddKeyframe without a new keyframe, from a keyframe picked at
  /// random; keeps at most SERENDIPITY_POINT_COUNT potentials.
  void procSerendipity();
  /// Adjusts all keyframes and points.
  void procJustDoit();
  /// describeKeyframes, then setSharedMap.
  void procDescription();
  void procIdle() {}
  /// Sets the step state (the logic and tests drive the cycle with it).
  void setStep(Step step) { step_.store(step, std::memory_order_release); }
  /// The working-map lock (see the threading contract).
  std::mutex& getMapLock() const { return mapLock_; }

  /// Step state is not idle.
  bool isBusy() const { return step_.load(std::memory_order_acquire) != STEP_IDLE; }
  int getStep() const { return step_.load(std::memory_order_acquire); }

  /// Replaces the working map's content by a single-frame map: one keyframe
  /// (a copy of the frame's base layer, identity pose, fixed, the frame's id)
  /// and one point per grid keypoint of its standard level at unit depth.
  /// False without a map, camera or frame layers, and when no keypoint is
  /// found (the map then stays empty).
  bool buildBootstrapMap(Frame* frame);

  /// Two-keyframe metric map from the single-frame map and the tracked
  /// plane homography: decomposes it, searches the points in the frame,
  /// refines the homography, triangulates the inliers and, when the flyable
  /// percentage reaches STEREO_READY_PERCENTAGE, adds the frame as keyframe
  /// 1 and adjusts both. True once built (the camera then has keyframe 1's
  /// pose and the step state is STEP_ADD_KEYFRAME); on every failure the
  /// single-frame map is left as it was. `unused` has no effect.
  bool bulidStereoMap(Frame* frame, Homography* homography, bool unused);

  /// Searches the potentials in the nearest other keyframe of `source`
  /// along their epipolar segments (depths from the source's mean and
  /// deviation), triangulates the found ones, measures the triangulated
  /// ones in both keyframes and appends them to `points`. Stops after
  /// `limit` kept potentials (0: no limit). Returns how many joined.
  /// Nothing without a nearest keyframe. Mapper thread; takes mapLock_ for
  /// the measurements of map keyframes.
  int searchPotentials(Frame* source, std::vector<Mappoint*>& points, int limit);

  /// Triangulates every refined point between its source keyframe and the
  /// view `pose` from its source unit-plane position and its found position
  /// (standard-level pixels of that view, back-projected with the camera).
  /// Points ending behind the source camera (z < 0) or without a finite
  /// result are skipped; the others get their position and the initialised
  /// flag. Returns the number triangulated.
  int reconstruct(const SE3& pose, const std::vector<Mappoint*>& points) const;

  /// Conditioning of the plane-and-motion estimate, 0 to 100: the normal
  /// matrix of the first eight Jacobian columns of the initialised points,
  /// its pivoting LDLT diagonal D, ratio D[0] / D[7] (DEGENERATE_RATIO when
  /// D[7] <= SMALLEST_PIVOT), then flyablePercentageOfRatio.
  static float calculateFlyablePercentage(const std::vector<Mappoint*>& points);
  /// (2.5 - min(2.5, max(0, log10(ratio / 1e4)))) / 2.5 * 100: 100 up to a
  /// ratio of 1e4, 0 from 10^6.5.
  static float flyablePercentageOfRatio(double ratio);
  float getFlyablePercentage() const { return flyable_.load(std::memory_order_acquire); }

  /// True when the map has no keyframe; false when a map keyframe or a
  /// waiting one lies closer than KEYFRAME_DISTANCE_RATIO x meanDepth to
  /// `centre` while its viewing axis has a dot product above
  /// SAME_DIRECTION_DOT with `direction`; else true.
  bool isFarAwayFromExistingKeyframes(const Eigen::Vector3f& centre, const Eigen::Vector3f& direction,
                                      float meanDepth) const;
  /// The other map keyframe whose centre is closest (the first of equal
  /// distances); null when there is none.
  Frame* findNearestKeyframe(const Frame* keyframe) const;

  /// Seeds potentials on the free grid cells of the keyframe's standard
  /// level: keypoints at a squared distance of 9 or more from every tracked
  /// inlier (its projection taken to the standard level), at the keyframe's
  /// mean depth. Returns the number added.
  int addPotentials(Frame* keyframe, const std::vector<Mappoint*>& tracked);
  /// Potentials, ordered by address; owned by the mapper.
  const std::set<Mappoint*>& getPotentials() const { return potentials_; }
  /// For each point without a triangulated position: its position (and the
  /// two offset points) from its unit-plane positions at depth 1 / seed in
  /// its source keyframe.
  void correctPotentials(const std::vector<Mappoint*>& points) const;

  /// Plane-to-map transform: rotation columns (v, u, n) with n the unit
  /// normal, u the y axis made orthogonal to n, v = u x n; translation the
  /// centroid of the working map's points with a non-negative counter.
  SE3 calculateWorldCoordinate(const Eigen::Vector3f& normal) const;
  static bool mappointMoreThan(const Mappoint* a, const Mappoint* b);

  /// Integer pixel positions visited along the epipolar segment from
  /// `nearPoint` to `farPoint` (world coordinates) seen by `view`, inside
  /// margin < x < width - margin - 1 (and likewise y), each once in a row.
  /// The part behind the view is cut off, ends that do not project to
  /// finite pixels give no positions, the segment is clipped to the image
  /// and its step count capped at width + height.
  static std::vector<Eigen::Vector2i> epipolarPositions(const Camera& view, const Eigen::Vector3f& nearPoint,
                                                        const Eigen::Vector3f& farPoint, int width, int height,
                                                        int margin);

  /// Solves the bundle over the keyframes and the initialised points: its
  /// intrinsics from the camera, then adjustBundle(bundle). False when the
  /// problem cannot be built or a solver step fails; the result is pending
  /// for synchronize when the solver accepted a step.
  bool adjustBundle(const std::vector<Keyframe*>& keyframes, const std::vector<Mappoint*>& points);
  /// Runs solver steps from an error of 1e6 while the iteration limit is
  /// positive and the error above the bundle's threshold, up to the limit;
  /// false when a step fails. Then resultPending = accepted; true.
  static bool adjustBundle(Bundle& bundle);
  /// An adjustment waits for synchronize.
  bool isResultPending() const { return resultPending_.load(std::memory_order_acquire); }
  /// Applies a pending adjustment to the working map: poses of the free
  /// keyframes (new ones join the map), outlier observations removed (their
  /// points dropped: counter EXCLUDED), adjusted positions and offset points,
  /// adjusted potentials join the map; the other potentials and their
  /// measurements are deleted and the bundle is cleared.
  void synchronize();
  /// The bundle of the last adjustment.
  const Bundle& getBundle() const { return *bundle_; }

  /// Describes the working map: for every keyframe measurement one keypoint
  /// at the standard level on the measured pixel and one at the next coarser
  /// level at half of it (skipped when the keyframe has no such level), both
  /// referring to the measured point, multi-orientation descriptors from
  /// that keyframe, then a spill-forest matcher over all of them. The map is
  /// localisable afterwards. Nothing without a working map.
  void describeKeyframes();
  /// Under the shared-map lock: the shared map becomes a copy of the working
  /// map.
  void setSharedMap();
  /// Under the shared-map lock: saves the shared map (fresh identifier) when
  /// it has keyframes and is localisable; false otherwise.
  bool writeMap(const std::string& path);

  /// One new temporary point per feature, appended to `points` in feature
  /// order, each feature linked to its point through `mappoint`; the caller
  /// owns and deletes the points. See generateMappointsFromFeatures in
  /// features/records/MappointsFromFeatures.h.
  static void generateMappointsFromFeatures(std::vector<Mappoint*>& points, Camera* camera, Frame* frame,
                                            std::vector<Feature*>& features) {
    orvexAR::generateMappointsFromFeatures(points, camera, frame, features);
  }

 private:
  /// Unit-plane positions of the pixel and its right and lower neighbours
  /// into a new point of `source` with the given depth seed.
  Mappoint* newPoint(const Camera& camera, Frame* source, float x, float y, float seed) const;
  void deletePotentials();
  /// Under mapLock_: every potential's measurement leaves the map's
  /// keyframes, then the potentials are deleted.
  void discardPotentials();
  /// The map's keyframes as keyframes.
  std::vector<Keyframe*> mapKeyframes() const;
  /// adjustBundle for the mapper thread: the bundle is filled under
  /// mapLock_ and solved without it.
  bool adjustBundleInBackground(const std::vector<Keyframe*>& keyframes, const std::vector<Mappoint*>& points);
  /// Clear, intrinsics from the camera, setData; false when it cannot.
  bool fillBundle(const std::vector<Keyframe*>& keyframes, const std::vector<Mappoint*>& points);
  /// Publishes a finished solve: resultPending_ from the bundle.
  void publishBundle();
  /// Solves the filled bundle and publishes its pending result; a failed
  /// solve empties the bundle.
  bool solveFilledBundle();
  /// ThreadControl callback: process() of the mapper passed.
  static void* threadEntry(void* mapper);

  Map* map_ = nullptr;        ///< working map; not owned
  Camera* camera_ = nullptr;  ///< not owned
  std::unique_ptr<Map> sharedMap_;  ///< guarded by sharedMapLock_
  std::unique_ptr<KeypointGridExtractor> gridExtractor_;
  std::unique_ptr<DescriptorExtractor> descriptorExtractor_;
  std::unique_ptr<Bundle> bundle_;
  Camera projectionCamera_;
  std::unique_ptr<ThreadControl> thread_;  ///< runs process in a loop
  mutable std::mutex mapLock_;        ///< guards the working map (see the threading contract)
  mutable std::mutex queueLock_;      ///< guards waitingKeyframes_
  mutable std::mutex sharedMapLock_;  ///< guards sharedMap_
  std::deque<Keyframe*> waitingKeyframes_;  ///< owned until fetched
  std::set<Mappoint*> potentials_;          ///< owned
  std::atomic<int> step_{STEP_IDLE};
  std::atomic<float> flyable_{0.0f};
  std::mt19937 random_;  ///< serendipity's keyframe pick; mapper thread
  /// Set (release) when an accepted adjustment waits; cleared by
  /// synchronize and clear.
  std::atomic<bool> resultPending_{false};
};

}  // namespace orvexAR
