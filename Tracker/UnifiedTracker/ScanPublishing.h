#pragma once
// Publishing shared by the scanning modes: the guide points of a frame
// (bootstrap corners while a map starts, the visible map points while it is
// tracked), the points kept for screen-to-world queries with their pixels,
// and the pose of the published trackable.
//
// Published points: entry i of the TrackedObject's feature list carries a
// position, the index i and a state. While a map bootstraps the positions
// are the unit-plane positions the initialiser records for its corners;
// while it is tracked entry 0 is (0, 0, 0) with state 3 and the others are
// world positions of map points in front of the camera and inside its image,
// at most TrackedObject::MAX_FEATURES in all.
//
// Threading: the publishing functions run on the tracking thread with the
// TrackedObject's lock held by the caller. ProjectedPoints guards its list
// with its own lock, taken after the TrackedObject's.

#include "Tracker/UnifiedTracker/SE3d.h"
#include "foundation/geometry/SE3.h"

#include <Eigen/Core>

#include <mutex>
#include <vector>

namespace orvexAR {

class DistortedCamera;
class TrackedObject;
class kvFrame;
class kvMap;

/// A candidate of the nearest-point query: pixel distance and world position.
struct DistNVertex {
  float distance = 0.0f;
  Eigen::Vector3f world = Eigen::Vector3f::Zero();
};

/// Orders candidates by distance, nearest first.
struct DistNVertexComparator {
  bool operator()(const DistNVertex& a, const DistNVertex& b) const { return a.distance < b.distance; }
};

/// A published map point with its pixel in the standard layer of the frame
/// it was published with.
struct ProjectedPoint {
  Eigen::Vector2f pixel = Eigen::Vector2f::Zero();
  Eigen::Vector3f world = Eigen::Vector3f::Zero();
};

/// The points published with the last tracked frame, for screen-to-world
/// queries from any thread. mutex_ guards points_.
class ProjectedPoints {
 public:
  /// Pixels strictly closer than this to a query point make it a candidate.
  static constexpr float SEARCH_RADIUS = 30.0f;

  /// The lock, taken by the publisher around clearLocked and appendLocked.
  std::mutex& mutex() { return mutex_; }
  void clearLocked() { points_.clear(); }
  void appendLocked(const ProjectedPoint& point) { points_.push_back(point); }
  /// A copy of the list, under the lock.
  std::vector<ProjectedPoint> points() const;
  /// Under the lock: the world position of the point whose pixel lies
  /// nearest (u, v), strictly within SEARCH_RADIUS; false when none does.
  bool nearest(float u, float v, Eigen::Vector3f& world) const;

 private:
  mutable std::mutex mutex_;             ///< guards points_
  std::vector<ProjectedPoint> points_;
};

/// The image pixel under screen point (x, y): scaled when the screen is
/// landscape (W > H), else the image stands a quarter turn to the screen:
/// (y w / H, (W - x) h / W). False for an empty screen or image.
bool screenToImage(float x, float y, int screenWidth, int screenHeight, int imageWidth, int imageHeight,
                   Eigen::Vector2f& pixel);

/// Bootstrap points: the map's point list except its last three entries,
/// empty entries skipped, at most 1000, with their bootstrap positions and
/// states. Sets both counts of `out`; returns the count. The caller holds
/// out's lock.
int publishBootstrapPoints(kvMap& map, TrackedObject& out);

/// Tracked points of `frame` (pose camFromWorld, pixels through `camera`):
/// entry 0, then each position of `lists` in order that lies in front of
/// the camera, inside the camera's unit image and, as a pixel, inside the
/// frame's standard layer; each is also appended to `projected`, which is
/// emptied first. Sets both counts of `out`; returns the count. The caller
/// holds out's lock.
int publishTrackedPoints(const kvFrame& frame, const SE3d& camFromWorld, const DistortedCamera& camera,
                         const std::vector<const std::vector<Eigen::Vector3d>*>& lists, TrackedObject& out,
                         ProjectedPoints& projected);

/// The float form of a double-precision pose.
SE3 toFloatPose(const SE3d& pose);

/// The column-major 4 x 4 matrix of camFromWorld composed with
/// worldFromObject: object coordinates into the camera.
Eigen::Matrix4f objectToCameraMatrix(const SE3d& camFromWorld, const SE3& worldFromObject);

}  // namespace orvexAR
