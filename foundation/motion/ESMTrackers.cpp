/*
 * Each constructor points the base aligner at the model held inside the same object.
 */
#include "foundation/motion/HomographyESMTracker.h"
#include "foundation/motion/RotationESMTracker.h"

namespace orvexAR {

RotationESMTracker::RotationESMTracker() { model_ = &rotation_; }

HomographyESMTracker::HomographyESMTracker() { model_ = &homography_; }

}  // namespace orvexAR
