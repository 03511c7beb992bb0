#pragma once
// Bootstrapper: finds the first camera pose of a frame against one planar
// target map. The frame's features are matched against the map's features
// with the map's own matcher; in planar mode only the matches whose
// orientation difference agrees with the dominant one are kept; P3P RANSAC
// estimates the pose, which is accepted only with enough inliers and when
// the camera looks at the front of the target from at most 65 degrees off
// its normal. The pose is target-to-camera (X_cam = R X_target + t), target
// coordinates being the map's (z = 0 on the target plane, the front on the
// side of negative z).
//
// Ownership: the map handed to setData is borrowed; a map loaded by
// initialize is owned until the next initialize or destruction. The
// extractor and the estimator are owned. The features handed out by the
// extractions live in the extractor until its next extraction. The camera
// is borrowed.
//
// Threading: one thread (the tracking thread) uses a bootstrapper; no locks.

#include <memory>
#include <string>
#include <vector>

#include "features/records/MatchPair.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {

class Camera;
class Feature;
class Frame;
class Map;
class Mappoint;
class P3PModelEstimator;
class TargetFeatureExtractor;

class Bootstrapper {
 public:
  /// RANSAC of the pose: inlier threshold in pixels, most iterations,
  /// confidence; samples drawn in the order of the match distance.
  static constexpr float RANSAC_THRESHOLD = 5.0f;
  static constexpr int RANSAC_ITERATIONS = 30;
  static constexpr float RANSAC_CONFIDENCE = 0.97f;
  /// Largest accepted angle, in degrees, between the target's normal and
  /// the direction from the target origin to the camera.
  static constexpr float MAX_VIEWING_ANGLE = 65.0f;
  /// Orientation-difference histogram: 2 x 36 - 1 bins, and the bins kept
  /// on each side of the peak.
  static constexpr int ORIENTATION_DIFFERENCE_BINS = 71;
  static constexpr int ORIENTATION_PEAK_HALF_WIDTH = 2;
  /// Defaults of the settings.
  static constexpr int DEFAULT_MIN_INLIER_COUNT = 12;
  static constexpr int DEFAULT_MIN_KEYPOINT_COUNT = 20;
  static constexpr int DEFAULT_LEVEL = 1;
  static constexpr int DEFAULT_BORDER = 1;
  static constexpr float DEFAULT_ROI = 1.0f;

  Bootstrapper();
  virtual ~Bootstrapper();
  Bootstrapper(const Bootstrapper&) = delete;
  Bootstrapper& operator=(const Bootstrapper&) = delete;

  /// Unless `path` is "none", loads the map file as the bootstrapper's own
  /// map (false with "Map load failed!" when it cannot be read); then creates
  /// the extractor (keypoint grid of 8 x 8 cells) and the estimator; true.
  bool initialize(const std::string& path);
  /// No map to localise against (a loaded map stays owned).
  void clear() { m_data = nullptr; }

  void setData(Map* map) { m_data = map; }
  Map* getData() const { return m_data; }
  /// The camera whose intrinsics (standard-layer pixels) the pose uses.
  void setCamera(Camera* camera) { m_camera = camera; }
  /// Orientation-histogram filter on or off (off after construction).
  void setPlanarMode(bool planar) { m_planarMode = planar; }
  void setMinInlierCount(int count) { m_minInlierCount = count; }
  void setRoi(float roi) { m_roi = roi; }
  /// Pyramid level (an absolute index) and border cells of extractFeatures2.
  void setLevel(int level) { m_level = level; }
  void setBorder(int border) { m_border = border; }

  /// Up to 150 keypoints over the inner cells of the grid on the set level,
  /// one feature per keypoint with its dominant orientation; false (features
  /// emptied) below 20 keypoints or for a level the frame does not have.
  bool extractFeatures2(std::vector<Feature*>& features, Frame* frame);
  /// Up to 100 keypoints of the standard level in a free block of cells away
  /// from the points; one orientation; at least 20 keypoints.
  bool extractFeatures2(std::vector<Feature*>& features, Frame* frame, std::vector<Mappoint*>& trackedPoints);
  /// Up to 150 keypoints of the standard level inside the roi, every
  /// dominant orientation; at least minKeypointCount keypoints.
  bool extractFeatures(std::vector<Feature*>& features, Frame* frame);

  /// Localises the frame with the caller's features: true when a pose was
  /// accepted (read it with getPose). Fails at once without map, map
  /// points, a localisable map, matcher, camera (with positive focal
  /// lengths) or initialize. Matches
  /// naming no query or train feature, or a train feature without a map
  /// point, are passed over. On return every feature's map-point reference
  /// is null (the temporary points made for the pass are deleted).
  bool process(Frame* frame, std::vector<Feature*>& features);
  /// The same with the features of extractFeatures2; false when the
  /// extraction fails.
  bool process(Frame* frame);

  /// The pose of the last RANSAC run (meaningful after a success).
  SE3& getPose();
  /// Keyframe 0 of the map; null without map or keyframe.
  Frame* getBootFrame() const;
  /// Consecutive failed localisations.
  int getFailureCount() const { return m_failureCount; }
  /// The pairs that became the estimator's correspondences in the last
  /// localisation, in correspondence order, and the estimator itself
  /// (inlier flags per correspondence).
  const std::vector<MatchPair>& getCorrespondencePairs() const { return m_pairs; }
  const P3PModelEstimator* getEstimator() const { return m_estimator.get(); }

  /// Orientation filter: every pair naming a query and a train feature goes
  /// to bin 35 + train orientation - query orientation of 71; the list
  /// becomes the pairs of the fullest bin (the lowest of equally full ones)
  /// and its two neighbours on each side, circularly, bin by bin in that
  /// order, each bin in list order. Pairs whose difference falls outside
  /// the histogram are dropped.
  static void filterByOrientation(std::vector<MatchPair>& matches, const std::vector<Feature*>& query,
                                  const std::vector<Feature*>& train);
  /// Whether a target-to-camera pose shows the front of the target from at
  /// most MAX_VIEWING_ANGLE off its normal: false for a pose that is not
  /// finite, a camera centre within 1e-6 of the origin or with z > 1e-6.
  static bool isViewAccepted(const SE3& targetToCamera);

 private:
  /// Steps after the temporary points exist: match, filter, RANSAC, checks.
  bool localise(std::vector<Feature*>& features);

  Map* m_data = nullptr;                 ///< borrowed, or m_ownedMap
  std::unique_ptr<Map> m_ownedMap;       ///< the map initialize loaded
  std::unique_ptr<TargetFeatureExtractor> m_extractor;  ///< owns the handed-out features
  std::unique_ptr<P3PModelEstimator> m_estimator;       ///< holds the last pose
  Camera* m_camera = nullptr;            ///< borrowed
  std::vector<MatchPair> m_matches;      ///< work list of the last localisation
  std::vector<MatchPair> m_pairs;        ///< the estimator's correspondences, in order
  SE3 m_noPose;                          ///< returned by getPose before initialize
  int m_failureCount = 0;
  int m_minKeypointCount = DEFAULT_MIN_KEYPOINT_COUNT;
  float m_roi = DEFAULT_ROI;
  bool m_planarMode = false;
  int m_minInlierCount = DEFAULT_MIN_INLIER_COUNT;
  int m_level = DEFAULT_LEVEL;
  int m_border = DEFAULT_BORDER;
};

}  // namespace orvexAR
