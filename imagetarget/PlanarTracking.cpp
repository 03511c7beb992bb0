/*
 * Chooses the map points worth searching in a frame and refines the camera pose over the ones
 * found. A CandidateList passes points through projection and warp calculation into the caller's
 * list; their found flags then decide which of them enter the refinement. refinePose alternates
 * projectFound with one solver step and changes the camera in place, so a step's projections and
 * Jacobians belong to the pose that step starts from.
 */
#include "imagetarget/PlanarTracking.h"

#include <algorithm>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/motion/RotationESMTracker.h"
#include "foundation/optim/Optimizer.h"

namespace orvexAR {
namespace planar {

CandidateList::CandidateList(Camera& camera, Frame* frame, std::vector<Mappoint*>& list)
    : camera_(camera), frame_(frame), list_(list) {
  list_.clear();
}

bool CandidateList::add(Mappoint* point) {
  // A point counts as taken before it is tested, so one that fails is not tried again through this
  // object.
  if (point == nullptr || !taken_.insert(point).second) return false;
  point->reset();
  camera_.project(1.0f, point);
  // A point behind the camera projects to a mirrored pixel: not visible.
  if (!(point->cameraPosition.z() > 0.0f) || !camera_.isInImage(point, 1)) return false;
  point->searchable = true;
  if (!camera_.calculateSearchLayerAndWarpMatrix(frame_, point, false)) return false;
  list_.push_back(point);
  return true;
}

void CandidateList::fillRandomly(const std::vector<Mappoint*>& pool, size_t limit, std::mt19937& random) {
  // A random order drawn lazily (Fisher-Yates, one swap per point tried), so
  // a frame costs in the points it tries, not in the map size.
  order_.assign(pool.begin(), pool.end());
  const size_t n = order_.size();
  for (size_t i = 0; i < n && list_.size() < limit; ++i) {
    // Drawing from i onward leaves the points already tried in front: with n = 5 and i = 2 the
    // pick is 2, 3 or 4.
    std::uniform_int_distribution<size_t> pick(i, n - 1);
    std::swap(order_[i], order_[pick(random)]);
    Mappoint* p = order_[i];
    if (p == nullptr || p->validity < 0 || taken_.count(p) != 0) continue;
    add(p);
  }
}

void projectFound(const Camera& camera, Frame* frame, std::vector<Mappoint*>& list) {
  for (Mappoint* p : list) {
    if (!p->found) continue;
    const float scale = frame->getScale(p->searchLevel);
    camera.project(scale, p);
    camera.calculateJacobian(scale, p);
  }
}

int refinePose(Camera& camera, Frame* frame, std::vector<Mappoint*>& list, int iterations, float lateThreshold) {
  PoseRunState run;
  int inliers = 0;
  float meanError = 0.0f;
  for (int i = 0; i < iterations; ++i) {
    projectFound(camera, frame, list);
    // With ten iterations, steps 0 to 5 pass 0 (automatic) and steps 6 to 9 pass lateThreshold.
    const float threshold = i < AUTOMATIC_THRESHOLD_STEPS ? 0.0f : lateThreshold;
    const SE3 step = Optimizer::solveCameraPose(run, inliers, meanError, list, i, threshold);
    camera.updatePose(step);
  }
  return inliers;
}

}  // namespace planar
}  // namespace orvexAR
