#pragma once
// PlanarTracking: the frame-to-frame steps that the planar map tracker and
// the multi-target tracker share: the rotation prediction on the coarsest
// pyramid layers, the choice of map points to search (the previous ones
// first, then random ones), the move of the search one level coarser, and
// the robust pose refinement over the found points.
//
// Threading: plain functions over the objects passed in, which belong to the
// calling tracker (tracking thread).

#include <random>
#include <unordered_set>
#include <vector>

#include "features/patch/PlaneSearch.h"
#include "foundation/geometry/SO3.h"
#include "foundation/motion/RotationPrediction.h"

namespace orvexAR {

class Camera;
class Frame;
class Mappoint;
class RotationESMTracker;

namespace planar {

/// Steps of the pose refinement that use the automatic robust threshold;
/// the later ones use LATE_THRESHOLD (squared pixels of the standard level).
constexpr int AUTOMATIC_THRESHOLD_STEPS = 6;
constexpr float LATE_THRESHOLD = 3.0f;

/// The rotation prediction of the coarsest layers (RotationPrediction.h).
using ::orvexAR::applyRotation;
using ::orvexAR::predictRotation;

/// Collects search candidates for one frame. Each point enters at most once;
/// a point is listed when it projects (scale 1) in front of the camera and
/// into the image with a border of 1, and a search level and warp exist.
class CandidateList {
 public:
  CandidateList(Camera& camera, Frame* frame, std::vector<Mappoint*>& list);
  /// Tries one point (per-frame flags cleared first); true when listed.
  bool add(Mappoint* point);
  /// Tries the points of `pool` in random order, skipping those with a
  /// negative search counter, until the list holds `limit` points.
  void fillRandomly(const std::vector<Mappoint*>& pool, size_t limit, std::mt19937& random);

 private:
  Camera& camera_;
  Frame* frame_;
  std::vector<Mappoint*>& list_;
  std::unordered_set<const Mappoint*> taken_;
  std::vector<Mappoint*> order_;  ///< scratch of the random order
};

/// The coarser search move (PlaneSearch.h).
using ::orvexAR::searchOneLevelCoarser;

/// `iterations` robust Levenberg-Marquardt pose steps over the found points
/// of the list, applied to `camera`: threshold automatic for the first
/// AUTOMATIC_THRESHOLD_STEPS steps, LATE_THRESHOLD after. Before each step
/// the found points are projected at their search level's scale with their
/// Jacobians. Returns the inlier count of the last step. Callers with
/// another late threshold pass it.
int refinePose(Camera& camera, Frame* frame, std::vector<Mappoint*>& list, int iterations,
               float lateThreshold = LATE_THRESHOLD);

/// Projects the found points at their search level's scale with their
/// Jacobians under the camera's pose.
void projectFound(const Camera& camera, Frame* frame, std::vector<Mappoint*>& list);

}  // namespace planar
}  // namespace orvexAR
