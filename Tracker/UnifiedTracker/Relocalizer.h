#pragma once
// Relocalizer: finds the camera pose of a scanning frame again against the
// keyframes of one or more scene maps, with ORB features, the bag-of-words
// keyframe database and a three-point pose (P3P RANSAC).
//
// Registration (a background worker, or a direct call): a keyframe is
// described with ORB features (500, two levels at scale 2), added to the
// database and appended to the keyframe list, whose position i is the
// database entry id i; its measurements get 32-byte descriptors computed at
// their own positions and levels (levels 0 and 1 only, finite positions
// inside layer 0; the object variant also needs a point and a 31-pixel
// border, and detects inside a central mask). Keyframes of a loaded map join
// through addMap (their database entries came with the map file).
//
// Relocalisation (the caller's thread): the query is described (300
// features) as describeQuery tells, the database names the best keyframe,
// the keyframes that see the same part of the scene are collected with their
// described measurements (or comparable features), every query feature is
// paired with its nearest collected descriptor by Hamming distance, each
// compared with the query's description in its own state (comparable
// features with comparableDescriptors, measurements with descriptors), and
// P3P RANSAC (PROSAC order) solves for the pose. The
// three-point pose of 12 inliers within 10 pixels can be plainly wrong, so it
// is then refined on its inliers (robust pose steps) and accepted only when at
// least 12 of them lie in front of the refined camera within 3 pixels at the
// level of their query feature, spread over the image. Right pairs can still
// fix a pose weakly (a few degrees off), so the collected points are then
// paired again with the query features near their projections: the refined
// pose and the three-point pose of the pairs within a wide window around it
// are each refined on the pairs near their own projections, the one with
// more of them within 3 pixels stands, under the same rule. On success
// getPose, getKeyframe and getMap tell the result.
//
// Poses are world to camera (X_cam = R X_world + t). Pixels are layer-0
// pixels.
//
// Threading:
// - m_mutex (the relocaliser lock) guards the database pointer, the keyframe
//   list, the keyframe-to-map table, the result keyframe, the masks, the
//   pose estimator and the last pose. Registration takes it around the
//   database add, the list and table and the descriptor write-back
//   (describing runs outside it);
//   both relocalisations, describeQuery, addMap, clear, createVocabulary,
//   getPose, getKeyframe, getMap and collectOverlappedKeyframes hold it
//   throughout.
//   It is taken before a map's keyframe lock, a frame's measurement lock and
//   the database's own lock, never inside them.
// - m_queueMutex guards the waiting queue only (addKeyframe,
//   fetchWaitingFrame, isWaitingFrame, clear).
// - Registration copies a keyframe's measurement positions and levels under
//   the keyframe's measurement lock, describes without any lock and writes
//   the descriptors back under it, to the measurements still listed at the
//   same position and level.
// - start, stop and the destructor belong to one owning thread (the worker's
//   ThreadControl contract). The worker is the only consumer of the queue.
// The camera, keyframes, maps and query frames are borrowed: the caller
// keeps registered keyframes alive until clear, createVocabulary or the
// destructor.

#include "Tracker/UnifiedTracker/SE3d.h"
#include "features/orb/ORBExtractor.h"
#include "foundation/estimation/P3PModelEstimator.h"
#include "foundation/geometry/SE3.h"
#include "runtime/thread/ThreadControl.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace reloctoolkit {
class DB;
}

namespace orvexAR {

class DistortedCamera;
class kvFrame;
class kvMap;
struct kvMea;

class Relocalizer {
 public:
  /// ORB features of a keyframe and of a query.
  static constexpr int KEYFRAME_FEATURES = 500;
  static constexpr int QUERY_FEATURES = 300;
  /// Bag-of-words candidates a query asks for (verification mode 0).
  static constexpr int QUERY_CANDIDATES = 3;
  static constexpr int QUERY_VERIFICATION_MODE = 0;
  /// Useful overlapping keyframes collected per attempt.
  static constexpr int WANTED_KEYFRAMES = 2;
  /// A keyframe without comparable features is useful with more described
  /// usable measurements than this.
  static constexpr int USEFUL_KEYFRAME_MEASUREMENTS = 50;
  /// Descriptor pairs and RANSAC inliers a success needs.
  static constexpr int MIN_PAIRS = 12;
  static constexpr int MIN_INLIERS = 12;
  /// RANSAC of the pose: inlier thresholds (pixels), iterations, confidence.
  static constexpr float PLAIN_INLIER_THRESHOLD = 10.0f;
  static constexpr float OBJECT_INLIER_THRESHOLD = 5.0f;
  static constexpr int RANSAC_ITERATIONS = 30;
  static constexpr float RANSAC_CONFIDENCE = 0.97f;
  /// Robust pose steps run on the inliers of the three-point pose.
  static constexpr int REFINE_ITERATIONS = 10;
  /// Refinements at most, each on the pairs the previous one brought within
  /// the inlier threshold.
  static constexpr int REFINE_ROUNDS = 4;
  /// Reprojection limit of the refined pose, in pixels at the level of the
  /// query feature (level 1 counts half): an inlier of a right pose lies
  /// within about a pixel there.
  static constexpr float REFINED_INLIER_THRESHOLD = 3.0f;
  /// Least extent of the kept inliers along each image axis, as a share of
  /// the image size: inliers nearly on one line or in one small patch fix
  /// no pose, however self-consistent.
  static constexpr float MIN_INLIER_SPREAD = 0.1f;
  /// Pairing guided by a pose (each collected point with the query feature
  /// of least Hamming distance near its projection): the radius of the
  /// pairs that judge a pose and of the pairs that give a second pose
  /// (pixels at the query feature's level), and the largest distance.
  static constexpr int GUIDED_RADIUS = 5;
  static constexpr int WIDE_RADIUS = 20;
  static constexpr int GUIDED_MAX_DISTANCE = 64;
  /// Highest pyramid level a measurement is described on (the describers
  /// have two levels).
  static constexpr int MAX_DESCRIBED_LEVEL = 1;
  /// Border (pixels) a measurement keeps from layer 0's edge in the object
  /// variant.
  static constexpr int OBJECT_BORDER = 31;
  /// Masks: the open band leaves 1 / divisor of the side closed at each end.
  static constexpr int MASK_COLUMN_DIVISOR = 5;
  static constexpr int KEYFRAME_MASK_ROW_DIVISOR = 5;
  static constexpr int QUERY_MASK_ROW_DIVISOR = 20;

  /// The worker (not started), both describers, the pose estimator; no
  /// database, no camera, bounding box on.
  Relocalizer();
  /// Stops the worker, then releases what it owns.
  ~Relocalizer();
  Relocalizer(const Relocalizer&) = delete;
  Relocalizer& operator=(const Relocalizer&) = delete;

  /// The camera of layer 0 used for unprojection, projection and the P3P
  /// intrinsics (borrowed). Set it before the worker starts.
  void setCamera(DistortedCamera* camera);

  /// Replaces the database by a new one with the vocabulary at path, else the
  /// built-in one (DB::loadVocabulary(path, flag)); empties the keyframe list
  /// and table, whose ids named the old database. True when a vocabulary is
  /// installed.
  bool createVocabulary(const std::string& path, bool flag);
  /// The same with the one-argument loader: without a readable file the new
  /// database has no vocabulary.
  bool createVocabulary(const std::string& path);
  /// The current database (null before createVocabulary); invalid after the
  /// next createVocabulary.
  reloctoolkit::DB* getDatabase() const;
  /// Chooses the worker's registration variant (object when on).
  void enableBoundingBox(bool enabled) { m_boundingBox.store(enabled); }
  bool isBoundingBoxEnabled() const { return m_boundingBox.load(); }

  /// Starts the worker in loop mode (a running one is stopped first).
  void start();
  /// Stops and joins the worker.
  void stop();
  bool isRunning() const { return m_worker.isRunning(); }
  /// One worker step: sleeps 1 ms on an empty queue, else registers the
  /// oldest waiting keyframe.
  void process();

  /// Queues a keyframe for the worker; returns at once.
  void addKeyframe(kvFrame* keyframe);
  /// Removes and returns the oldest waiting keyframe; null when none.
  kvFrame* fetchWaitingFrame();
  bool isWaitingFrame() const;
  /// Keyframes waiting.
  size_t waitingCount() const;

  /// Appends the map's keyframes (in order) to the list and records the map
  /// for each. The database must already hold their entries.
  void addMap(kvMap* map);
  /// Empties the list, the table, the database (vocabulary kept) and the
  /// queue.
  void clear();

  /// Registers one keyframe, plain and object variant. Without a database,
  /// or when the database refuses the entry, nothing is listed and one
  /// diagnostic line is printed.
  void addFrameByORB(kvFrame* keyframe);
  void addFrameByORBForObject(kvFrame* keyframe);

  /// A query's features as an attempt uses them. Describing blurs the
  /// pyramid: registration describes a keyframe twice on its own pyramid
  /// (its database features, then its measurements) and keeps it that way,
  /// and a save describes the comparable features on it once more, their
  /// orientation taken there. The query goes the same way: keypoints
  /// detected on layer 0 (inside the central query mask in the object
  /// variant), described once (descriptors: for the database, like a
  /// keyframe's entry, and for measurements); its pyramid then smoothed to
  /// the state registration leaves and the same keypoints described again,
  /// orientation recomputed there (comparableDescriptors, equal to a
  /// comparable feature's at the same position and level). Measurements
  /// stay paired with descriptors, one blur short of their own state: in
  /// their own state the queries of rendered routes relocalised less often
  /// and some poses came out a few degrees off. Rows follow keypoints; all
  /// empty without pixels or keypoints.
  struct QueryFeatures {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    cv::Mat comparableDescriptors;
  };
  QueryFeatures describeQuery(const kvFrame* query, bool object);

  /// One relocalisation attempt, plain (10-pixel inliers) and object
  /// (5-pixel inliers, central query mask) variant.
  bool relocalizeByORB(kvFrame* query);
  bool relocalizeByORBForObject(kvFrame* query);
  /// Whether a refined pose stands: at least MIN_INLIERS pairs kept within
  /// the refined limit, spread at least MIN_INLIER_SPREAD of the image
  /// along both axes.
  static bool acceptsRefinedPose(int kept, const Eigen::Vector2f& spread);

  /// The keyframes that overlap ref (its map's, or all listed ones when its
  /// map is none), nearest first, with their described measurements, until
  /// `wanted` useful keyframes are found. Empty outputs when ref is not
  /// listed.
  void collectOverlappedKeyframes(kvFrame* ref, std::vector<kvFrame*>& keyframes, std::vector<kvMea*>& measurements,
                                  int wanted);

  /// The last attempt's pose (the refined pose that stood), world to
  /// camera, its rotation matrix turned into a quaternion as Eigen does
  /// (meaningful after a success only).
  SE3d getPose() const;
  /// The keyframe found by the last attempt; null unless it succeeded.
  kvFrame* getKeyframe() const;
  /// The map recorded for that keyframe; null without one.
  kvMap* getMap() const;

  /// Listed keyframes, in database id order (a copy).
  std::vector<kvFrame*> getKeyframes() const;
  size_t keyframeCount() const;

  /// Hooks no mode reaches: true, nothing else.
  bool identify(kvFrame*) { return true; }
  bool localize(kvFrame*) { return true; }
  bool relocalize2(kvFrame*) { return true; }
  void drawMatches(kvFrame*, kvFrame*, const std::vector<std::pair<int, int>>&) {}
  void drawMatches(const cv::Mat&, const cv::Mat&, const std::vector<std::pair<int, int>>&) {}
  void drawMatches(kvFrame*, const cv::Mat&, const std::vector<std::pair<int, int>>&) {}
  void extractDescriptor(kvFrame*) {}

  /// The mask of a layer 0 of width x height: rows height / rowDivisor up to
  /// height - height / rowDivisor, columns width / 5 up to width - width / 5
  /// open (255), the rest 0.
  static cv::Mat buildMask(int width, int height, int rowDivisor);

 private:
  /// A measurement to describe, with what it looked like when copied.
  struct Described {
    kvMea* measurement;
    double u;
    double v;
    int32_t level;
  };
  /// What one relocalisation attempt pairs: described measurements with the
  /// point positions and descriptors read under their frames' locks.
  /// One correspondence given to the estimator: collected point and query
  /// feature.
  struct Pairing {
    size_t train;
    size_t query;
  };

  struct Collection {
    std::vector<kvFrame*> keyframes;
    std::vector<kvMea*> measurements;
    std::vector<Eigen::Vector3d> points;
    std::vector<std::vector<unsigned char>> descriptors;
    std::vector<uint8_t> comparable;  ///< 1 where the descriptor is a comparable feature's
  };

  static void* workerStep(void* self);
  void registerKeyframe(kvFrame* keyframe, bool object);
  bool relocalize(kvFrame* query, bool object);
  /// describeQuery on layer 0's copy; the caller holds m_mutex.
  QueryFeatures describeQueryLocked(const cv::Mat& image, bool object);
  /// The copies of the measurements registration describes.
  std::vector<Described> describedMeasurements(kvFrame* keyframe, bool object, int width, int height) const;
  /// Collecting as collectOverlappedKeyframes; the caller holds m_mutex.
  void collectLocked(kvFrame* ref, int wanted, Collection& out) const;
  /// Inliers of the estimator's pose whose points lie in front of the
  /// camera; `added` gives each correspondence's collection index.
  int inliersInFront(const Collection& collection, const std::vector<Pairing>& added) const;
  /// Refines `pose` on the pairs flagged in `start`, then on the pairs each
  /// refinement brings within `threshold` (up to REFINE_ROUNDS), and counts
  /// the pairs in front of it within REFINED_INLIER_THRESHOLD (0, pose
  /// untouched, when fewer than MIN_INLIERS stay selected); `spread` gets
  /// their pixel extent along u and v as shares of width and height.
  int refinePairs(const Collection& collection, const std::vector<Pairing>& pairs, const std::vector<uint8_t>& start,
                  const std::vector<cv::KeyPoint>& keypoints, int width, int height, float threshold, SE3& pose,
                  Eigen::Vector2f& spread) const;
  /// The query's row for collected descriptor c: feature q described in
  /// that descriptor's state.
  static const uint8_t* queryRow(const QueryFeatures& query, const Collection& collection, size_t c, size_t q);
  /// Each query feature with its nearest collected descriptor (the first on
  /// a tie) and their Hamming distance.
  static void nearestPairs(const Collection& collection, const QueryFeatures& query,
                           std::vector<std::pair<int, int>>& matches, std::vector<float>& distances);
  /// A query feature's position in pixels of the undistorted camera.
  Eigen::Vector2f undistortedPixel(const cv::KeyPoint& kp) const;
  /// Each collected point projected at `pose`, paired with the query
  /// feature of least Hamming distance (at most GUIDED_MAX_DISTANCE) within
  /// `radius` pixels at the feature's level; each query feature keeps its
  /// nearest point only. `hammings` (optional) gets each pair's distance.
  std::vector<Pairing> guidedPairs(const Collection& collection, const QueryFeatures& query, int width, int height,
                                   const SE3& pose,
                                   float radius, std::vector<float>* hammings = nullptr) const;
  /// Refines `pose` on its guided pairs (GUIDED_RADIUS) and counts them as
  /// refinePairs does.
  int guidedScore(const Collection& collection, const QueryFeatures& query, int width, int height, float threshold,
                  SE3& pose, Eigen::Vector2f& spread) const;
  /// Judges a refined pose against a second one, the three-point pose of
  /// its guided pairs within WIDE_RADIUS (refined as the first): each is
  /// refined on and scored by its own guided pairs, and `pose`, `spread`
  /// and the count become those of the higher score (the first on a tie).
  /// Uses the estimator.
  int confirmByGuidedPairs(const Collection& collection, const QueryFeatures& query, int width, int height,
                           float threshold, SE3& pose, Eigen::Vector2f& spread);
  /// Candidates that see ref's key points, with their centre distances,
  /// nearest first; the caller holds m_mutex.
  std::vector<std::pair<kvFrame*, double>> overlappingCandidates(kvFrame* ref) const;
  /// A mask member of the layer size, built or rebuilt as needed; the caller
  /// holds m_mutex.
  cv::Mat maskFor(cv::Mat& mask, int width, int height, int rowDivisor);
  void clearLocked();

  ThreadControl m_worker;                             ///< runs process in a loop
  const ORBExtractor m_keyframeDescriber;             ///< 500 features; used without a lock
  const ORBExtractor m_queryDescriber;                ///< 300 features; used under m_mutex

  mutable std::mutex m_mutex;                         ///< the relocaliser lock (see above)
  std::unique_ptr<reloctoolkit::DB> m_database;       ///< owned; null before createVocabulary
  P3PModelEstimator m_estimator;                      ///< the last three-point pose solved
  SE3 m_pose;                                         ///< the last attempt's pose (refined when it was)
  DistortedCamera* m_camera = nullptr;                ///< borrowed
  std::vector<kvFrame*> m_keyframes;                  ///< position i = database entry id i
  std::map<kvFrame*, kvMap*> m_keyframeMaps;          ///< map of each registered keyframe (may be null)
  kvFrame* m_resultKeyframe = nullptr;                ///< last success's keyframe
  cv::Mat m_keyframeMask;                             ///< object registration's detection mask
  cv::Mat m_queryMask;                                ///< object relocalisation's detection mask

  mutable std::mutex m_queueMutex;                    ///< guards m_waiting only
  std::list<kvFrame*> m_waiting;                      ///< keyframes waiting for registration

  std::atomic<bool> m_boundingBox{true};              ///< worker registers with the object variant
};

}  // namespace orvexAR
