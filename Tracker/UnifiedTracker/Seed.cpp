/*
 * Keeps the running inverse-depth estimate of a seed and folds new depth measurements into it.
 * fuseDepth is the entry point for a matched depth: computeTau turns the pixel error into a depth
 * error, which becomes an inverse-depth variance for updateSeed. A refused measurement leaves the
 * seed as it was, so callers may ignore the result.
 */
#include "Tracker/UnifiedTracker/Seed.h"

#include "Tracker/UnifiedTracker/kvMea.h"
#include "foundation/geometry/MathUtil.h"

#include <algorithm>
#include <cmath>

namespace orvexAR {

int Seed::batch_counter = 0;
int Seed::seed_counter = 0;

namespace {
constexpr float kStartBeta = 10.0f;
/// Sixths of the range: the range spans six deviations.
constexpr float kRangeDeviations = 36.0f;
/// Smallest near depth of a fused measurement.
constexpr double kMinNearDepth = 1e-7;
}  // namespace

// sigma2 is computed from z_range, which works because z_range is declared before it. Example:
// depthMean 2 and depthMin 0.5 give mu = 0.5, z_range = 2 and sigma2 = 4 / 36, a deviation of 1/3.
Seed::Seed(kvMea* m, float depthMean, float depthMin)
    : batchId(batch_counter),
      id(seed_counter++),
      measurement(m),
      a(kStartBeta),
      b(kStartBeta),
      mu(1.0f / depthMean),
      z_range(1.0f / depthMin),
      sigma2(z_range * z_range / kRangeDeviations) {}

bool updateSeed(float x, float tau2, Seed& seed) {
  if (!(tau2 > 0.0f) || !std::isfinite(tau2)) return false;
  const float s = std::sqrt(seed.sigma2 + tau2);
  if (std::isnan(s)) return false;
  const float a = seed.a;
  const float b = seed.b;
  // c1 weighs the measurement as an inlier near mu, c2 as an outlier spread evenly over z_range;
  // normalised, they sum to 1.
  float c1 = a / (a + b) * MathUtil::calculateNormalDistributionPdf(x, seed.mu, s);
  float c2 = b / (a + b) / seed.z_range;
  const float norm = c1 + c2;
  c1 /= norm;
  c2 /= norm;
  const float s2 = 1.0f / (1.0f / seed.sigma2 + 1.0f / tau2);
  const float g = s2 * (seed.mu / seed.sigma2 + x / tau2);
  const double ab1 = double(a) + double(b) + 1.0;
  const double ab2 = double(a) + double(b) + 2.0;
  const float m1 = float(double(c1) * (double(a) + 1.0) / ab1 + double(c2) * double(a) / ab1);
  const float m2 = float(double(c1) * (double(a) + 1.0) * (double(a) + 2.0) / (ab1 * ab2) +
                         double(c2) * double(a) * (double(a) + 1.0) / (ab1 * ab2));
  // Kept apart from seed.mu because the variance on the next line still needs the old mean.
  const float muNew = c1 * g + c2 * seed.mu;
  seed.sigma2 = c1 * (s2 + g * g) + c2 * (seed.sigma2 + seed.mu * seed.mu) - muNew * muNew;
  seed.mu = muNew;
  // Recovers the Beta parameters from the first two moments. For a = b = 10 and a sure inlier (c1
  // = 1), m1 = 11/21 and m2 = 132/462, which gives a = 11 and b = 10.
  seed.a = (m2 - m1) / (m1 - m2 / m1);
  seed.b = seed.a * (1.0f - m1) / m1;
  return true;
}

double computeTau(const SE3d& T_ref_cur, const Eigen::Vector3d& f, double z, double e) {
  const Eigen::Vector3d t = T_ref_cur.translation();
  const Eigen::Vector3d a = f * z - t;
  const double tNorm = t.norm();
  const double aNorm = a.norm();
  // Rounding can push the cosine slightly past 1, where acos would return not-a-number; the clamp
  // prevents that.
  const double alpha = std::acos(std::clamp(f.dot(t) / tNorm, -1.0, 1.0));
  const double beta = std::acos(std::clamp(a.dot(-t) / (tNorm * aNorm), -1.0, 1.0));
  const double betaPlus = beta + e;
  const double gammaPlus = M_PI - alpha - betaPlus;
  const double zPlus = tNorm * std::sin(betaPlus) / std::sin(gammaPlus);
  return zPlus - z;
}

bool fuseDepth(Seed& seed, const SE3d& T_ref_cur, double z, double e) {
  const double tau = computeTau(T_ref_cur, seed.measurement->f(), z, e);
  if (!std::isfinite(tau) || !(tau > 0.0)) return false;
  // Half the inverse-depth interval between z - tau and z + tau. With z = 2 and tau = 0.5 it is (1
  // / 1.5 - 1 / 2.5) / 2 = 0.133. The floor on the near end keeps the division positive when tau
  // reaches z.
  const double tauInverse = 0.5 * (1.0 / std::max(z - tau, kMinNearDepth) - 1.0 / (z + tau));
  return updateSeed(float(1.0 / z), float(tauInverse * tauInverse), seed);
}

}  // namespace orvexAR
