#pragma once
// The square-marker mode (tracker type 4). Every frame it recognises the
// markers of the standard layer, estimates their poses and publishes one
// "marker" trackable per visible marker: name and id the decimal
// identifier, size the marker's scale (MarkerScale), the pose's second and
// third columns negated and its translation in units of the scale (the
// model square is 40 wide).
//
// Two ways of tracking:
// - normal (the default, 400 x 300 standard size): recognition and pose in
//   every frame; state 6 in a frame with markers, else 2;
// - enhanced (640 x 480): recognition counts how many frames in a row each
//   marker was seen; the first marker seen in more than 3 is drawn, trained
//   into a planar map and handed to the planar map tracker (camera pose =
//   marker pose with columns 2 and 3 negated, translation / 40), verified at
//   once and followed until lost; a verified or tracked pose counts only
//   with the square's border where it puts it (MarkerBorder.h). Only that
//   marker is published, its translation times 1.1 x scale.
// States: 0 not started (the next frame sets the intrinsics: f = width of
// the standard layer, centre in its middle), 2 recognising, 3 markers found
// (enhanced: a failed verification, for one frame), 6 tracking, 8 verifying
// the hand-over (within a frame).
//
// With jitter filtering on, each name's pose is smoothed by its own Kalman
// filter, restarted whenever the marker's pose was initialised afresh.
//
// The calibration board: with calibrationMode on, normal tracking averages
// the board markers' trackables of a frame into one "calibration"
// trackable and hands the tracking area, the face of a small dome-shaped
// figure on the board that the camera looks at, to the guide data.
// Board coordinates are those of the published marker frame: x right, y
// down, z into the board; the figure's raised ring is on the camera's side
// (negative z).
//
// Ownership: the mode owns its recogniser, poser and (enhanced tracking
// only) planar tracker; the recogniser's marker records own their maps.
//
// Threading: frames reach the mode through IOLogic::trackFrame, which holds
// the base lock m_lock around _process and _finalize. Every other call that
// changes or reads the mode's state (boot, unboot, pause, resume, the
// tracking switches, the calibration switch and the getters) takes m_lock
// too, so it never runs inside a frame, whichever thread makes it. The
// board operations and the tracking areas belong to the frame steps and
// take no lock of their own.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/IOLogic.h"
#include "runtime/Trackable.h"

namespace orvexAR {

class Marker;
class MarkerPoser;
class MarkerRecognizer;
class Tracker;

class MarkerLogic : public IOLogic {
 public:
  /// The ways of tracking (values of trackingMode).
  enum TrackingWay { NORMAL_TRACKING = 0, ENHANCED_TRACKING = 1 };
  /// Width of the marker model square in model units.
  static constexpr float MODEL_WIDTH = 40.0f;
  /// A marker seen in more consecutive recognitions than this is handed over.
  static constexpr int HAND_OVER_SEEN_COUNT = 3;
  /// Enhanced tracking publishes the tracker's translation times this x scale.
  static constexpr float ENHANCED_TRANSLATION_FACTOR = 1.1f;

  MarkerLogic();
  /// Deletes the recogniser, the poser and the tracker (under m_lock).
  ~MarkerLogic() override;

  void* getMap() override { return nullptr; }
  /// Enhanced tracking in state 0 only: clears the tracker, its mode 2.
  void boot() override;
  /// Enhanced tracking in a state above 0 only: state 0, tracker cleared.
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
  /// Switches to normal / enhanced tracking when not already in it: state
  /// 0, the tracker, recogniser and poser rebuilt (the recogniser forgets
  /// its markers). trackedMarkerId and the jitter filters stay; the seen
  /// counts keep their entries, set to 0, as the new list's positions name
  /// other markers. Nothing while already in that way.
  void enableNormalTracking() override;
  void enableEnhancedTracking() override;
  bool getSaveStatus() const { return false; }

  bool isEnhancedTracking();
  /// Identifier of the marker handed to the planar tracker; -1 before any.
  int getTrackedMarkerId();
  /// Consecutive recognitions in which the marker at each position of the
  /// recogniser's list was visible (enhanced tracking).
  std::vector<int> getSeenCounts();
  /// Number of markers the recogniser knows.
  int getMarkerCount();
  /// Calibration-board publishing in normal tracking; off at construction.
  /// No public interface reaches it: tests and benchmarks set it here.
  void setCalibrationMode(bool on);
  bool isCalibrationMode();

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

 protected:
  /// Creates the recogniser and the poser when missing, and in enhanced
  /// tracking the tracker (base camera, light mode). True.
  bool _initialize() override;
  /// The per-frame state machine, timed as TRACKING_TOTAL.
  void _process(Frame* frame) override;
  /// Publishes the frame's trackables (and the guide data).
  void _finalize() override;
  /// The hand-over's pose pass: every visible marker posed, a map trained
  /// for each. Tests override it to spoil the pass's outcome.
  virtual void poseForHandOver(std::vector<std::shared_ptr<Marker>>& markers);

 private:
  void recNLoc(Frame* frame);
  /// Hands marker `marker` to the planar tracker and verifies at once.
  void handOver(Frame* frame, Marker& marker);
  /// Verification of the hand-over: the tracker's verify, and the marker
  /// square's border where the verified pose puts it (MarkerBorder.h).
  void verifying(Frame* frame);
  void tracking(Frame* frame);
  void trackingNormal(Frame* frame);
  /// The planar tracker's frame; tracked only with the camera in front of
  /// the map plane and the square's border where the pose puts it.
  void trackingImage(Frame* frame);
  /// Whether the followed marker's border shows on the frame's standard
  /// layer under the base camera's pose.
  bool borderShows(Frame* frame) const;
  /// Under m_lock: the switch of tracking way itself.
  void switchTracking(TrackingWay way);
  /// With jitter filtering on, smooths `pose` under `marker`'s name (a new
  /// filter, or a restart when the marker's pose was just renewed, leaves
  /// it unchanged).
  void smoothPose(Marker& marker, SE3& pose);
  void finalizeEnhanced();
  void finalizeNormal();

  std::unique_ptr<Tracker> m_tracker;             ///< enhanced tracking only
  std::unique_ptr<MarkerRecognizer> m_recognizer;  ///< its list is the mode's markers
  std::unique_ptr<MarkerPoser> m_poser;
  bool m_calibrationMode = false;    ///< publish the board's mean pose
  float m_trackingAreaScale = 0.3f;  ///< size of the tracking-area figure
  std::set<int> m_trackingAreas;     ///< area found in the last frame (tracking thread)
  TrackingWay m_trackingMode = NORMAL_TRACKING;
  int m_trackedMarkerId = -1;        ///< marker handed to the planar tracker
  std::vector<int> m_seenCounts;     ///< per position of the recogniser's list
};

}  // namespace orvexAR
