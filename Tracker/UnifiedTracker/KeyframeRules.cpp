/*
 * Decides whether a tracked frame should become a keyframe, from pixel parallax, lost points and
 * camera spacing. Parallax comes from points that both frames measure, and both decision functions
 * reject a frame that lacks it. The emergency rule then compares counts of measurements or
 * inliers. The need rule instead looks for an overlapping keyframe close to the camera, scaled by
 * scene depth.
 */
#include "Tracker/UnifiedTracker/KeyframeRules.h"

#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/Configuration.h"

#include <cmath>
#include <mutex>

namespace orvexAR {

namespace {

using Slam = Configuration::Slam;

/// Share of the newest keyframe's measurements a mode-1 frame must keep.
constexpr double kKeptMeasurementShare = 0.9;
/// Spacing box of the need rule along the camera's y and z axes, per x.
constexpr double kSpacingY = 0.8;
constexpr double kSpacingZ = 1.3;

}  // namespace

bool meanParallax(const kvFrame& frame, const kvFrame& keyframe, float& parallax) {
  double sum = 0.0;
  int shared = 0;
  std::lock_guard<std::recursive_mutex> lock(frame.measurementMutex());
  for (const kvMea* m : frame.measurementsLocked()) {
    if (m == nullptr || m->point == nullptr) continue;
    const kvMea* other = m->point->findFrameRef(&keyframe);
    if (other == nullptr) continue;
    sum += std::hypot(m->u - other->u, m->v - other->v);
    ++shared;
  }
  if (shared == 0) return false;
  parallax = float(sum / double(shared));
  return true;
}

bool hasKeyframeParallax(const kvFrame& frame, const kvFrame& keyframe) {
  float parallax = 0.0f;
  // A false result means no shared point, with parallax still 0. Comparing that 0 would look like
  // a camera that never moved, so the case is answered first.
  if (!meanParallax(frame, keyframe, parallax)) return true;
  return parallax >= Slam::slam_min_keyframe_parallax;
}

bool needsEmergencyKeyframe(const kvFrame& frame, const kvFrame& newest, int mode, int inlierCount) {
  if (frame.getFrameId() - newest.getFrameId() < Slam::slam_min_keyframe_interval) return false;
  if (!hasKeyframeParallax(frame, newest)) return false;
  if (mode == 1) {
    // The comparison is strict and on the truncated share: with 57 measurements in the keyframe,
    // 0.9 x 57 = 51.3 becomes 51, so 50 qualifies and 51 does not.
    return double(frame.measurementCount()) < std::trunc(kKeptMeasurementShare * double(newest.measurementCount()));
  }
  return inlierCount < Slam::slam_min_inlier_count_for_keyframe_addition;
}

bool needsNewKeyframe(const kvFrame& frame, const kvFrame& newest,
                      const std::vector<std::pair<kvFrame*, int>>& overlaps) {
  if (!hasKeyframeParallax(frame, newest)) return false;
  SE3d camFromWorld;
  if (!frame.getPose(camFromWorld)) return false;
  const double d = frame.medianDepth;
  const double D = Configuration::Global::global_min_keyframe_distance;
  for (const auto& overlap : overlaps) {
    Eigen::Vector3d centre;
    if (overlap.first == nullptr || !overlap.first->pos(centre)) continue;
    // The centre is taken into the frame's camera axes, so the spacing box turns with the camera.
    // With D = 0.12 and a median depth of 2, a centre at (0.2, 0.1, 0.3) lies inside (0.24, 0.192,
    // 0.312) and blocks the keyframe; moving any one axis outside its limit lifts the block.
    const Eigen::Vector3d c = camFromWorld * centre;
    if (std::fabs(c.x()) / d < D && std::fabs(c.y()) / d < kSpacingY * D && std::fabs(c.z()) / d < kSpacingZ * D) {
      return false;
    }
  }
  return true;
}

}  // namespace orvexAR
