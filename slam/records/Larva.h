#pragma once
// Larva: one depth-filter seed, a candidate map point whose inverse depth the
// mapping threads estimate frame after frame. Seeds live in the map object
// pool's seed array (MemoryPool) and are lent to one mapping thread at a time.

#include <Eigen/Core>
#include <cstdint>

namespace orvexAR {

class Mappoint;

class Larva {
 public:
  /// The mapper's keyframe counter when the seed was planted.
  int32_t birthNumber = 0;
  /// The map point reserved for the seed (from the pool); not owned.
  Mappoint* point = nullptr;
  /// Unit ray of the source pixel in the source keyframe's camera frame.
  Eigen::Vector3f bearing = Eigen::Vector3f::Zero();
  /// Beta parameter counting inlier evidence.
  float a = 10.0f;
  /// Beta parameter counting outlier evidence (misses).
  float b = 10.0f;
  /// Mean of the inverse depth.
  float mu = 0.0f;
  /// Inverse-depth range of the uniform outlier distribution.
  float zRange = 0.0f;
  /// Variance of the inverse depth.
  float sigma2 = 0.0f;
  /// Planted in an emergency keyframe.
  bool emergency = false;
  /// The forward search in older keyframes is done (or not wanted).
  bool searched = false;
  /// False marks the seed for removal at the next larva pass.
  bool alive = true;

  /// birthNumber 0, no point, a = b = 10, mu, zRange and sigma2 0, flags
  /// false except alive.
  Larva() = default;
};

}  // namespace orvexAR
