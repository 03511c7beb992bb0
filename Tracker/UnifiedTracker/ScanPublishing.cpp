/*
 * Fills a TrackedObject's feature arrays for one frame and answers screen queries against what was
 * published. The two publishers write position, id and state at the same index and finish through
 * setCounts, so both counters agree. publishTrackedPoints also rebuilds the ProjectedPoints list
 * under its lock. A query then runs screenToImage to get a layer pixel and
 * ProjectedPoints::nearest to turn that pixel into a world position. The pose helpers at the end
 * convert double-precision poses to the float matrix of the published trackable.
 */
#include "Tracker/UnifiedTracker/ScanPublishing.h"

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/image/GrayImage.h"
#include "runtime/TrackedObject.h"

#include <algorithm>

namespace orvexAR {

namespace {

/// Points the bootstrap publication leaves out at the end of the list.
constexpr size_t BOOTSTRAP_SKIPPED_TAIL = 3;
/// State of every tracked point published.
constexpr int16_t TRACKED_POINT_STATE = 3;

void setCounts(TrackedObject& out, int count) {
  out.featureCount = count;
  out.featureIdCount = count;
}

}  // namespace

std::vector<ProjectedPoint> ProjectedPoints::points() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return points_;
}

// Candidates are copied out under the lock and sorted after it is released, so the publisher is
// not held up by the sort. When no point qualifies, world keeps the caller's value.
bool ProjectedPoints::nearest(float u, float v, Eigen::Vector3f& world) const {
  std::vector<DistNVertex> candidates;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const ProjectedPoint& point : points_) {
      const float distance = (point.pixel - Eigen::Vector2f(u, v)).norm();
      if (distance < SEARCH_RADIUS) candidates.push_back({distance, point.world});
    }
  }
  if (candidates.empty()) return false;
  std::sort(candidates.begin(), candidates.end(), DistNVertexComparator());
  world = candidates.front().world;
  return true;
}

bool screenToImage(float x, float y, int screenWidth, int screenHeight, int imageWidth, int imageHeight,
                   Eigen::Vector2f& pixel) {
  if (screenWidth <= 0 || screenHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return false;
  const float W = static_cast<float>(screenWidth);
  const float H = static_cast<float>(screenHeight);
  const float w = static_cast<float>(imageWidth);
  const float h = static_cast<float>(imageHeight);
  // A square screen takes the turned branch. Example for a 1080 x 1920 screen and a 640 x 480
  // image: point (270, 960) gives u = 960 * 640 / 1920 = 320 and v = (1080 - 270) * 480 / 1080 =
  // 360.
  if (screenWidth > screenHeight) {
    pixel = Eigen::Vector2f(x * w / W, y * h / H);
  } else {
    pixel = Eigen::Vector2f(y * w / H, (W - x) * h / W);
  }
  return true;
}

int publishBootstrapPoints(kvMap& map, TrackedObject& out) {
  std::lock_guard<std::mutex> keyframes(map.keyframeMutex());
  const std::vector<kvPoint*>& points = map.getMappoints();
  // The tail is cut before empty entries are skipped, so nulls count towards the three: ten
  // entries walk the first seven, three or fewer walk none. The size test also keeps the unsigned
  // subtraction from wrapping.
  const size_t walked = points.size() > BOOTSTRAP_SKIPPED_TAIL ? points.size() - BOOTSTRAP_SKIPPED_TAIL : 0;
  int count = 0;
  for (size_t i = 0; i < walked && count < TrackedObject::MAX_FEATURES; ++i) {
    const kvPoint* point = points[i];
    if (point == nullptr) continue;
    std::copy(point->bootstrapPosition, point->bootstrapPosition + 3, out.featurePoints[count]);
    // The id is the output index, not the index in the map, so skipped entries leave no gap in the
    // published ids.
    out.featureIds[count] = static_cast<int16_t>(count);
    out.featureStates[count] = static_cast<int16_t>(point->state);
    ++count;
  }
  setCounts(out, count);
  return count;
}

int publishTrackedPoints(const kvFrame& frame, const SE3d& camFromWorld, const DistortedCamera& camera,
                         const std::vector<const std::vector<Eigen::Vector3d>*>& lists, TrackedObject& out,
                         ProjectedPoints& projected) {
  // Held until the function returns, so a query from another thread sees the complete previous
  // list or the complete new one.
  std::lock_guard<std::mutex> guard(projected.mutex());
  projected.clearLocked();
  out.featurePoints[0][0] = out.featurePoints[0][1] = out.featurePoints[0][2] = 0.0f;
  out.featureIds[0] = 0;
  out.featureStates[0] = TRACKED_POINT_STATE;
  // The origin entry is not appended to projected, so the point at feature index i sits at index i
  // - 1 there and a query cannot pick the origin entry.
  int i = 1;
  const GrayImage* layer = frame.getStandardLayer();
  const Eigen::Matrix3d R = camFromWorld.rotationMatrix();
  const Eigen::Vector3d& t = camFromWorld.translation();
  for (const std::vector<Eigen::Vector3d>* list : lists) {
    if (list == nullptr) continue;
    for (const Eigen::Vector3d& X : *list) {
      if (i >= TrackedObject::MAX_FEATURES) break;
      const Eigen::Vector3d Xc = R * X + t;
      // Written as a negated comparison so that a depth that is not a number is skipped as well.
      if (!(Xc.z() >= 0.0)) continue;
      if (!camera.isInUnitImage(Eigen::Vector2d(Xc.x() / Xc.z(), Xc.y() / Xc.z()))) continue;
      const Eigen::Vector2d u = camera.world2cam(Xc);
      if (layer == nullptr ||
          !layer->isPointInsideImage(static_cast<float>(u.x()), static_cast<float>(u.y()), 0.0f)) {
        continue;
      }
      const Eigen::Vector3f Xf = X.cast<float>();
      out.featurePoints[i][0] = Xf.x();
      out.featurePoints[i][1] = Xf.y();
      out.featurePoints[i][2] = Xf.z();
      out.featureIds[i] = static_cast<int16_t>(i);
      out.featureStates[i] = TRACKED_POINT_STATE;
      projected.appendLocked({u.cast<float>(), Xf});
      ++i;
    }
  }
  // Entry 0 is counted, so a frame without a visible point still returns 1.
  const int count = std::min(i, TrackedObject::MAX_FEATURES);
  setCounts(out, count);
  return count;
}

SE3 toFloatPose(const SE3d& pose) {
  return SE3(SO3(Eigen::Matrix3f(pose.rotationMatrix().cast<float>())), pose.translation().cast<float>());
}

Eigen::Matrix4f objectToCameraMatrix(const SE3d& camFromWorld, const SE3& worldFromObject) {
  return (toFloatPose(camFromWorld) * worldFromObject).getMatrix();
}

}  // namespace orvexAR
