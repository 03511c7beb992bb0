#pragma once
// The square-marker mode: finds, identifies and tracks markers, in normal
// tracking on 400 x 300 standard images or enhanced tracking on 640 x 480.
//
// This build holds no detector yet: nothing is published. It holds the
// calibration-board step: the board markers' trackables of a frame averaged
// into one "calibration" trackable, and the tracking area, the face of a
// small dome-shaped figure on the board that the camera looks at.
//
// Board coordinates are those of the published marker frame: x right, y
// down, z into the board; the figure's raised ring is on the camera's side
// (negative z).
//
// Threading: the tracking switches run on the tracking thread; pause and
// resume may come from the application's threads. The mode's own lock
// m_modeLock guards the state and the enhanced flag. The board operations
// and the tracking areas belong to the tracking thread (the mode's frame
// steps) and take no lock.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/IOLogic.h"
#include "runtime/Trackable.h"

namespace orvexAR {

class MarkerLogic : public IOLogic {
 public:
  MarkerLogic() = default;
  ~MarkerLogic() override = default;

  void* getMap() override { return nullptr; }
  void boot() override {}
  void unboot() override;
  /// Standard frame size 400 x 300.
  void pause() override;
  /// Standard frame size 640 x 480 in enhanced tracking, else 400 x 300.
  void resume() override;
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  bool save(const char*) override { return false; }
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  /// Normal or enhanced marker tracking; state 0.
  void enableNormalTracking() override;
  void enableEnhancedTracking() override;

  bool isEnhancedTracking();

  /// Floats of the guide data's bounding-box block.
  static constexpr int TRACKING_AREA_BLOCK_SIZE = 27;
  /// Area number of the figure's cap.
  static constexpr int CAP_AREA = 32;

  /// Replaces the board markers' trackables of `list` (pose marker-to-camera
  /// in the units of the marker scales, id the marker identifier) by one:
  /// a copy of the first with id "-1", name "calibration", size 1 x 1 and
  /// the mean board pose, the rotations averaged by running slerp. Markers
  /// outside the board and rotations that fail isRotationMatrix take no
  /// part; when none is left the list becomes empty.
  void calculatingMeanPoseUseQuaternion(std::vector<Trackable>& list);
  /// The same with the rotation rebuilt from the mean Euler angles.
  void calculatingMeanPoseUseEuler(std::vector<Trackable>& list);
  /// The unit quaternion of the pose's rotation; false when it is none.
  bool rotationMatrixToQuaternion(const Eigen::Matrix4f& pose, Eigen::Quaternionf& q);
  /// The negated angles (x, y, z) of R = Rz(z) Ry(y) Rx(x); false when the
  /// pose's 3 x 3 part is not a rotation.
  bool rotationMatrixToEulerAngles(const Eigen::Matrix4f& pose, Eigen::Vector3f& e);
  /// True when the absolute elements of R^T R - I sum to less than 1e-4.
  bool isRotationMatrix(const Eigen::Matrix3f& R);
  /// Refills the tracking areas from the viewing ray of the board pose
  /// `pose` (board-to-camera): the first sloping face it meets, else the cap.
  void calculatingTrackingArea(const Eigen::Matrix4f& pose);
  /// Ray ray[0] -> ray[1] against triangle[0..2]: -1 degenerate triangle
  /// (or fewer points given), 0 no hit (including a face more than 30
  /// degrees from facing the ray), 1 hit with the point written to `hit`,
  /// 2 the ray in the triangle's plane.
  int hitTest(Eigen::Vector3f& hit, const std::vector<Eigen::Vector3f>& ray,
              const std::vector<Eigen::Vector3f>& triangle);
  /// The tracking areas of the last calculatingTrackingArea.
  const std::set<int>& getTrackingAreas() const { return m_trackingAreas; }
  float getTrackingAreaScale() const { return m_trackingAreaScale; }
  /// The guide data's block: zero centre, the figure's scale as size, the
  /// number of tracking areas and the areas in increasing order, zeros after.
  std::array<float, TRACKING_AREA_BLOCK_SIZE> getTrackingAreaBlock() const;

 private:
  std::mutex m_modeLock;    ///< the mode's own lock: state, enhanced flag
  bool m_enhanced = false;  ///< guarded by m_modeLock
  float m_trackingAreaScale = 0.3f;  ///< size of the tracking-area figure
  std::set<int> m_trackingAreas;     ///< area found in the last frame (tracking thread)
};

}  // namespace orvexAR
