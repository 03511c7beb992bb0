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
// failed frame leaves mode 4, and the tracker waits for setMode(2).
//
// With a keyframe mapper attached (setMapper) the tracker also builds the
// map: mode 1 tracks the plane of a single-frame map with a homography and
// asks the mapper for the two-view map after each tracked frame, switching
// to 2 once it is built; in mode 2 it hands the mapper a keyframe whenever
// the view has moved far enough from the existing ones. That path searches
// with the tracker's own patch search (searchMappoints below), which accepts
// weaker matches (score 0.3) than the shared PatchTracker.
//
// Ownership: the camera, map, mapper and frames are the caller's; the
// tracker owns its working camera, rotation aligner and plane homography.
// The keyframes it hands to the mapper become the mapper's.
//
// Threading: the tracking thread calls everything, except getDrawableFrame,
// which another thread may call. `drawableLock_` guards `drawableFrame_`
// (the pointer only, not the frame it points to). With a mapper whose
// thread runs, the caller holds the mapper's working-map lock around
// process. The static patch-search operations touch only the points and
// images given (the mapper thread calls them on its own points).

#include <memory>
#include <mutex>
#include <utility>
#include <random>
#include <vector>

#include "features/detect/CornerRecords.h"
#include "foundation/camera/Camera.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {

class Frame;
class GrayImage;
class Homography;
class Map;
class Mapper;
class Mappoint;
class Patch;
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
  /// Reconstruction: most points searched, and the fewest found points and
  /// inliers that track the plane.
  static constexpr int RECONSTRUCTION_POINT_COUNT = 50;
  static constexpr int DEFAULT_MIN_RECONSTRUCTION_COUNT = 10;
  /// Search radius of the tracking step while a mapper is attached.
  static constexpr int MAPPING_SEARCH_RADIUS = 5;
  /// Keyframe insertion: quality above this, more than this many frames
  /// since the last keyframe.
  static constexpr float KEYFRAME_MIN_QUALITY = 0.3f;
  static constexpr int KEYFRAME_MIN_FRAME_GAP = 20;

  /// The tracker's own patch search: a window scoring above
  /// PatchTracker::ACCEPT_SCORE is taken at once, a best of at least
  /// OWN_FOUND_SCORE is found (a window must beat OWN_START_SCORE to move the
  /// found position); the sub-pixel loop stops below a squared step of
  /// PatchTracker::CONVERGED_STEP and counts as converged when its last step
  /// is below PatchTracker::FINAL_STEP.
  static constexpr float OWN_FOUND_SCORE = 0.3f;
  static constexpr float OWN_START_SCORE = 0.29999f;

  Tracker();
  virtual ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  void setMap(Map* map) { map_ = map; }
  /// The keyframe mapper of the reconstruction path (not owned); null
  /// detaches it.
  void setMapper(Mapper* mapper) { mapper_ = mapper; }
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
  /// The plane homography's normalised vertices (reconstruction display).
  void getReconstructingVertices(float out[4][2]) const;
  const Homography& getHomography() const { return *homography_; }
  /// Tracking quality of the last tracked frame (with a mapper).
  float getQuality() const { return quality_; }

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
  /// Mode, counters 0, homography identity, the verified mark off; the
  /// previous frame stays.
  void clear();

  /// Depth statistics of the points under `pose`: the mean over the points
  /// flagged inlier, the deviation from it summed over all points and
  /// divided by the inlier count (square root taken). Both 0 without an
  /// inlier.
  static void calculateDepthStatistics(const SE3& pose, const std::vector<Mappoint*>& points, float& mean,
                                       float& deviation);

  // The tracker's own patch search (reconstruction and keyframe mapper).
  /// Templates as PatchTracker builds them (warped, or the nearest pixels).
  static bool makeTemplatePatch(float scale, const GrayImage* source, Mappoint* p);
  static bool makeTemplatePatchWithoutWarping(float scale, const GrayImage* source, Mappoint* p);
  static float NCC(const uint8_t* templ, int sum, int sumSq, const uint8_t* image, int stride, int x, int y);
  /// Refinement set-up; false when |det| of the normal matrix is at most
  /// 1e-5.
  static bool makeSubPixelTemplatePatch(Patch* patch);
  /// One step; false within half the patch width plus one of the border.
  static bool updateSubPixel(float& step, const GrayImage* level, Patch* patch);
  /// Up to `iterations` steps (none: true); see OWN_FOUND_SCORE.
  static bool findSubPixelPatch(const GrayImage* level, Patch* patch, int iterations);
  /// Integer search around p->projection over `order`, own thresholds.
  static bool findPatch(const GrayImage* level, Mappoint* p, const std::vector<xy>& order);
  /// Integer search over the windows centred on the given pixels of the
  /// level (the candidate form: no prediction needed).
  static bool findPatchAt(const GrayImage* level, Mappoint* p, const std::vector<xy>& positions);
  /// Searches every searchable point of the list on its search level with
  /// a warped template of its source level (offsets of radius >> (search
  /// level - standard level)); found points weigh (1 / scale)^2, refined
  /// ones a quarter of it. Returns the refined count when iterations are
  /// asked, else the found count. `flag` has no effect.
  static int searchMappoints(Frame* frame, std::vector<Mappoint*>& points, int radius, int iterations, bool flag);

 private:
  void predictPose(Frame* frame);
  bool procTracking(Frame* frame);
  bool procReconstructing(Frame* frame);
  /// Homography tracking of the single-frame map's plane.
  bool trackPlane(Frame* frame);
  /// Over the points listed in the last search: the fraction refined, and
  /// how many were listed; (0, 0) for none.
  std::pair<float, int> evaluateTrackingQuality() const;
  bool isFarAwayFromExistingKeyframes() const;
  /// A keyframe of the frame's base layer, the camera pose and the frame
  /// id, handed to the mapper.
  bool addKeyframe(Frame* frame);
  bool trackMap(Frame* frame);
  bool trackMap2(Frame* frame);
  /// Measurement of p in the frame at its found position (standard level).
  void addMeasurement(Frame* frame, Mappoint* p) const;

  mutable std::mutex drawableLock_;  ///< guards drawableFrame_
  Frame* drawableFrame_ = nullptr;   ///< last processed frame; not owned
  Camera* camera_ = nullptr;         ///< the caller's camera; not owned
  Map* map_ = nullptr;               ///< not owned
  Mapper* mapper_ = nullptr;         ///< optional keyframe mapper; not owned
  std::unique_ptr<Homography> homography_;  ///< plane homography of mode 1
  Frame* prevFrame_ = nullptr;       ///< not owned
  Camera workingCamera_;             ///< pose under refinement
  std::unique_ptr<RotationESMTracker> rotationTracker_;
  TrackerMode mode_ = TRACKER_MODE_NONE;
  int frameCount_ = 0;
  int lastKeyframeFrame_ = -100;     ///< frameCount_ at the last keyframe
  int minReconstructionCount_ = DEFAULT_MIN_RECONSTRUCTION_COUNT;
  float quality_ = 0.0f;             ///< last evaluateTrackingQuality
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
