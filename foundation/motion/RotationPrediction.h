#pragma once
// Rotation prediction between two frames: the rotation-only aligner run on
// the coarsest pyramid layers, and the camera turned by its result about
// its own centre. The planar and the SLAM-family trackers predict each new
// frame's pose this way.
//
// Threading: plain functions over the objects passed in, which belong to
// the calling tracker.

#include "foundation/geometry/SO3.h"

namespace orvexAR {

class Camera;
class Frame;
class RotationESMTracker;

/// Aligns the coarsest layer of `previous` to that of `current` with a
/// rotation-only model (fx = fy = W, cx = W / 2, cy = H / 2 of that layer),
/// from the identity. False when either frame has no layers or their
/// coarsest layers differ in size; `rotation` then stays untouched.
bool predictRotation(RotationESMTracker& esm, Frame* previous, Frame* current, SO3& rotation);

/// Pose (R, t) of the camera becomes (Rp R, Rp t).
void applyRotation(Camera& camera, const SO3& rotation);

}  // namespace orvexAR
