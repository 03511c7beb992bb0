// The verification search shared by the map trackers.

#include "slam/VerificationSearch.h"

#include <algorithm>
#include <unordered_set>

#include "features/patch/PatchTracker.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/optim/Optimizer.h"
#include "foundation/optim/OptimizerState.h"
#include "slam/MapStep.h"
#include "slam/ScopedStatisticsTimer.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Image = Configuration::Image;
using Obj = Configuration::Object;

/// The points chosen for the batch search, each marked searched.
void choosePoints(Frame* frame, const vxMap& map, Camera& work, std::mt19937* shuffle,
                  std::vector<Mappoint*>& chosen) {
  // The walk uses its own copy, so a shuffle leaves the map's order as it was.
  std::vector<Mappoint*> order = map.getMappoints();
  if (shuffle != nullptr) std::shuffle(order.begin(), order.end(), *shuffle);
  // A pointer listed twice in the map would otherwise be searched twice and counted twice among
  // the found points.
  std::unordered_set<const Mappoint*> seen;
  for (Mappoint* p : order) {
    // The cap counts chosen points, so a rejected point uses up none of it.
    if (static_cast<int>(chosen.size()) >= Image::image_max_try_mappoint_count) break;
    if (p == nullptr || !seen.insert(p).second) continue;
    if (!projectForVerification(work, p)) continue;
    if (!work.calculateSearchLayerAndWarpMatrix(frame, p, false)) continue;
    // The mark has to follow projectForVerification, which resets the point's flags.
    p->searched = true;
    chosen.push_back(p);
  }
}

/// The Gauss-Newton pose steps over the found points; the inliers of the
/// last solver call.
int refinePose(Frame* frame, Camera& work, std::vector<Mappoint*>& chosen) {
  PoseRunState run;
  int inliers = 0;
  float previous = 0.0f;
  for (int i = 0; i < Image::image_posing_iteration; ++i) {
    // The points are linearised again on each pass because updatePose has moved the work camera
    // since the last one.
    mapstep::linearizeFoundPoints(work, frame, chosen, true);
    float error = 0.0f;
    const SE3 step = Optimizer::solveCameraPoseByGaussOptimization(run, inliers, error, chosen, i, 0.0f);
    // The step just solved is dropped, but the earlier ones stay applied. With errors 5.0, 3.0 and
    // 3.4, the first two steps are kept and the third is not. The inlier count still comes from
    // that third call.
    if (i >= 1 && error > previous) break;
    // A step with a non-finite element is not applied.
    if (!step.getMatrix().allFinite()) break;
    work.updatePose(step);
    previous = error;
  }
  return inliers;
}

}  // namespace

bool projectForVerification(const Camera& work, Mappoint* point) {
  // Dropped points are never searched again; a point without a source
  // keyframe has no template.
  if (point == nullptr || point->pointLevel == 0 || point->validity < 0 || point->sourceFrame == nullptr) {
    return false;
  }
  // The reset comes after the rejections above, so a point refused there keeps the flags it had.
  point->reset();
  work.project(1.0f, point);
  // A point behind the camera projects mirrored into the image.
  return point->cameraPosition.z() > MathUtil::float_epsilon && work.isInImage(point, VerificationSearch::BORDER);
}

VerificationOutcome searchForVerification(Frame* frame, const vxMap& map, Camera& logic, Camera& work,
                                          const VerificationSearch& how, std::vector<Mappoint*>& chosen) {
  VerificationOutcome outcome;
  chosen.clear();
  {
    ScopedStatisticsTimer timer(Statistics::TRACKING_PREPARING);
    // All pose steps run on the work camera, so a return before the commit below leaves the logic
    // camera's pose as it was.
    work.setParameter(&logic);
    work.setPose(logic.getPose());
    choosePoints(frame, map, work, how.shuffle, chosen);
  }
  {
    ScopedStatisticsTimer timer(Statistics::TRACKING_COARSE_MATCHING);
    outcome.found = PatchTracker::searchMappoints(frame, chosen, Image::image_search_radius,
                                                  Image::image_subpix_iteration, false);
  }
  // The larger bound applies: with a verification minimum of 30, minFound 0 asks for 30 points and
  // minFound 50 asks for 50.
  if (outcome.found < std::max(how.minFound, Obj::object_min_verification_mappoint_count)) return outcome;
  {
    ScopedStatisticsTimer timer(Statistics::TRACKING_COARSE_POSING);
    outcome.inliers = refinePose(frame, work, chosen);
  }
  if (outcome.inliers < Obj::object_min_verification_mappoint_count) return outcome;

  ScopedStatisticsTimer timer(Statistics::TRACKING_AFTER);
  // The pose is committed before the measurements are added, because addFoundMeasurement is handed
  // the logic camera.
  logic.setPose(work.getPose());
  frame->setPose(logic.getPose());
  for (Mappoint* p : chosen) {
    if (!p->found) continue;
    if (how.bearings) {
      mapstep::addFoundMeasurement(frame, logic, p);
    } else {
      // Dividing by the search level's scale takes the found pixel out of that level's
      // coordinates: at scale 2, x = 120 is stored as 60.
      const float scale = frame->getScale(p->searchLevel);
      frame->addMeasurement(p, Measurement(p->foundPosition.x() / scale, p->foundPosition.y() / scale, p, frame));
    }
  }
  outcome.verified = true;
  return outcome;
}

}  // namespace orvexAR
