#pragma once
// VSMapper: the mapping thread of the SLAM mode. It is the depth-filter core
// (VIOMapper: queue, seeds, epipolar search, filter, conversion) with what
// the SLAM mode adds:
//  - the two-view start on the tracking thread (processFirstKeyframe,
//    processSecondKeyframe, VSMapperStart.cpp): one fixed keyframe with a
//    point per grid cell at depth 1, then, once the tracked homography is
//    well conditioned (flyable percentage 99.9), a second keyframe, a
//    triangulation, one bundle adjustment and the ground plane that gives
//    the map its scale and convert pose;
//  - the synchronisation that copies the adjustment into the map
//    (synchronize, tracking thread); while its result is pending the
//    thread does nothing;
//  - the description of the keyframes (36-byte descriptors and a
//    randomised-forest matcher) and the map file.
//
// Threading. The tracking thread calls processFirstKeyframe (only while
// isBusy is false), processSecondKeyframe, addKeyframe, addFrame,
// synchronize, isBusy, getFlyablePercentage, describe, clear, start and
// stop; writeMap comes from the mode's save operation. The mapping thread
// runs process: seeding (addNewLarvas), larva passes (eatFrame) and the
// description. The core's locks carry over (queue lock: the queue; seed
// lock: the seeds and the pass cursor; the map's locks for the map).
// synchronize, the bundle build of the adjustment and writeMap with its
// description hold the map lock; a description run by the thread step
// takes it too. The step state, the describe request and the new-keyframe
// flag are atomics; the flyable percentage is one as well (written by the
// tracking thread, read by the mode).
// The start's own members (the plane engine, the frame kept for the
// synchronisation) belong to the tracking thread.

#include <Eigen/Core>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/Configuration.h"
#include "slam/VIOMapper.h"

namespace orvexAR {

class Homography;
class Plane;

class VSMapper : public VIOMapper {
 public:
  /// Step state of a description (the core's other states carry over).
  static constexpr int32_t STEP_DESCRIBING = 2;
  /// Flyable percentage from which the second keyframe is taken.
  static constexpr float FLYABLE_READY = 99.9f;

  VSMapper();
  /// Stops the thread before the members it uses go.
  ~VSMapper() override;

  // ---- life cycle and queue (tracking thread) -------------------------

  /// Starts the thread (process in a loop) when a map is set.
  void start() override;
  /// The core's reset plus flyable percentage 0 (also the map's
  /// initialising progress), describe request and new-keyframe flag false;
  /// the kept frame of the start is forgotten. The keyframe counter stays.
  void clear() override;
  /// Queues a copy of the frame as the core does, without the localising
  /// test. Always true.
  bool addFrame(Frame* frame);
  /// Removes every seed of the keyframe at once (seed and point back to
  /// the pool) and takes the keyframe out of the queue.
  void removeLarvasFromKeyframe(Keyframe* keyframe) override;
  /// One thread step; `mapper` is the VSMapper. Returns null.
  static void* process(void* mapper);

  // ---- mapping thread --------------------------------------------------

  /// The core's larva pass; it also stops on a describe request.
  void eatFrame(Frame* frame) { tryToFlyLarvas(frame); }
  /// Passes the seeds over the keyframe, then seeds its free 16 x 16 cells
  /// (nothing while a description is requested).
  void addNewLarvas(Keyframe* keyframe);
  /// One pool point per free grid cell (no edge fallback); every
  /// measurement of the keyframe masks its cell.
  int extractKeypoints(Keyframe* keyframe, std::vector<Mappoint*>& points);

  // ---- synchronisation and description ---------------------------------

  using VIOMapper::synchronize;
  /// Under the map lock, when an adjustment result is pending: free poses,
  /// outlier observations (a point left with 3 or fewer goes out of use and
  /// out of every keyframe's and the kept frame's measurements), adjusted
  /// positions and offset points (state 4 and relations on a two-keyframe
  /// map), cleanUp, Bundle::clear.
  void synchronize();
  /// Empties the queue, clears the new-keyframe flag and requests a
  /// description.
  void describe();
  bool isDescriptionDone() const { return !m_describeRequest.load(std::memory_order_acquire); }
  bool isDescribeRequested() const { return m_describeRequest.load(std::memory_order_acquire); }
  /// Describes every measurement of a live point on three levels around
  /// the map's standard layer (those the keyframe has) and installs a
  /// randomised-forest matcher (VIOMapper's working-map description; a map
  /// without keyframes is left alone). Clears the describe request. The
  /// caller holds the map lock. True.
  bool describeKeyframes();
  /// Under the map lock: false for a map without keyframes; otherwise the
  /// description, then the map file (new identifier). The writer's result.
  bool writeMap(const std::string& path);

  // ---- two-view start (tracking thread) --------------------------------

  /// Clears the map and makes the frame its first keyframe (identity pose,
  /// fixed) with one point per 16 x 16 grid keypoint at depth 1. False
  /// without a map or camera, with 10 or fewer keypoints, or when the pool
  /// has no keyframe.
  bool processFirstKeyframe(Frame* frame);
  /// One reconstruction attempt with the tracked homography (Homography
  /// model from the first keyframe to the frame). True when the frame became
  /// the second keyframe and the start is complete. The bool is not read.
  bool processSecondKeyframe(Frame* frame, Homography* homography, bool unused);
  /// Conditioning of the plane-and-motion estimate, 0 to 100, from the
  /// reconstructed points' first eight Jacobian columns.
  static float calculateFlyablePercentage(const std::vector<Mappoint*>& points);
  /// 100 up to a condition ratio of 1e4, 0 from 10^6.5.
  static float flyablePercentageOfRatio(double ratio);
  /// Ground plane by RANSAC among the map points (distance below
  /// `threshold`), its frame, the map scale and the convert pose. Nothing is
  /// set without a plane of more than 60 points.
  void setCoordinate(float threshold);
  /// The plane's frame: origin at the members' mean, z on the normal
  /// (turned towards the last keyframe's viewing side), x the projection of
  /// the camera's x axis onto the plane. Unchanged when that projection
  /// vanishes or the plane has no members.
  void setPlaneCoordinate(Plane* plane);
  /// Drops from the plane's members the points of another plane, out of use,
  /// excluded from search or beyond 100 in a coordinate.
  void filterPointsOnPlane(Plane* plane);
  /// Adds one further plane to a map without planes (threshold 0.03, more
  /// than 25 points).
  void findPlanes();

  // ---- views ------------------------------------------------------------

  float getFlyablePercentage() const { return m_flyable.load(std::memory_order_acquire); }
  /// Side-view drawing position of a world point.
  static Eigen::Vector3i convertWorldToViewCoordinate(int width, int height, const Eigen::Vector3f& p);
  /// The frame the second keyframe was copied from, until synchronize.
  Frame* getKeptFrame() const { return m_keptFrame; }
  /// The grid of the last extraction.
  const KeypointGridExtractor* getGridExtractor() const { return m_gridExtractor.get(); }
  /// The engine of the plane RANSAC (tests reseed it).
  std::mt19937& planeEngine() { return m_planeEngine; }

 protected:
  void seedKeyframe(Keyframe* keyframe) override { addNewLarvas(keyframe); }
  void passFrame(Frame* frame) override { eatFrame(frame); }
  bool isPassInterrupted() const override {
    return m_newKeyframe.load(std::memory_order_acquire) || m_describeRequest.load(std::memory_order_acquire);
  }
  bool measureInFrame(Larva* larva, const SE3& T_ref_cur, Frame* source, Frame* frame, float& depth,
                      bool& inFront) override;

 private:
  /// Best plane of `iterations` draws of three distinct candidates with
  /// more than `minMembers` points within `threshold`, refitted (at most
  /// twice); false when none qualified.
  bool fitPlane(const std::vector<Mappoint*>& candidates, float threshold, int minMembers, Plane& best);
  /// setPlaneCoordinate; false when the frame could not be placed.
  bool placePlaneFrame(Plane* plane);
  /// Sets the flyable percentage and the map's progress.
  void setFlyable(float percentage);
  /// Clears the reconstructed flag of every point.
  static void clearReconstructed(const std::vector<Mappoint*>& points);

  std::atomic<bool> m_describeRequest{false};
  std::atomic<float> m_flyable{0.0f};
  std::mt19937 m_planeEngine{Configuration::Global::RANDOM_SEED};  ///< plane RANSAC (tracking thread)
  /// The frame the second keyframe was copied from (the tracker's), kept
  /// until synchronize erases released points from it; not owned.
  Frame* m_keptFrame = nullptr;
};

}  // namespace orvexAR
