#pragma once
// VIOMapper: the mapping thread of the SLAM family. It grows the working
// vxMap of its mode in the background from depth-filter seeds (Larva):
//  - the tracking thread hands it keyframes and tracked frames through a
//    small waiting-frame queue (addKeyframe, addFrame);
//  - every new keyframe gets one seed per free grid cell, each with a map
//    point reserved from MemoryPool and a Gaussian-times-Beta estimate of
//    its inverse depth;
//  - every later frame measures each seed: the seed is searched along its
//    epipolar segment by NCC of an 8 x 8 template, the match is
//    triangulated and the estimate updated (updateLarva);
//  - a seed whose deviation falls below a hundredth of its inverse-depth
//    range becomes a map point (becomePupa), is searched in the keyframes
//    that share points with its source keyframe, refined from them
//    (connect, optimizePosition) and handed to the map as a candidate. The
//    tracker decides whether the candidate joins the map.
//
// Threading. The tracking thread calls initialize, setMap, setCamera,
// start, stop, clear, addKeyframe, addFrame, removeLarvasFromKeyframe,
// isBusy, getLarvaCount and synchronize; the mode calls setLocalizableMap
// and describeKeyframes(map) while the thread is stopped; the mapping
// thread runs process and everything it calls (tryLocalizingTest too: the
// localizer is the mapping thread's once started, and the localizable map
// does not change while the thread runs). The locks and what each guards:
//  - the queue lock (m_queueLock): the waiting-frame queue, the mapper's
//    frame copies and their free list, the drift count and the kept frame
//    (tryLocalizingTest swaps a new kept frame in, synchronize takes it
//    out and owns it);
//  - the seed lock (m_larvaLock): the seed list, every seed and its reserved
//    point, and the record of removed keyframes (kept until the keyframe is
//    queued again by addKeyframe, or clear).
//    The mapping thread holds it for each unit of work (one seed of a pass,
//    or planting one keyframe's seeds); removeLarvasFromKeyframe,
//    getLarvaCount and clear take it;
//  - the map's locks (vxMap): the pass copies the keyframe list, the
//    forward-search entries and the keyframe poses under the map lock;
//    extractKeypoints reads the keyframe's measurements under it; connect
//    holds it for the friends, their poses and its patch searches;
//    candidates are added under the candidate lock.
// Lock order: seed lock, then either the queue lock or one of the map's
// locks, never two of those at once. Trackers insert and remove keyframes
// under the map lock and call removeLarvasFromKeyframe before removing one.
//
// Frames: a queued keyframe is the tracker's (it stays valid while queued;
// removeLarvasFromKeyframe takes it out of the queue). A queued plain frame
// is a copy the mapper owns (pixels, pose, id, depths, localizing-test
// flag; no measurements), taken from a free list that grows only when every
// copy is in use, so the tracker may refill its own frame at once.

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "foundation/frame/Measurement.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {

class Bundle;
class Camera;
class CriticalSection;
class DescriptorExtractor;
class Feature;
class Frame;
class GrayImage;
class Keyframe;
class KeypointGridExtractor;
class Larva;
class Localizer;
class Mappoint;
class ThreadControl;
class vxMap;

/// One older keyframe prepared for the forward search of one larva pass.
struct EpipolarData {
  Keyframe* keyframe = nullptr;
  /// Its standard layer.
  GrayImage* image = nullptr;
  /// Inverse of its pose (camera to world).
  SE3 inversePose;
};

class VIOMapper {
 public:
  /// What the thread is doing.
  enum StepState : int32_t {
    STEP_IDLE = 0,
    STEP_SEEDING = 1,
    STEP_PASSING = 3,
  };

  /// Null members, empty lists, counters 0, drift limit 1, no mask.
  VIOMapper();
  /// Stops the thread, returns every seed and its point to the pool and
  /// deletes what the mapper owns (not the map, not the mode's camera).
  virtual ~VIOMapper();
  VIOMapper(const VIOMapper&) = delete;
  VIOMapper& operator=(const VIOMapper&) = delete;

  // ---- life cycle and queue (tracking thread) -------------------------

  /// Creates the missing members; frame counter and drift count 0. False
  /// when the localizer cannot be initialised.
  bool initialize();
  void setMap(vxMap* map) { m_map = map; }
  /// The map kept for relocalisation; handed to the localizer.
  void setLocalizableMap(vxMap* map);
  /// The mode's camera (standard-layer intrinsics); handed to the localizer.
  void setCamera(Camera* camera);
  /// Starts the thread (process in a loop) when a working map is set.
  virtual void start();
  /// Ends the loop and joins the thread.
  virtual void stop();
  /// True while the thread runs (between start and stop).
  bool isRunning() const;
  /// Step state 0; empties the queue and returns every seed and its point
  /// to the pool; clears the new-keyframe flag and the bundle; frame
  /// counter and drift count 0. Called after stop.
  virtual void clear();
  /// Drops every waiting frame, queues the keyframe and raises the
  /// new-keyframe flag. Returns true.
  bool addKeyframe(Keyframe* keyframe);
  /// Counts the frame (every third is marked for the localizing test),
  /// queues a copy of it; with two or more waiting, the oldest plain frame
  /// is dropped first. Returns true.
  bool addFrame(Frame* frame);
  /// Takes the oldest waiting frame out of the queue; null when none waits.
  Frame* fetchWaitingFrame();
  /// True when a frame waits.
  bool isWaitingFrame();
  /// Relocalisation test of a marked frame, run by the thread step after the
  /// seed pass: localises the frame against the localizable map; a camera
  /// more than 0.1 from the tracked one counts as drift, anything closer
  /// resets the count. Once the count reaches the drift limit a clone of the
  /// frame at the relocalised pose becomes the kept frame (an older one is
  /// deleted). A failed localisation changes nothing.
  virtual void tryLocalizingTest(Frame* frame);
  /// The drift rule of the test: the cameras' translations more than 0.1
  /// apart.
  static bool isDrift(const SE3& relocalized, const SE3& tracked);
  /// The same rule with another distance.
  static bool isDrift(const SE3& relocalized, const SE3& tracked, float distance);
  /// Drift check on the tracker's current frame (tracking thread). False
  /// below the drift limit or without a kept frame. Otherwise the kept
  /// frame is taken out and verified against the localizable map by a
  /// temporary tracker (35 inliers, the kept frame as previous frame): true
  /// once with the frame at the verified pose and the drift count 0; false
  /// with the count kept. The kept frame is deleted in both cases.
  virtual bool synchronize(Frame* frame);
  /// Makes `map` localizable (mode thread, mapper stopped): describes the
  /// measurements of its live points in every non-emergency keyframe on
  /// every level from 0 to one above the standard layer (levels the
  /// keyframe has), and installs a randomised-forest matcher. False when
  /// the map has no keyframe or the matcher rejects the features (fewer
  /// than 20): the map then keeps its features and stays not localizable.
  bool describeKeyframes(vxMap* map);
  /// The same on the working map with the three levels around the standard
  /// layer; the matcher is installed whether or not it accepts the
  /// features. False only without a working map or keyframe. The caller
  /// keeps the map from changing meanwhile.
  bool describeKeyframes();
  /// True while a step seeds or passes.
  bool isBusy() const { return m_stepState.load(std::memory_order_acquire) != STEP_IDLE; }
  /// Seeds in the seed list.
  int getLarvaCount();
  /// Marks every seed of the keyframe dead, takes the keyframe out of the
  /// queue and makes sure no step reads it after the call returns.
  virtual void removeLarvasFromKeyframe(Keyframe* keyframe);
  /// One thread step; `mapper` is the VIOMapper. Returns null.
  static void* process(void* mapper);

  // ---- seeds (mapping thread) ------------------------------------------

  /// Plants seeds on the keyframe's free grid cells.
  void addNewLarvas(Keyframe* keyframe);
  /// One new pool point per free grid cell of the keyframe, appended to
  /// points; returns the number made.
  int extractKeypoints(Keyframe* keyframe, std::vector<Mappoint*>& points);
  /// Measures every seed in the frame and converts the converged ones.
  void tryToFlyLarvas(Frame* frame);
  /// Searches the seed's point along its epipolar segment between the near
  /// and far depths. `camera` holds the intrinsics and the relative pose
  /// (reference to current); the point's position and projection are set
  /// by the caller. Writes the triangulated depth and the segment's ends.
  bool epipolarSearchMappoint(GrayImage* reference, GrayImage* current, Camera* camera, Larva* larva,
                              float unused, float nearDepth, float farDepth, float& depth,
                              Eigen::Vector3f& nearPixel, Eigen::Vector3f& farPixel);
  /// The same between a source keyframe's and a frame's standard layers,
  /// recording the levels instead of the visibility flags.
  bool epipolarSearchMappoint(Keyframe* source, Frame* frame, Camera* camera, Larva* larva,
                              float unused, float nearDepth, float farDepth, float& depth,
                              Eigen::Vector3f& nearPixel, Eigen::Vector3f& farPixel);
  /// Candidate pixels of a segment, in search order: around its midpoint
  /// below 2 pixels, else every 0.7-pixel step from near to far (an edge
  /// point takes the rounded positions alone, others each not yet taken
  /// pixel of the five-pixel cross around them). Only pixels whose 8 x 8
  /// block lies inside a width x height image count. False when the walk
  /// needs more than 100 steps or an end is not finite.
  bool epipolarCandidates(const Eigen::Vector3f& nearPixel, const Eigen::Vector3f& farPixel, bool edge, int width,
                          int height, std::vector<Eigen::Vector2i>& out);
  /// Depth-filter update with the measured inverse depth x and variance
  /// tau2. A non-finite result leaves the seed unchanged.
  static void updateLarva(float x, float tau2, Larva* larva);
  /// Turns the seed into a map point (state 2, world position and offset
  /// points) and returns the seed to the pool; returns the point.
  Mappoint* becomePupa(Larva* larva);
  /// Searches the new point in the friends of its source keyframe and
  /// refines it from what it finds. False without a source keyframe or
  /// friends.
  bool connect(Mappoint* point);
  /// Gauss-Newton on the point's world position over the observations (at
  /// most 5 steps); returns the last accepted squared error.
  float optimizePosition(Mappoint* point, std::map<Keyframe*, Measurement>& observations);

  // ---- operations of the bundle-adjusting mappers ----------------------

  /// One default point per grid keypoint (16 x 16 cells) of the frame,
  /// world position (x', y', 1) of its unprojection.
  std::vector<Mappoint> extraction(Frame* frame);
  /// Linear triangulation of the refined points between their source
  /// keyframes and `pose`; returns the number reconstructed.
  int reconstruct(const SE3& pose, std::vector<Mappoint*>& points);
  /// A pose whose rotation rows are r1 x r2, r1, r2 for r2 = n / |n|, and
  /// whose translation is the mean of the searchable map points.
  SE3 calculateWorldCoordinate(const Eigen::Vector3f& n);
  /// Heap points (owned by the caller) for the features, set as their map
  /// points.
  static void generateMappointsFromFeatures(std::vector<Mappoint*>& points, Camera* camera, Frame* frame,
                                            std::vector<Feature*>& features);
  /// Runs the bundle solver on the bundle; sets its result-pending flag.
  bool adjustBundle(Bundle* bundle);
  /// Builds the bundle from keyframes and points under the map lock and
  /// adjusts it.
  bool adjustBundle(const std::vector<Keyframe*>& keyframes, const std::vector<Mappoint*>& points);
  /// Side-view drawing position of a world point.
  static Eigen::Vector3i convertWorldToViewCoordinate(int width, int height, const Eigen::Vector3f& p);
  /// The side views' mapping: (x / 8 x width + width / 2, z / zDivisor x
  /// height + yOffset, 1), clamped to int (0 for a non-finite value).
  static Eigen::Vector3i sideViewCoordinate(int width, int height, const Eigen::Vector3f& p, float zDivisor,
                                            int yOffset);
  void displaySideView() {}
  void beMappointAccurate(Frame*, std::vector<Mappoint*>&) {}

  // ---- read-only views (tests, callers) --------------------------------

  int getKeyframeCounter() const { return m_keyframeCounter; }
  int getFrameCounter() const { return m_frameCounter; }
  /// Drift count and kept frame (queue lock); tests.
  int getDriftCount();
  bool hasKeptFrame();
  Localizer* getLocalizer() const { return m_localizer.get(); }
  Bundle* getBundle() const { return m_bundle.get(); }
  /// Frames waiting, oldest first (a snapshot taken under the queue lock).
  std::vector<Frame*> getWaitingFrames();
  /// The seeds, oldest first. Mapping thread or a stopped mapper only.
  const std::list<Larva*>& getLarvas() const { return m_larvas; }
  /// Frame copies the mapper owns.
  int getOwnedFrameCount();

 protected:
  /// The queue part of a thread step: sleeps 1 ms when nothing waits, else
  /// takes the oldest frame and seeds it (a keyframe) or passes it.
  void stepQueue();
  /// The step's work on a fetched keyframe and on a fetched plain frame.
  virtual void seedKeyframe(Keyframe* keyframe) { addNewLarvas(keyframe); }
  virtual void passFrame(Frame* frame);
  /// True when the running pass must stop before its next seed: a new
  /// keyframe waits. Read between seeds on the mapping thread.
  virtual bool isPassInterrupted() const { return m_newKeyframe.load(std::memory_order_acquire); }
  /// True when seeding must end before its next seed. Read between seeds
  /// on the mapping thread; the core never stops.
  virtual bool isSeedingStopped() const { return false; }
  /// True when the seeds of an emergency keyframe leave the seed list at
  /// once: each is handed to adoptEmergencySeed right after its
  /// initialisation (seed lock held) instead of joining the list.
  virtual bool adoptsEmergencySeeds() const { return false; }
  virtual void adoptEmergencySeed(Larva* larva) { (void)larva; }
  /// The verification of the drift check: the tracked frame against the
  /// localizable map from the kept frame's relocalised pose (a temporary
  /// tracker). True with the frame at the verified pose.
  virtual bool verifyDrift(Frame* kept, Frame* frame);
  /// Measures the seed in the passed frame (relative pose T_ref_cur, current
  /// to reference). The core searches between the two standard layers.
  virtual bool measureInFrame(Larva* larva, const SE3& T_ref_cur, Frame* source, Frame* frame, float& depth,
                              bool& inFront);
  /// One new pool point per free grid cell of the keyframe. Every
  /// measurement masks its cell when `maskEveryState` is set, else only
  /// those of map points (states 2 to 4); `edgeFallback` lets an empty cell
  /// take its strongest gradient as an edge point.
  int extractKeypointsWith(Keyframe* keyframe, std::vector<Mappoint*>& points, bool maskEveryState,
                           bool edgeFallback);
  /// Seeds one point each on the keyframe's free cells of cellWidth x
  /// cellHeight pixels (seed lock taken here); `emergency` is the seeds'
  /// emergency flag.
  void plantLarvas(Keyframe* keyframe, int cellWidth, int cellHeight, bool maskEveryState, bool edgeFallback,
                   bool emergency);
  /// The grid of cellWidth x cellHeight pixels over the keyframe's standard
  /// layer and one new pool point per free cell (extractKeypointsWith),
  /// appended to points; the keyframe counter grows when any was made.
  /// Seed lock held. Answers the number made.
  int extractGridPoints(Keyframe* keyframe, int cellWidth, int cellHeight, bool maskEveryState,
                        bool edgeFallback, std::vector<Mappoint*>& points);
  /// A fresh seed on the keyframe's point: birth number the keyframe
  /// counter, a = b = 10, mu the inverse of the keyframe's mean depth, z
  /// range 1 / (0.5 x its minimum depth), sigma2 = z range^2 / 36; the point
  /// takes the keyframe as its source. The searched flag is left alone.
  void initLarva(Larva* larva, Keyframe* keyframe, Mappoint* point, bool emergency);
  /// Gives each free bundle camera's pose to its keyframe; with
  /// `addMissing` a keyframe not yet in the map joins it. Map lock held.
  void writeBackBundlePoses(bool addMissing);
  /// An adjusted point: its position, the offset points at its depth in
  /// the source keyframe (kept without one) and the adjusted flag.
  static void writeBackBundlePoint(Mappoint* p, const Eigen::Vector3f& position);
  /// Removes every seed of the keyframe at once (seed and point back to the
  /// pool, the running pass's cursor stepped over them), records the
  /// keyframe as removed for the current step and takes it out of the queue.
  void removeLarvasAtOnce(Keyframe* keyframe);
  /// Queues a copy of the frame (the oldest plain frame dropped when two
  /// wait); the copy carries `localizingTest` as its mark.
  void queueFrameCopy(Frame* frame, bool localizingTest = false);
  /// Describes the measurements of the map's live points in its
  /// non-emergency keyframes (ascending keyframe address) on the levels
  /// 0 .. S + 1 (`everyLevel`) or S - 1 .. S + 1, S the first keyframe's
  /// standard layer, that each keyframe has, into the map's features, and
  /// trains a
  /// randomised-forest matcher on them. `installRejected` installs the
  /// matcher and marks the map localizable even when the matcher rejects
  /// the features. False without keyframes or when rejected and not
  /// installed.
  bool describeMap(vxMap* map, bool everyLevel, bool installRejected);

  /// Seed unit of a pass: age, validity, forward search, measurement and
  /// conversion of one seed. Runs under the seed lock. True when the seed
  /// leaves the list: it converged (its point is a candidate and the seed is
  /// back in the pool), or a mapper that releases seeds as it meets them
  /// gave it back.
  virtual bool flyLarva(Larva* larva, Frame* frame, const std::vector<EpipolarData>& entries);
  /// Measures the seed once with the relative pose T_ref_cur (current to
  /// reference); true with the depth when found.
  bool measureLarva(Larva* larva, const SE3& T_ref_cur, GrayImage* reference, GrayImage* current,
                    float& depth, bool& inFront);
  /// Same, with the keyframe search between `source` and `frame`.
  bool measureLarva(Larva* larva, const SE3& T_ref_cur, Keyframe* source, Frame* frame, float& depth, bool& inFront);
  /// Projects the seed's point at its depth estimate into the search camera;
  /// false (inFront reports why) when it is behind or outside. Writes the
  /// segment's depths.
  bool prepareMeasurement(Larva* larva, const SE3& T_ref_cur, bool& inFront, float& nearDepth, float& farDepth);
  /// tau2 and updateLarva for a found depth; true once converged.
  bool applyMeasurement(Larva* larva, const SE3& T_ref_cur, float depth);
  /// The pose of a keyframe as the current pass sees it.
  SE3 keyframePose(Frame* keyframe);
  /// The shared part of both epipolar searches after the template is made.
  bool searchSegment(GrayImage* current, Camera* camera, Larva* larva, float nearDepth, float farDepth,
                     float& depth, Eigen::Vector3f& nearPixel, Eigen::Vector3f& farPixel, Frame* searchFrame);
  /// Returns dead seeds and their points to the pool. Seed lock held.
  void removeDeadLarvas();
  /// Returns one seed and its reserved point to the pool.
  void releaseLarva(Larva* larva);
  /// True when the seed must die (not alive, no source keyframe, state 0).
  static bool isInvalid(const Larva* larva);
  /// True when the keyframe was removed and not queued again since. Seed
  /// lock held.
  bool isRemoved(const Frame* frame) const { return m_removed.count(frame) != 0; }
  /// A free frame copy (queue lock held); grows the list when none is free.
  Frame* takeFreeFrameLocked();
  /// Returns a plain frame copy to the free list (queue lock held);
  /// keyframes are left alone.
  void recycleLocked(Frame* frame);

  vxMap* m_map = nullptr;             ///< working map; not owned
  vxMap* m_localizableMap = nullptr;  ///< relocalisation map; not owned
  std::unique_ptr<ThreadControl> m_threadControl;
  std::unique_ptr<KeypointGridExtractor> m_gridExtractor;  ///< mapping thread
  std::unique_ptr<DescriptorExtractor> m_descriptorExtractor;
  std::unique_ptr<Localizer> m_localizer;
  std::unique_ptr<CriticalSection> m_queueLock;  ///< queue and frame copies
  std::unique_ptr<CriticalSection> m_spareLock;  ///< never taken
  std::unique_ptr<CriticalSection> m_larvaLock;  ///< seeds, their points, m_removed
  std::unique_ptr<Camera> m_projectionCamera;    ///< mapping thread
  Camera* m_camera = nullptr;                    ///< mode's camera; not owned
  std::unique_ptr<Bundle> m_bundle;              ///< mapping thread
  std::list<Frame*> m_waitingFrames;  ///< oldest first (queue lock)
  std::list<Larva*> m_larvas;         ///< live seeds, oldest first (seed lock)
  std::atomic<int32_t> m_stepState{STEP_IDLE};
  std::atomic<bool> m_newKeyframe{false};
  int32_t m_keyframeCounter = 0;  ///< seeds' birth number (seed lock)
  int32_t m_frameCounter = 0;     ///< addFrame calls (tracking thread)
  int32_t m_driftCount = 0;  ///< queue lock
  int32_t m_driftLimit = 1;
  float m_driftDistance = 0.1f;  ///< distance of a drifting test (tryLocalizingTest)
  std::unique_ptr<Frame> m_keptFrame;  ///< queue lock; swapped in and out whole
  std::mt19937 m_driftRandom;          ///< point order of the drift check (tracking thread)
  std::vector<uint8_t> m_searchMask;  ///< one byte per searched pixel (mapping thread)
  int32_t m_maskSize = -1;            ///< -1 until first use
  std::vector<std::unique_ptr<Frame>> m_ownedFrames;  ///< every frame copy (queue lock)
  std::vector<Frame*> m_freeFrames;                   ///< copies not in use (queue lock)
  std::set<const Frame*> m_removed;  ///< removed keyframes not queued again (seed lock)
  std::map<const Frame*, SE3> m_passPoses;  ///< keyframe poses of the pass (mapping thread)
  /// The seed the running pass measures next (seed lock); valid while
  /// m_passActive, so a removal at once can step over it.
  std::list<Larva*>::iterator m_passCursor;
  bool m_passActive = false;  ///< a pass walks the seed list (seed lock)
  /// The entry the running step took out of the queue (queue lock). It is
  /// set in the same seed-lock hold as the fetch, so a reader holding both
  /// locks finds a fetched entry either queued or here.
  Frame* m_stepFrame = nullptr;
};

}  // namespace orvexAR
