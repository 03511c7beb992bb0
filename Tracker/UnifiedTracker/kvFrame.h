#pragma once
// Frame of the scanning family: one camera image as a gray pyramid (a
// Frame), the camera model of its layer 0, a double-precision world-to-camera
// pose, the measurements (kvMea) that tie the image to map points, five key
// measurements that summarise where the frame looks, the keyframes it
// overlaps and its scene depth. kvKeyframe is a kvFrame that has entered a
// map.
//
// Pose: translation t and quaternion q (stored x, y, z, w), X_cam = R(q)
// X_world + t. A new frame holds t = 0 and the half-turn about the optical
// axis q = (0, 0, 1, 0), not the identity: every user sets the pose before
// reading it. Readers go through getPose/pos, which normalise q and report a
// broken pose (squared norm of q at most SO3d::MIN_SQUARED_NORM, or not
// finite) instead of producing NaN; callers count such a frame as lost.
//
// Ownership: the frame owns the measurements of its measurement list, with
// their descriptor buffers (see kvMea.h), unless measurementsHandedOver is
// set (generateKeyframe, clone), and always those of its comparable
// features, which no operation hands to another frame. It owns the pyramid
// only when ownsPyramid is set. Map points (kvPoint) belong to
// the map.
//
// Threading: frames are made and changed on the tracking thread; keyframes
// are also read by the mapper and relocaliser threads. The map's keyframe
// lock guards only its vector of keyframes. Each frame's measurement lock
// (measurementMutex, recursive) guards its measurement list, its key
// measurements and the point link of its measurements: every change of
// them and every read from another thread takes it. The operations below
// that touch them take it themselves, so a caller may hold it around
// several of them. The other fields (pose, depths, overlaps, caches) follow
// the locks of the map that holds the keyframe.

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/SE3d.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/core.hpp>

#include <mutex>
#include <utility>
#include <vector>

namespace orvexAR {

class Frame;
class GrayImage;
class kvKeyframe;
struct kvMea;

class kvFrame {
 public:
  /// Number of key measurements.
  static constexpr int KEY_MEASUREMENT_COUNT = 5;
  /// Minimum depth before calcSceneDepth has seen a point.
  static constexpr double NO_DEPTH = 32767.0;

  /// An empty frame: no pyramid, the half-turn pose, a zero-size camera, no
  /// measurements, five empty key slots, depths 1.
  kvFrame();
  /// Deletes every measurement of the list unless measurementsHandedOver,
  /// and every comparable feature (descriptor first). Deletes the pyramid
  /// when ownsPyramid is set.
  virtual ~kvFrame();
  kvFrame(const kvFrame&) = delete;
  kvFrame& operator=(const kvFrame&) = delete;

  /// Layer i of the pyramid (as Frame::getLayer); null without a pyramid or
  /// for an invalid index.
  GrayImage* getLayer(int i) const;
  /// Width of layer `level` over the width of layer 0 (1 for level 0, about
  /// 0.5 for level 1); 0 when either layer is missing.
  float getScale(int level) const;
  /// Layer 0, the scanning family's working resolution; null without a pyramid.
  GrayImage* getStandardLayer() const;
  /// Index of the standard layer: always 0.
  int getStandardLayerLevel() const { return 0; }
  /// The pyramid's frame id; 0 without a pyramid.
  int getFrameId() const;
  /// Whether the pyramid carries a motion sample; false without a pyramid.
  bool isSensorAvailable() const;
  /// The pyramid's 9-float motion sample; null without a pyramid.
  const float* getSensorData() const;

  bool isKeyframe() const { return keyframe_; }

  /// Whether the stored quaternion can be read (SO3d::isUsable).
  bool hasValidPose() const;
  /// The world-to-camera pose with q normalised; false (out untouched) for a
  /// broken pose.
  bool getPose(SE3d& camFromWorld) const;
  /// Stores the pose's translation and unit quaternion.
  void setPose(const SE3d& camFromWorld);
  /// Camera centre in world coordinates, -R(q)^T t with q normalised first;
  /// false (out untouched) for a broken pose.
  bool pos(Eigen::Vector3d& centre) const;
  /// The same as a value; NaN in every component for a broken pose.
  Eigen::Vector3d pos() const;

  /// The measurement lock (see the threading note above).
  std::recursive_mutex& measurementMutex() const { return measurementMutex_; }
  /// The measurement list; the caller holds measurementMutex() while it uses
  /// the reference.
  std::vector<kvMea*>& measurementsLocked() { return measurements_; }
  const std::vector<kvMea*>& measurementsLocked() const { return measurements_; }
  /// A copy of the measurement list, taken under the lock.
  std::vector<kvMea*> getMeasurements() const;
  /// Number of measurements, read under the lock.
  size_t measurementCount() const;
  /// Appends a measurement (whose frame should be this one) to the list.
  void addFeature(kvMea* m);
  /// Key measurement i (0 to 4), or null; read under the lock.
  kvMea* getKeyMeasurement(int i) const;

  /// Recomputes the key measurements (as setKeypoints); the keyframe flag
  /// is not touched.
  void setKeyframe() { setKeypoints(); }
  /// Empties every key slot whose measurement has no point, then offers
  /// every measurement of the list that has a point to checkKeypoints, in
  /// list order. Slot 0 keeps the measurement nearest the image centre (cu,
  /// cv) = (width / 2, height / 2) of layer 0 (integer halves; the camera's
  /// size without a pyramid) in the max-norm; slots 1 to 4 one per quadrant
  /// (1: x >= cu, y >= cv; 2: x >= cu, y < cv; 3: x < cu, y < cv; 4: x < cu,
  /// y >= cv), each keeping the largest signed product (x - cu)(y - cv).
  void setKeypoints();
  /// Offers one measurement to slot 0 and to its quadrant's slot; a slot is
  /// taken when empty or when the measurement is strictly better.
  void checkKeypoints(kvMea* m);
  /// When m is one of the key measurements, setKeypoints; else nothing.
  void removeKeypoint(kvMea* m);
  /// Depths of the measurements' points in this frame (z of R(q) P + t):
  /// minimum depth := the smallest of them, or NO_DEPTH when no measurement
  /// has a point; median depth := MathUtil::getMediand of them, unchanged
  /// when there are none. Points behind the camera count like any other.
  /// False (both depths unchanged) for a broken pose.
  bool calcSceneDepth();

  /// A new keyframe (owned by the caller) with a clone of the pyramid (which
  /// it owns), this frame's pose, measurement list (the same records, still
  /// naming this frame), key measurements, overlaps and depths, and a
  /// camera of the same size and intrinsics without distortion. This frame
  /// hands its measurements over: the keyframe deletes them.
  kvKeyframe* generateKeyframe();
  /// The same as generateKeyframe, as a plain kvFrame.
  kvFrame* clone();
  /// Copies the pose, the measurement list, the key measurements, the
  /// overlaps and both depths into target, re-points every listed
  /// measurement at target and gives target this camera's size and
  /// intrinsics without distortion. The pyramid, the comparable features and
  /// the ownership flags stay: the caller makes sure that only one of the
  /// two frames deletes the measurements (generateKeyframe has handed them
  /// over already). Nothing when target is null or this frame.
  void copyToWithoutImage(kvFrame* target);

  /// The gray pyramid; owned only when ownsPyramid is set.
  Frame* pyramid = nullptr;
  /// World-to-camera translation t.
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
  /// World-to-camera rotation as stored (x, y, z, w); read it through
  /// getPose or pos.
  Eigen::Quaterniond quaternion = Eigen::Quaterniond(0.0, 0.0, 0.0, 1.0);  // (w, x, y, z): half-turn about z
  /// Intrinsics of layer 0 of the pyramid; never distorted.
  DistortedCamera camera;
  /// Extra described measurements (each with a 32-byte descriptor) prepared
  /// before a save and restored by the map reader; owned like the list.
  std::vector<kvMea*> comparableFeatures;
  /// Keyframes this frame overlaps, each with the number of shared points.
  std::vector<std::pair<kvFrame*, int>> overlappedKeyframes;
  /// Smallest scene depth (calcSceneDepth).
  double minDepth = 1.0;
  /// Median scene depth (calcSceneDepth).
  double medianDepth = 1.0;
  /// Room for the pose uncertainty; nothing fills it.
  Eigen::Matrix<double, 6, 6> poseCovariance = Eigen::Matrix<double, 6, 6>::Zero();
  /// Copied into every depth seed the mapper makes in this keyframe.
  bool overlappedSearch = false;
  /// Index of the frame's pose vertex while a bundle adjustment holds it;
  /// -1 otherwise.
  int baVertex = -1;
  /// Set when another frame has taken over the measurements: the destructor
  /// leaves them alone.
  bool measurementsHandedOver = false;
  /// Whether the destructor deletes the pyramid.
  bool ownsPyramid = false;
  /// ORB image pyramid cached when the relocaliser describes this keyframe.
  cv::Mat orbImagePyramid;
  /// Its matching mask pyramid.
  cv::Mat orbMaskPyramid;
  /// Region of each ORB level inside orbImagePyramid.
  std::vector<cv::Rect> orbLevelRects;
  /// Scale factor of each ORB level.
  std::vector<float> orbLevelScales;

 protected:
  /// True for every kvKeyframe.
  bool keyframe_ = false;

 private:
  /// Pyramid clone, contents and undistorted camera into copy; this frame
  /// hands its measurements over.
  void handOverInto(kvFrame& copy);
  /// Copies pose, list, key slots, overlaps and depths into target.
  void copyContentsTo(kvFrame& target) const;
  /// Target's camera := this camera's size and intrinsics, no distortion.
  void copyCameraWithoutDistortion(kvFrame& target) const;
  /// Centre (cu, cv) of layer 0 in whole pixels.
  void keyCentre(int& cu, int& cv) const;

  mutable std::recursive_mutex measurementMutex_;  ///< guards measurements_, keyMeasurements_, their point links
  std::vector<kvMea*> measurements_;                ///< insertion order
  std::vector<kvMea*> keyMeasurements_;             ///< always KEY_MEASUREMENT_COUNT entries
};

}  // namespace orvexAR
