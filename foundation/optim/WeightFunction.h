#pragma once
// Robust weight functions and residual-scale estimators: Tukey's biweight
// and a median-based scale. Small values on their users' stacks; all calls
// are re-entrant.

#include <vector>

namespace orvexAR {

/// Robust weight of a normalised residual.
class WeightFunction {
 public:
  virtual ~WeightFunction() = default;
  /// Weight of the residual x (already divided by a scale).
  virtual float value(const float& x) const = 0;
  /// Sets the tuning constant.
  virtual void configure(const float& b) = 0;
};

/// Tukey's biweight: (1 - x^2/b^2)^2 for x^2 <= b^2, else 0.
class TukeyWeightFunction : public WeightFunction {
 public:
  /// Biweight constant for 95 % asymptotic efficiency under Gaussian noise.
  static constexpr float DEFAULT_B = 4.6851f;

  explicit TukeyWeightFunction(float b = DEFAULT_B) : b2_(b * b) {}
  /// Defined here so that loops over a TukeyWeightFunction value inline it.
  float value(const float& x) const override {
    const float x2 = x * x;
    if (x2 > b2_) return 0.0f;
    const float u = 1.0f - x2 / b2_;
    return u * u;
  }
  void configure(const float& b) override { b2_ = b * b; }

 private:
  float b2_;  ///< Squared tuning constant.
};

/// Scale of a set of residuals.
class ScaleEstimator {
 public:
  virtual ~ScaleEstimator() = default;
  /// Scale of `residuals` (their order may change).
  virtual float compute(std::vector<float>& residuals) const = 0;
};

/// Median of the (absolute) residuals times NORMALIZER.
class MADScaleEstimator : public ScaleEstimator {
 public:
  static constexpr float NORMALIZER = 1.48f;
  /// Median at index n/2 after a partial ordering (the upper middle value for
  /// even n) times NORMALIZER; 0 for no residuals. Non-finite residuals are
  /// left out (they carry no information and cannot be ordered).
  float compute(std::vector<float>& residuals) const override;
};

}  // namespace orvexAR
