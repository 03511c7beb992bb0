#pragma once
// Localizer: finds the world-to-camera pose of one frame against a
// localizable vxMap without any prior pose. It extracts grid keypoints on
// one pyramid level, describes them with 36-byte descriptors, matches them
// against the map's described features with the map's matcher and solves
// the pose from the matches by P3P RANSAC. The instant and anchor modes
// relocalise with it, and their mapping threads test with it whether the
// map built so far can be found again from a frame.
//
// Ownership: the localiser owns its extractors and its pose estimator; the
// map and the camera are borrowed. The temporary points it makes for the
// frame's features live only inside process.
//
// Threading: one thread uses a localiser at a time (each mode and each
// mapping thread owns its own). It reads the map, its features and its
// matcher without taking the map's locks: the caller must not let the map
// change while process runs.

#include <memory>
#include <vector>

#include "foundation/geometry/SE3.h"

namespace orvexAR {

class Camera;
class DescriptorExtractor;
class Feature;
class Frame;
class Keypoint;
class KeypointExtractor;
class Mappoint;
class P3PModelEstimator;
class vxMap;

class Localizer {
 public:
  /// The owners and their settings (border cells, inlier threshold).
  enum class Role {
    InstantMode,    ///< border 0, 5 px
    AnchorMode,     ///< border 1, 5 px
    InstantMapper,  ///< border 0, 3 px
    AnchorMapper,   ///< border 1, 3 px
  };

  /// No map, camera, extractors or estimator; 12 inliers, level 1, border
  /// 1, 5 px.
  Localizer();
  virtual ~Localizer();
  Localizer(const Localizer&) = delete;
  Localizer& operator=(const Localizer&) = delete;

  /// Creates the extractors and the estimator and gives the keypoint
  /// extractor an 8 x 8 grid. The name is not used. Always true.
  bool initialize(const char* name);
  /// initialize, setCamera, Configuration::Object::object_min_ransac_inlier_count
  /// inliers, and the role's border and threshold.
  void setUp(Camera* camera, Role role);

  void setData(vxMap* map) { m_map = map; }
  /// Forgets the map.
  void clear() { m_map = nullptr; }
  /// Intrinsics of the frames' standard layer.
  void setCamera(Camera* camera) { m_camera = camera; }
  void setMinInlierCount(int count) { m_minInlierCount = count; }
  void setInlierThreshold(float pixels) { m_inlierThreshold = pixels; }
  void setLevel(int level) { m_level = level; }
  void setBorder(int cells) { m_border = cells; }
  int getMinInlierCount() const { return m_minInlierCount; }
  float getInlierThreshold() const { return m_inlierThreshold; }
  int getLevel() const { return m_level; }
  int getBorder() const { return m_border; }

  /// Localises the frame: false without a map, map points, localizable
  /// data, matcher, camera or initialize, for too few keypoints and for
  /// fewer inliers than the minimum. The pose is then in getPose().
  bool process(Frame* frame);
  /// The same search on features the caller extracted (their map-point
  /// references are cleared on return); success further needs the camera
  /// centre at z <= 1e-6 in map coordinates, within 65 degrees of the -z
  /// axis.
  bool process(Frame* frame, std::vector<Feature*>& features);
  /// The best world-to-camera pose of the last RANSAC run (also after a
  /// failed process; callers then ignore it).
  SE3& getPose();
  /// Keyframe 0 of the map; null without a map or keyframes.
  Frame* getBootFrame() const;

  /// Extraction step of process: at most 150 keypoints on `level`, skipping
  /// `border` grid cells at each side, one orientation each. False below 20
  /// keypoints. The features live in the localiser until its next
  /// extraction.
  bool extractFeatures2(std::vector<Feature*>& features, Frame* frame);
  /// Masked extraction: the grid cells of the standard layer that hold the
  /// points are masked, then at most 100 keypoints come from the free cells
  /// of the standard layer. False below 20 keypoints.
  bool extractFeatures2(std::vector<Feature*>& features, Frame* frame, std::vector<Mappoint*>& points);

 private:
  /// Steps shared by both process forms after the features exist: points
  /// from features, matching, RANSAC. Returns the inlier count (0 when the
  /// estimator had too few correspondences).
  int solve(Frame* frame, std::vector<Feature*>& features);
  /// Map, points, localizable data, matcher, camera and estimator present.
  bool ready() const;
  /// Describes the keypoints the extractor handed out; false below 20.
  bool describe(std::vector<Feature*>& features, Frame* frame, const std::vector<Keypoint*>& keypoints);

  vxMap* m_map = nullptr;  ///< not owned
  std::unique_ptr<DescriptorExtractor> m_descriptorExtractor;
  std::unique_ptr<KeypointExtractor> m_keypointExtractor;
  std::unique_ptr<P3PModelEstimator> m_poseEstimator;
  Camera* m_camera = nullptr;  ///< not owned
  int m_minInlierCount = 12;
  int m_level = 1;
  int m_border = 1;
  float m_inlierThreshold = 5.0f;
  SE3 m_noPose;  ///< getPose() before initialize
};

}  // namespace orvexAR
