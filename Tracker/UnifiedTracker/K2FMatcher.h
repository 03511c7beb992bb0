#pragma once
// K2FMatcher: refines the pose of one scanning frame against the scene map.
// One pass (process) finds the keyframes that overlap the frame, projects
// their points and the map's candidate points into a grid of 25 x 25-pixel
// cells over the standard layer, matches at most one point per cell (cells
// in random order, at most 181 matches) with the patch matcher, creating a
// measurement in the frame for each match, unlinks matches whose intensity
// offset is far from the median, refines the pose on the matches with
// robust Gauss-Newton steps (optimize) and gathers the positions of the
// map's good points for the modes to publish.
//
// Point bookkeeping: a failed match counts one failure and a failed
// projection of a candidate three; a new point (state 2) with more than 15
// failures and a candidate with more than 30 are deleted through the map. A
// new point with more than 10 successes becomes good (state 3).
//
// Poses are world-to-camera. Pixels are standard-layer (level 0) pixels.
//
// Threading: the owner (the scanning tracker) calls every operation on its
// tracking thread; the matcher has no lock of its own. It takes the map's
// candidate lock around the candidate list (collectCandidates,
// deleteCandidatePoint, the candidate count of getMapInfo) and the map's
// keyframe lock around safeDeletePoint and the keyframe count. It reads the
// keyframe vector, the keyframes' measurements and the point fields without
// a lock: the owner keeps them stable while process runs. The cell
// permutation comes from the matcher's own seeded generator.
#include "Tracker/UnifiedTracker/PatchMatcher.h"
#include "foundation/Configuration.h"
#include <Eigen/Core>
#include <cstdint>
#include <list>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace orvexAR {

class kvFrame;
class kvMap;
class kvPoint;
struct kvMea;

class K2FMatcher {
 public:
  /// A point projected into a cell, with its standard-layer pixel (refined
  /// in place by the patch matcher).
  struct Candidate {
    kvPoint* point = nullptr;
    Eigen::Vector2d px = Eigen::Vector2d::Zero();
  };
  /// Orders candidates by point state, higher first.
  struct CandidateComparator {
    bool operator()(const Candidate& a, const Candidate& b) const;
  };
  using KeyframeDistance = std::pair<kvFrame*, double>;
  using KeyframeCount = std::pair<kvFrame*, int>;

  /// Border in pixels that a projected point keeps from the layer's edge.
  static constexpr int PROJECTION_BORDER = 8;
  /// Points a keyframe must place (more than this) to count towards the
  /// keyframe limit.
  static constexpr int EFFECTIVE_KEYFRAME_POINTS = 10;
  /// Failures above which a new point is deleted, and above which a
  /// candidate is.
  static constexpr int MAX_NEW_POINT_FAILURES = 15;
  static constexpr int MAX_CANDIDATE_FAILURES = 30;
  /// Failures a candidate's failed projection counts.
  static constexpr int CANDIDATE_PROJECTION_FAILURE = 3;
  /// Successes above which a new point becomes good.
  static constexpr int GOOD_POINT_SUCCESSES = 10;
  /// Gauss-Newton iterations of the pass's pose refinement.
  static constexpr int POSE_ITERATIONS = 10;
  /// Steps whose largest element is at most this have converged.
  static constexpr double POSE_MIN_UPDATE = 1e-10;
  /// Iteration from which the fixed residual scale replaces the measured.
  static constexpr int FIXED_SCALE_ITERATION = 5;

  /// No map, all counters 0, the cell generator seeded with `seed`.
  explicit K2FMatcher(uint32_t seed = Configuration::Global::RANDOM_SEED);
  virtual ~K2FMatcher();
  K2FMatcher(const K2FMatcher&) = delete;
  K2FMatcher& operator=(const K2FMatcher&) = delete;

  /// Borrows the map; nothing else.
  void setMap(kvMap* map) { map_ = map; }
  /// Counters and map counts 0, keyframe lists empty; the gathered
  /// position lists stay until the next successful process.
  void clear();
  /// The whole pass on frame, whose pose is the prediction. True when at
  /// least 8 matches were made and at least 8 observations are left after
  /// the refinement. With fewer matches the pose is untouched and the new
  /// measurements stay in the frame; with fewer observations the frame
  /// keeps the refined pose and the pruned links. False without a map, a
  /// standard layer or a readable pose.
  bool process(kvFrame* frame);
  /// keyframes: the map's keyframe count (under its keyframe lock); points:
  /// the positions last gathered (no lock); candidates: the map's candidate
  /// count (under its candidate lock). Zeros without a map.
  void getMapInfo(int& keyframes, int& points, int& candidates);

  /// Steps of process, public for their tests.
  /// Grid of the frame's standard layer emptied, a new cell order,
  /// counters of the call 0, keyframe lists empty.
  void resetGrid(kvFrame* frame);
  /// Keyframes one of whose key measurements is visible in frame, each
  /// with the distance between the two camera centres, in map order.
  void collectOverlappedKeyframes(kvFrame* frame, std::list<KeyframeDistance>& keyframes);
  /// Projects the points of the visible keyframes, nearest first, until 10
  /// keyframes placed more than 10 points each; each point once per frame.
  /// Fills overlaps with every visited keyframe and its placed count;
  /// returns the points placed.
  int collectMappoints(kvFrame* frame, const std::list<KeyframeDistance>& keyframes,
                       std::vector<KeyframeCount>& overlaps);
  /// Projects the map's candidates (under the candidate lock); deletes
  /// those whose failures, 3 per failed projection, exceed 30. Returns the
  /// candidates kept.
  int collectCandidates(kvFrame* frame);
  /// Places point in its cell when it lies in front of the camera within
  /// its viewing distances, inside the unit image and, as a whole pixel, 8
  /// pixels inside the standard layer.
  bool projectPoint(kvFrame* frame, kvPoint* point);
  /// Tries the cell's points, good first, until one matches; the match
  /// becomes a new measurement of frame.
  bool projectCell(kvFrame* frame, std::list<Candidate>& cell);
  /// Unlinks the measurements whose absolute intensity offset exceeds
  /// |median x 1.48 x 4.6851|.
  void analyzeIntensities(kvFrame* frame);
  /// Gathers the good points of the overlapping, the other visible and the
  /// remaining keyframes into the three position lists.
  void gatherMappoints(kvFrame* frame);

  /// Refines frame's world-to-camera pose on its linked measurements:
  /// Gauss-Newton on the unit-plane errors (divided by 2^level), Tukey
  /// weights on errors over the median-based scale (from the sixth
  /// iteration over 0.85 pixels), rollback to the last accepted pose when
  /// the weighted cost rises or a step is not a number. Writes the pose
  /// covariance, unlinks measurements whose final error exceeds
  /// reprojectionThreshold / fx (at their level), and gives the measured
  /// scale and the median errors at entry and end in pixels. observations
  /// := linked count - pruned count. Without a linked measurement nothing
  /// is written. verbose prints nothing.
  static void optimize(double reprojectionThreshold, int iterations, bool verbose, kvFrame* frame, double& scale,
                       double& initialError, double& finalError, int& observations);

  /// Results of the last call.
  int trialCount = 0;
  int matchCount = 0;
  int inlierCount = 0;
  /// Map counts taken at the start of the last call.
  int mapKeyframeCount = 0;
  int mapPointCount = 0;
  int mapCandidateCount = 0;
  /// Last intensity screening: offsets of the extreme and the median
  /// measurement, and the links it removed.
  float maxIntensityOffset = 0.0f;
  float medianIntensityOffset = 0.0f;
  int intensityOutlierCount = 0;
  /// Grid of the last reset.
  int cellWidth = 0;
  int cellHeight = 0;
  int gridCols = 0;
  int gridRows = 0;
  /// One list per cell, row-major.
  std::vector<std::list<Candidate>> cells;
  /// Permutation of the cell indices.
  std::vector<int> cellOrder;
  /// Visible keyframes, nearest first.
  std::list<KeyframeDistance> visibleKeyframes;
  /// Keyframes whose points were projected, with the points each placed.
  std::vector<KeyframeCount> keyframeOverlaps;
  /// Positions of the map's good points seen by overlapping keyframes, by
  /// the other visible keyframes, and by the rest.
  std::vector<Eigen::Vector3d> overlapPoints;
  std::vector<Eigen::Vector3d> visiblePoints;
  std::vector<Eigen::Vector3d> otherPoints;

 private:
  /// New measurement of frame for the match of point at px.
  kvMea* makeMeasurement(kvFrame* frame, const Eigen::Vector2d& px) const;
  /// Appends the positions of keyframe's good points not yet gathered for
  /// frameId.
  static void gatherFrom(kvFrame* keyframe, int frameId, std::vector<Eigen::Vector3d>& out);

  kvMap* map_ = nullptr;                        ///< borrowed
  std::unique_ptr<PatchMatcher> patchMatcher_;  ///< owned
  std::mt19937 cellEngine_;                     ///< cell permutations
  std::set<kvFrame*> overlapSet_;               ///< work sets of gathering
  std::set<kvFrame*> visibleSet_;
};

}  // namespace orvexAR
