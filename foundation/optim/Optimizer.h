#pragma once
// Optimizer: the robust pose, homography and bundle solvers.
//
// This header holds the robust pieces every solver shares: the squared
// Tukey cut-off, the biweight, its square root and the robust cost, on
// squared residuals. Thresholds are squared cut-offs in squared pixels of
// the standard layer: c^2 = (sqrt(median(e^2)) * K * f)^2 with
// K = 6.9461293 (Tukey's constant times the median-to-sigma factor) and the
// small-sample factor f = 1 + 5 / (2n - 6) (type 0) or f = 1 (type 1).
//
// Threading: every operation is re-entrant; per-run solver values belong to
// the caller (the tracking and mapping threads optimise at the same time).

#include <vector>

namespace orvexAR {

/// Form of the robust threshold: 0 with the small-sample factor, 1 without.
enum WeightType : int { WEIGHT_SMALL_SAMPLE = 0, WEIGHT_PLAIN = 1 };

class Optimizer {
 public:
  /// Threshold constant K of calculateSigmaSquared.
  static constexpr float SIGMA_K = 6.9461293f;

  Optimizer() = default;
  virtual ~Optimizer() = default;

  /// Squared Tukey cut-off for the squared residuals `squaredErrors`, which
  /// are sorted ascending in place. Non-finite values are removed first (they
  /// cannot be ordered). 0 for no values or an unknown type.
  static float calculateSigmaSquared(WeightType type, std::vector<float>& squaredErrors);

  /// Biweight (1 - e2/c2)^2 of a squared residual, 0 beyond the cut-off.
  static float weight(WeightType type, float e2, float c2);

  /// Square root of weight: 1 - e2/c2, 0 beyond the cut-off.
  static float weightRootSquared(WeightType type, float e2, float c2);

  /// Robust cost in [0, 1]: 1 - (1 - e2/c2)^3, and 1 beyond the cut-off
  /// (Tukey's rho over its maximum c2/6).
  static float score(WeightType type, float e2, double c2);
};

}  // namespace orvexAR
