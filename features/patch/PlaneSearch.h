#pragma once
// PlaneSearch: the steps that follow a planar point set with a homography
// from its reference view: the move of a search one pyramid level coarser
// and the robust homography refinement over the found points. The planar
// map tracker and the SLAM tracker's homography start share them.
//
// Threading: plain functions over the objects passed in, which belong to the
// calling tracker (tracking thread).

#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/Homography.h"

namespace orvexAR {

/// The homography takes the camera's image size and intrinsics and projects
/// `all` into the frame with their search levels and warps
/// (Homography::projectAndCalculateWarp); answers the points it left
/// searchable, in the order of `all`.
std::vector<Mappoint*> projectPlanePoints(Homography& homography, const Camera& camera, Frame* frame,
                                          std::vector<Mappoint*>& all);

/// Moves every listed point whose template level is below the last level of
/// its source keyframe, when the frame has the next search level, one level
/// coarser: template and search level + 1, predicted pixel halved.
void searchOneLevelCoarser(Frame* frame, std::vector<Mappoint*>& list);

/// Steps of the homography refinement that use the solver's automatic
/// robust threshold; the later ones use HOMOGRAPHY_LATE_THRESHOLD.
constexpr int HOMOGRAPHY_AUTOMATIC_STEPS = 6;
constexpr float HOMOGRAPHY_LATE_THRESHOLD = 1.0f;

/// `iterations` robust steps of Optimizer::solveHomography over the found
/// points of the list, each applied on the left of the homography's model.
/// Before each step the found points are projected at their search level's
/// scale with their Jacobians. Returns the inlier count of the last step
/// (0 for no step).
int refineHomography(Homography& homography, Frame* frame, std::vector<Mappoint*>& list,
                     int iterations);

}  // namespace orvexAR
