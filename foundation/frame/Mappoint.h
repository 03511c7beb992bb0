#pragma once
// Mappoint: a 3-D point of the classic maps with everything the patch search,
// the pose optimisation and the mappers keep about it from frame to frame.
// Plain record, no locking: points shared between the tracking thread and the
// mapping threads are guarded by the locks of the map that holds them.
//
// Ownership: the point owns its search templates (`patch`, `smallPatch`),
// created on first use through ensurePatch/ensureSmallPatch and destroyed
// with the point. Everything it points at otherwise is borrowed.

#include <Eigen/Core>
#include <cstdint>
#include <memory>

namespace orvexAR {

class Frame;
class Patch;
class SmallPatch;

class Mappoint {
 public:
  /// World coordinates.
  Eigen::Vector3f position = Eigen::Vector3f::Zero();
  /// The point in the current camera frame; its z is the depth.
  Eigen::Vector3f cameraPosition = Eigen::Vector3f::Zero();
  /// (u, v) of the creating observation, source keyframe's standard layer.
  Eigen::Vector2f sourcePixel = Eigen::Vector2f::Zero();
  /// Projected (u, v) in the current frame's standard layer.
  Eigen::Vector2f projection = Eigen::Vector2f::Zero();
  /// (1 / layer scale)^2 of the level where it was found, quartered after a
  /// sub-pixel refinement; weights its squared error in pose optimisation.
  float searchWeight = 0.0f;
  /// Edge points: gradient direction in the source keyframe.
  Eigen::Vector2f edgeDirection = Eigen::Vector2f::Zero();
  /// Keyframe in which the point was created; not owned.
  Frame* sourceFrame = nullptr;
  /// World position one source pixel to the right at the same depth.
  Eigen::Vector3f rightPoint = Eigen::Vector3f::Zero();
  /// World position one source pixel below at the same depth.
  Eigen::Vector3f downPoint = Eigen::Vector3f::Zero();
  /// Level of the source keyframe the template is cut from.
  int32_t sourceLevel = 0;
  /// Level of the current frame in which the point is searched.
  int32_t searchLevel = 0;
  /// Affine warp from search-level offsets to source-level offsets.
  Eigen::Matrix<float, 2, 2, Eigen::RowMajor> warp = Eigen::Matrix<float, 2, 2, Eigen::RowMajor>::Zero();
  /// Search template; owned, created on first use.
  std::unique_ptr<Patch> patch;
  /// Frame-to-frame template; owned, created on first use.
  std::unique_ptr<SmallPatch> smallPatch;
  /// Image-position derivatives, one row of ten per image coordinate; the
  /// camera model's Jacobian operations define the columns.
  Eigen::Matrix<float, 2, 10, Eigen::RowMajor> jacobian = Eigen::Matrix<float, 2, 10, Eigen::RowMajor>::Zero();
  /// Where the patch search found the point in the current search level.
  Eigen::Vector2f foundPosition = Eigen::Vector2f::Zero();
  /// foundPosition - projection.
  Eigen::Vector2f residual = Eigen::Vector2f::Zero();
  /// Squared length of residual.
  float squaredError = 0.0f;
  /// sourcePixel on the source camera's unit plane.
  Eigen::Vector2f sourceUnitPlane = Eigen::Vector2f::Zero();
  /// Unit-plane position of the source pixel one to the right.
  Eigen::Vector2f rightUnitPlane = Eigen::Vector2f::Zero();
  /// Unit-plane position of the source pixel one below.
  Eigen::Vector2f downUnitPlane = Eigen::Vector2f::Zero();
  /// Depth in the source keyframe (1.0 for points made from features).
  float sourceDepth = 0.0f;
  /// frameId of the frame whose structure optimisation last moved the point.
  int32_t lastUpdateFrameId = 0;
  /// 30 for a point made from an observation, -9999 once a map discards it;
  /// negative excludes the point from search, projection and saving.
  int32_t validity = 0;
  /// +1 per failed search, +3 per frame in which it was not searchable.
  int32_t failureCount = 0;
  /// frameId of the frame in which the point was last collected for search.
  int32_t lastCollectedFrameId = 0;
  /// keyframeId of sourceFrame.
  int32_t sourceKeyframeId = 0;
  /// frameId of the frame in which the point was born.
  int32_t birthFrameId = 0;
  /// Serial number the map object pool stamps when it lends the point.
  int32_t poolSerial = 0;
  /// Squared distance between the integer and the sub-pixel search result.
  float subpixelShift2 = 0.0f;
  /// An edge point (searched along the edge normal).
  bool isEdge = false;
  /// A mapper wrote its bundle-adjusted position back.
  bool optimised = false;
  /// The point has a 3-D position (triangulated, read from a file, instant).
  bool initialised = false;
  /// Per frame: a search level and warp exist.
  bool searchable = false;
  /// Per frame: a template was made and searched.
  bool searched = false;
  /// Per frame: the search succeeded.
  bool found = false;
  /// Per frame: the position was refined to sub-pixel accuracy.
  bool refined = false;
  /// Per frame: the pose optimisation kept the point.
  bool inlier = false;
  /// Maturity: 0 none, 1 emergency, 2 candidate, 3 instant-map point,
  /// 4 established map point.
  int32_t pointLevel = 2;
  /// Id of the map plane the point was assigned to; 0 for none.
  int32_t planeId = 0;

  /// Every field 0, false or null, except pointLevel 2.
  Mappoint();
  /// sourceUnitPlane (unitX, unitY), sourcePixel (u, v), sourceDepth, validity
  /// 30, pointLevel 2; everything else 0, false or null.
  Mappoint(float unitX, float unitY, float u, float v, float depth);
  /// Destroys the templates.
  ~Mappoint();

  Mappoint(const Mappoint&) = delete;
  Mappoint& operator=(const Mappoint&) = delete;

  /// Clears the five per-frame flags (searchable, searched, found, refined,
  /// inlier); called at the start of every frame's search.
  void reset();

  /// A new point owned by the caller with the three constructor values and
  /// position, projection, sourceFrame, rightPoint, downPoint, sourceLevel,
  /// searchLevel, foundPosition, searchable, pointLevel, lastUpdateFrameId and
  /// validity copied; no templates, other flags, counters or ids.
  Mappoint* clone() const;
  /// Writes the same set of fields as clone() into an existing point; its
  /// other fields stay.
  void copyTo(Mappoint* other) const;

  /// The search template, created (zeroed) when the point has none.
  Patch* ensurePatch();
  /// The frame-to-frame template, created when the point has none.
  SmallPatch* ensureSmallPatch();
};

}  // namespace orvexAR
