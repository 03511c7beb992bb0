/*
 * Derives a squared cutoff c2 from the median of squared errors, then rates single squared errors
 * e2 against a cutoff with Tukey's biweight. Squared values go in throughout, so the three rating
 * functions need no square root.
 */
#include "foundation/optim/Optimizer.h"

#include <algorithm>
#include <cmath>

namespace orvexAR {

float Optimizer::calculateSigmaSquared(WeightType type, std::vector<float>& v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](float e) { return !std::isfinite(e); }), v.end());
  if (v.empty()) return 0.0f;
  std::sort(v.begin(), v.end());
  const int n = static_cast<int>(v.size());
  // Upper middle value for even n: four sorted entries give v[2].
  const float m = v[static_cast<size_t>(n / 2)];
  if (type == WEIGHT_PLAIN) {
    const float c = std::sqrt(m) * SIGMA_K;
    return c * c;
  }
  if (type == WEIGHT_SMALL_SAMPLE) {
    const float f = 1.0f + 5.0f / static_cast<float>(2 * n - 6);
    const float c = std::sqrt(m) * (f * SIGMA_K);
    return c * c;
  }
  return 0.0f;
}

float Optimizer::weight(WeightType, float e2, float c2) {
  if (e2 > c2) return 0.0f;
  const float u = 1.0f - e2 / c2;
  return u * u;
}

float Optimizer::weightRootSquared(WeightType, float e2, float c2) {
  if (e2 > c2) return 0.0f;
  // Square root of what weight returns: e2 = c2 / 4 gives 0.75 here and 0.5625 there.
  return 1.0f - e2 / c2;
}

float Optimizer::score(WeightType, float e2, double c2) {
  if (static_cast<double>(e2) > c2) return 1.0f;
  const float u = 1.0f - e2 / static_cast<float>(c2);
  // Grows from 0 at no error to 1 at the cutoff; e2 = c2 / 2 gives 0.875.
  return 1.0f - u * u * u;
}

}  // namespace orvexAR
