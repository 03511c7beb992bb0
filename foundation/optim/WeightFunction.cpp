/*
 * Reduces residuals to one scale, their median times a constant, and shrinks the caller's vector
 * on the way because non-finite entries are erased in place.
 */
#include "foundation/optim/WeightFunction.h"

#include <algorithm>
#include <cmath>

#include "foundation/geometry/MathUtil.h"

namespace orvexAR {

float MADScaleEstimator::compute(std::vector<float>& residuals) const {
  residuals.erase(std::remove_if(residuals.begin(), residuals.end(),
                                 [](float r) { return !std::isfinite(r); }),
                  residuals.end());
  if (residuals.empty()) return 0.0f;
  return MathUtil::getMedian(residuals) * NORMALIZER;
}

}  // namespace orvexAR
