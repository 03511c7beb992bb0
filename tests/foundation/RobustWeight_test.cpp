/*
 * Checks the robust weighting of residuals on inputs small enough to work out by hand. A cut-off
 * is derived from the median of the squared residuals, and each squared residual is then turned
 * into a weight, the root of that weight and a bounded cost. The Tukey weight object and the MAD
 * scale estimator take unsquared residuals instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/optim/Optimizer.h"
#include "foundation/optim/WeightFunction.h"

namespace orvexAR {
namespace {

TEST(RobustWeight, SigmaSquaredFollowsTheMedianRule) {
  std::vector<float> empty;
  EXPECT_EQ(Optimizer::calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, empty), 0.0f);
  EXPECT_EQ(Optimizer::calculateSigmaSquared(WEIGHT_PLAIN, empty), 0.0f);

  std::vector<float> one{4};
  EXPECT_NEAR(Optimizer::calculateSigmaSquared(WEIGHT_PLAIN, one), 192.995f, 1e-3f);

  std::vector<float> v{9, 1, 4};
  const float c2 = Optimizer::calculateSigmaSquared(WEIGHT_PLAIN, v);
  // The vector is sorted in place, so a caller loses its original order. The median is then the
  // middle element, here 4, and the cut-off is 4 times SIGMA_K squared.
  EXPECT_EQ(v, (std::vector<float>{1, 4, 9}));
  EXPECT_NEAR(c2, 4 * Optimizer::SIGMA_K * Optimizer::SIGMA_K, 1e-3f);

  // Three values: 2n - 6 = 0 makes the factor and the cut-off infinite.
  std::vector<float> three{9, 1, 4};
  EXPECT_TRUE(std::isinf(Optimizer::calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, three)));
  // One value: f = -0.25, squared away.
  std::vector<float> single{4};
  const float f1 = -0.25f * Optimizer::SIGMA_K * 2.0f;
  // With n = 1 the factor is 1 + 5 / (2 - 6) = -0.25, and the root of the median is 2.
  EXPECT_NEAR(Optimizer::calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, single), f1 * f1, 1e-3f);
  // Ten values: f = 1 + 5/14.
  std::vector<float> ten{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const float f10 = (1.0f + 5.0f / 14.0f) * Optimizer::SIGMA_K;
  EXPECT_NEAR(Optimizer::calculateSigmaSquared(WEIGHT_SMALL_SAMPLE, ten), f10 * f10, 1e-3f);

  std::vector<float> any{1, 2, 3};
  EXPECT_EQ(Optimizer::calculateSigmaSquared(static_cast<WeightType>(2), any), 0.0f);
}

// A NaN residual must neither reach the sort (undefined ordering) nor move
// the median: it is dropped, and the cut-off is that of the finite values.
TEST(RobustWeight, NonFiniteResidualsAreLeftOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> dirty{9, nan, 1, inf, 4, nan};
  std::vector<float> clean{9, 1, 4};
  EXPECT_EQ(Optimizer::calculateSigmaSquared(WEIGHT_PLAIN, dirty),
            Optimizer::calculateSigmaSquared(WEIGHT_PLAIN, clean));
  EXPECT_EQ(dirty, (std::vector<float>{1, 4, 9}));

  // The finite values sort to -1, 2, 3, 5. For an even count the upper middle one, 3, is taken
  // rather than the mean 2.5.
  std::vector<float> residuals{3, nan, -1, 2, 5};
  EXPECT_FLOAT_EQ(MADScaleEstimator().compute(residuals), 3 * 1.48f);
}

TEST(RobustWeight, WeightsAndScoresAtTheirEdges) {
  struct Case {
    float e2, c2, weight, root, score;
  };
  // For e2 = 1 and c2 = 4 the root is 1 - 1/4 = 0.75, the weight 0.75 squared = 0.5625, and the
  // score 1 - 0.75 cubed = 0.578125.
  const Case cases[] = {
      {4, 4, 0.0f, 0.0f, 1.0f},     // on the cut-off: weight 0, full cost
      {1, 4, 0.5625f, 0.75f, 0.578125f},
      {5, 4, 0.0f, 0.0f, 1.0f},     // beyond
      {0, 4, 1.0f, 1.0f, 0.0f},     // exact fit
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(Optimizer::weight(WEIGHT_SMALL_SAMPLE, c.e2, c.c2), c.weight) << c.e2;
    EXPECT_FLOAT_EQ(Optimizer::weightRootSquared(WEIGHT_SMALL_SAMPLE, c.e2, c.c2), c.root) << c.e2;
    EXPECT_FLOAT_EQ(Optimizer::score(WEIGHT_SMALL_SAMPLE, c.e2, c.c2), c.score) << c.e2;
  }
}

TEST(RobustWeight, TukeyFunctionAndMadScale) {
  TukeyWeightFunction tukey(TukeyWeightFunction::DEFAULT_B);
  EXPECT_EQ(tukey.value(TukeyWeightFunction::DEFAULT_B), 0.0f);
  EXPECT_EQ(tukey.value(0.0f), 1.0f);
  tukey.configure(2.0f);
  // The argument is not squared by the caller: (1 - (1/2)^2)^2 = 0.5625.
  EXPECT_FLOAT_EQ(tukey.value(1.0f), 0.5625f);

  MADScaleEstimator mad;
  std::vector<float> r{3, -1, 2, 5};
  EXPECT_FLOAT_EQ(mad.compute(r), 3 * 1.48f);
  std::vector<float> none;
  EXPECT_EQ(mad.compute(none), 0.0f);
}

}  // namespace
}  // namespace orvexAR
