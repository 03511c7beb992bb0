#include "foundation/optim/WeightFunction.h"

#include <algorithm>
#include <cmath>

#include "foundation/geometry/MathUtil.h"

namespace orvexAR {

float TukeyWeightFunction::value(const float& x) const {
  const float x2 = x * x;
  if (x2 > b2_) return 0.0f;
  const float u = 1.0f - x2 / b2_;
  return u * u;
}

float MADScaleEstimator::compute(std::vector<float>& residuals) const {
  residuals.erase(std::remove_if(residuals.begin(), residuals.end(),
                                 [](float r) { return !std::isfinite(r); }),
                  residuals.end());
  if (residuals.empty()) return 0.0f;
  return MathUtil::getMedian(residuals) * NORMALIZER;
}

}  // namespace orvexAR
