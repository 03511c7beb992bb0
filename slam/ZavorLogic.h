#pragma once
// The anchor mode: tracks the surroundings in a working map and keeps the
// anchors that JSON commands (key "zavor") place in it.
//
// This build holds no tracker or mapper yet: booting starts a map that
// never grows, the compensation pre-pose is the identity and only the
// anchor commands, their placement against the working map and the anchor
// list for publication work.
//
// Threading: processAnchor, the placement steps and boot run on the
// tracking thread between frames; unboot may come from the application's
// threads. The mode's own lock m_modeLock guards the state in boot and
// unboot. The anchor lists are touched on the tracking thread only. Map
// points are read under the working map's map lock, candidates under its
// candidate lock.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "foundation/geometry/SE3.h"
#include "runtime/IOLogic.h"
#include "slam/Anchor.h"
#include "slam/vxMap.h"

namespace orvexAR {

class GrayImage;
class KeypointExtractor;

/// A rectangle of pixels from (x0, y0) up to but excluding (x1, y1).
struct CropRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
};

/// One anchor as a frame publishes it.
struct PublishedAnchor {
  std::string name;
  /// World pose as a 4 x 4 matrix with its first two axes scaled by |depth|.
  Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
};

class ZavorLogic : public IOLogic {
 public:
  ZavorLogic();
  ~ZavorLogic() override;

  void* getMap() override { return m_map.get(); }
  /// Mapping stopped and cleared, tracker and maps cleared, waiting anchors
  /// dropped; state 1.
  void boot() override;
  /// State 0, mapping stopped, tracker and maps cleared.
  void unboot() override;
  /// Keyframes of the working map.
  int getKeyframeCount() override { return 0; }
  /// Points of the working map.
  int getFeatureCount() override { return 0; }
  bool save(const char*) override { return false; }
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  /// Runs one JSON anchor command (keys without case, command values
  /// exactly). Malformed commands, missing or unusable fields and commands
  /// outside tracking (but "add_prev_anchor_normalized") change nothing.
  void processAnchor(const std::string& command) override;

  /// Waiting anchors, in insertion order.
  const std::vector<Anchor>& getReadyAnchors() const { return m_readyAnchors; }
  /// Placed anchors, in insertion order.
  const std::vector<Anchor>& getAnchors() const { return m_anchors; }

  /// Screen point (sx, sy) -> the anchor's normalised position; its local
  /// x, y follow at the current local depth. False (anchor untouched)
  /// without positive screen and camera sizes.
  bool screenToLocal(Anchor& anchor, float sx, float sy);
  /// Moves the anchor along its viewing ray to the reference-view depth of
  /// the measured map point nearest to it in the current frame; nothing
  /// changes without one or with a local or point depth below 1e-6.
  void compensateLocal(Anchor& anchor);
  /// Depth of the map point projecting nearest to normalised (x, y) in the
  /// current camera: established points, then instant-map points, then
  /// candidates; 1.0 with none within the bound.
  float findDepth(float x, float y);
  /// The same in the view `pose` (world-to-camera, pre-pose included).
  float findDepth(const SE3& pose, float x, float y);
  /// Reads 16 comma-separated numbers; a text with fewer commas repeats its
  /// rest. A number that does not fit a float is stored as NaN.
  static void parseStringPose(float* out, const std::string& text);

  /// Places every waiting anchor (after a tracked frame).
  void placeReadyAnchors();
  /// Places the waiting earlier-view anchors only (after an untracked frame).
  void placeEarlierViewAnchors();
  /// Renews the world pose of every positioned anchor and answers the list
  /// to publish (at most zavor_max_published_anchors), in list order.
  std::vector<PublishedAnchor> publishedAnchors();

  /// Whether the optical axis lies within 60 degrees of the bootstrap
  /// pose's. No step of the mode calls it.
  bool checkTrackable();
  /// Corner share of the layer below the standard layer (8 x 6 grid, border
  /// 1, at most 100): min(count / 100, 1); 0 without that layer.
  float measureTextureness(Frame* frame);
  /// A new image of the rectangle; null for an empty one or one not inside.
  static std::unique_ptr<GrayImage> cropN(const GrayImage* image, const CropRect& rect);

 protected:
  /// Camera pose (world-to-camera); identity without a camera.
  SE3 cameraPose() const;
  /// The tracker's gravity compensation pre-pose (identity in this build).
  SE3 compensationPrePose() const { return m_compensationPrePose; }
  /// The screen size and the camera frame size, from the projection and
  /// the camera device; overridable so a mode can be driven without them.
  virtual void screenAndCameraSize(float& screenWidth, float& screenHeight, float& cameraWidth,
                                   float& cameraHeight);

  std::unique_ptr<vxMap> m_map;  ///< the working map
  std::unique_ptr<KeypointExtractor> m_keypointExtractor;  ///< made on first use
  SE3 m_initialPose;             ///< bootstrap pose: identity rotation, t (0, 0, 1)
  SE3 m_compensationPrePose;     ///< stands in for the tracker's pre-pose
  std::vector<Anchor> m_readyAnchors;  ///< waiting anchors (tracking thread)
  std::vector<Anchor> m_anchors;       ///< placed anchors (tracking thread)

 private:
  /// Restart for a new map: both lists emptied, unboot, boot.
  void restart();
  /// Last placed anchor of that name; null for none.
  Anchor* findPlaced(const std::string& name);
  /// Places one earlier-view anchor (log lines, depth, positioned).
  void placeEarlierView(Anchor& anchor, const char* prefix);
  /// Local translation (-x d, -y d, -d), depth d, positioned.
  static void setAtDepth(Anchor& anchor, float d);

  std::mutex m_modeLock;  ///< the mode's own lock: guards the state
};

}  // namespace orvexAR
