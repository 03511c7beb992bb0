#pragma once
// The verification search of a relocalised pose, shared by the map
// trackers: one direct look for the map's points at the pose the camera
// holds, to confirm it before tracking resumes.
//
// The walk goes through a copy of the map's point list (in its order, or
// shuffled with the caller's engine), each point once, and chooses at most
// image_max_try_mappoint_count (80) points in front of the camera, at
// least 1 pixel inside the image and with a search level and warp. Those
// are searched in one batch (radius image_search_radius, image_subpix_iteration
// sub-pixel steps). With enough found, up to image_posing_iteration
// Gauss-Newton pose steps follow; from the second on, a step whose error
// grew ends the loop unapplied, as does a step with a non-finite element.
// With object_min_verification_mappoint_count (30) inliers of the last
// solver call the logic camera and the frame take the pose and every found
// point gets a measurement in the frame.
//
// Threading: the caller's tracking thread, under its mode's lock; the map's
// points are read and flagged without the map lock (the map is not being
// changed by another thread while a mode verifies).

#include <random>
#include <vector>

namespace orvexAR {

class Camera;
class Frame;
class Mappoint;
class vxMap;

/// What differs between the trackers' verification searches.
struct VerificationSearch {
  /// Pixels a point lies inside the image to be tried.
  static constexpr int BORDER = 1;

  /// Shuffles the walk with this engine when set; map order when null.
  std::mt19937* shuffle = nullptr;
  /// Least found points for the pose steps to run; a value under
  /// object_min_verification_mappoint_count counts as that.
  int minFound = 0;
  /// The measurements carry the unit bearing of the found pixel and the
  /// standard-layer index (for the next frame-to-frame alignment); without,
  /// bearing (0, 0, 0) and level 0.
  bool bearings = true;
};

/// What one verification search did.
struct VerificationOutcome {
  int found = 0;    ///< points the batch search found; 0 before the search
  int inliers = 0;  ///< inliers of the last solver call; 0 without pose steps
  bool verified = false;
};

/// The per-point test of the walk: false, the point untouched, for a null
/// point, one in state 0, with a negative found count or without a source
/// keyframe. Otherwise the point's flags are reset and it is projected by
/// `work` at scale 1; true when it lies in front of the camera and at least
/// 1 pixel inside the image.
bool projectForVerification(const Camera& work, Mappoint* point);

/// The verification search of `frame` against `map` from `logic`'s pose.
/// `work` takes `logic`'s intrinsics and pose and carries the pose steps.
/// `chosen` receives the points searched, in the order tried (each marked
/// searched). On success `logic` and the frame take the refined pose; on a
/// failure `logic` and the frame's measurements are unchanged.
VerificationOutcome searchForVerification(Frame* frame, const vxMap& map, Camera& logic, Camera& work,
                                          const VerificationSearch& how, std::vector<Mappoint*>& chosen);

}  // namespace orvexAR
