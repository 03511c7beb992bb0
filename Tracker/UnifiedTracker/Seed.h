#pragma once
// Depth seed of the scanning family's depth-filter mapper: one corner of a
// keyframe whose depth is still being measured. The inverse depth is
// modelled as a Gaussian (mean mu, variance sigma2) mixed with a uniform
// outlier density over [0, z_range], the inlier ratio as a Beta(a, b)
// distribution; every measured inverse depth updates all four (updateSeed).
//
// Ownership: a seed owns its measurement (a frame-less record: it is in no
// frame's list) until the seed becomes a point; whoever drops a seed deletes
// the measurement (TSMapper does). Seeds are kept by value; copying one
// copies the pointer, not the record.
//
// Threading: the counters are touched only by the mapper thread; seeds live
// in the mapper's list and are read and changed only there.

#include "Tracker/UnifiedTracker/SE3d.h"

#include <Eigen/Core>

namespace orvexAR {

struct kvMea;

class Seed {
 public:
  /// Keyframe batches made so far (one per keyframe that seeds).
  static int batch_counter;
  /// Seeds made so far; the next seed takes this value as its id.
  static int seed_counter;

  /// batch id := batch_counter, id := seed_counter++, a = b = 10,
  /// mu := 1 / depthMean, z_range := 1 / depthMin, sigma2 := z_range^2 / 36,
  /// no overlapped search.
  Seed(kvMea* measurement, float depthMean, float depthMin);

  int batchId;
  int id;
  /// The corner in its reference keyframe; owned until the seed converges.
  kvMea* measurement;
  /// Beta parameters of the inlier ratio.
  float a;
  float b;
  /// Mean inverse depth.
  float mu;
  /// Inverse-depth range of the uniform outlier model.
  float z_range;
  /// Variance of the inverse depth.
  float sigma2;
  /// Frame id of the reference keyframe.
  int referenceFrameId = 0;
  /// Search the keyframes overlapping the reference keyframe first.
  bool overlappedSearch = false;
};

/// Fuses the inverse-depth measurement x with variance tau2 into the seed.
/// False, seed unchanged, when tau2 is not a positive finite number or the
/// combined deviation sqrt(sigma2 + tau2) is not a number.
bool updateSeed(float x, float tau2, Seed& seed);

/// Depth error along f (unit bearing in ref) of a point at depth z when its
/// ray in the other view turns by the angle e (one pixel), by the law of
/// sines, for T_ref_cur mapping the other camera's coordinates into ref's.
/// The result is negative, infinite or not a number when the two rays are
/// within e of parallel; callers fuse only a finite positive value.
double computeTau(const SE3d& T_ref_cur, const Eigen::Vector3d& f, double z, double e);

/// Fuses depth z (along the seed's bearing in its reference keyframe,
/// measured in the view whose coordinates T_ref_cur maps into the
/// reference's) with the one-pixel error e (radians): tau := computeTau,
/// tau_inv := (1 / max(z - tau, 1e-7) - 1 / (z + tau)) / 2, then
/// updateSeed(1 / z, tau_inv^2). False, seed unchanged, when tau is not
/// finite and positive or updateSeed refuses.
bool fuseDepth(Seed& seed, const SE3d& T_ref_cur, double z, double e);

}  // namespace orvexAR
