/*
 * Checks closed-form real root solvers for degrees two to four, which return a root count and
 * write the roots through reference arguments. Hand-picked equations fix the count, the order of
 * the roots and what happens to unused outputs. The broader tests multiply known roots into
 * coefficients, pass them to the solver of matching degree and measure how far each result lies
 * from a true root.
 */
#include "foundation/geometry/PolynomialSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "foundation/Configuration.h"

namespace orvexAR {
namespace {

/// Coefficients (highest power first) of lead * prod (x - r) * prod (x^2 + p x + q).
std::vector<double> fromRoots(double lead, const std::vector<double>& roots,
                              const std::vector<std::pair<double, double>>& quadratics = {}) {
  // Starts with the constant lead and multiplies in one factor at a time. Lead 1 with roots 2 and
  // 1 goes from {1} to {1, -2} to {1, -3, 2}.
  std::vector<double> c = {lead};
  auto multiply = [&c](const std::vector<double>& f) {
    std::vector<double> out(c.size() + f.size() - 1, 0.0);
    for (size_t i = 0; i < c.size(); ++i)
      for (size_t j = 0; j < f.size(); ++j) out[i + j] += c[i] * f[j];
    c = out;
  };
  for (double r : roots) multiply({1.0, -r});
  for (const auto& pq : quadratics) multiply({1.0, pq.first, pq.second});
  return c;
}

double distanceToNearest(double x, const std::vector<double>& roots) {
  // With no true roots the result stays infinite, so any root reported for an all-complex
  // polynomial fails the distance check. A NaN root also leaves it infinite.
  double best = INFINITY;
  for (double r : roots) best = std::min(best, std::fabs(x - r));
  return best;
}

/// Solves with the solver of the coefficients' degree; returns the roots.
std::vector<double> solve(const std::vector<double>& c) {
  // An output that is counted but never written stays NaN and shows up in the checks.
  double x[4] = {NAN, NAN, NAN, NAN};
  int n = 0;
  if (c.size() == 5) n = PolynomialSolver::solveDegree4(c[0], c[1], c[2], c[3], c[4], x[0], x[1], x[2], x[3]);
  if (c.size() == 4) n = PolynomialSolver::solveDegree3(c[0], c[1], c[2], c[3], x[0], x[1], x[2]);
  if (c.size() == 3) n = PolynomialSolver::solveDegree2(c[0], c[1], c[2], x[0], x[1]);
  return std::vector<double>(x, x + n);
}

TEST(PolynomialSolver, QuadraticCases) {
  double x1 = 7, x2 = 7;
  EXPECT_EQ(PolynomialSolver::solveDegree2(1, -3, 2, x1, x2), 2);
  EXPECT_DOUBLE_EQ(x1, 2.0);
  EXPECT_DOUBLE_EQ(x2, 1.0);
  EXPECT_EQ(PolynomialSolver::solveDegree2(1, 2, 1, x1, x2), 1);
  EXPECT_DOUBLE_EQ(x1, -1.0);
  EXPECT_DOUBLE_EQ(x2, -1.0);
  x1 = x2 = 7;
  // Without real roots the outputs keep their earlier values, so callers must go by the count.
  EXPECT_EQ(PolynomialSolver::solveDegree2(1, 0, 1, x1, x2), 0);
  EXPECT_EQ(x1, 7);
  EXPECT_EQ(x2, 7);
  // The larger root is not always first: for a negative leading coefficient (-2 + 6) / -4 = -1
  // precedes (-2 - 6) / -4 = 2.
  EXPECT_EQ(PolynomialSolver::solveDegree2(-2, 2, 4, x1, x2), 2);
  EXPECT_DOUBLE_EQ(x1, -1.0);
  EXPECT_DOUBLE_EQ(x2, 2.0);
}

TEST(PolynomialSolver, CubicCases) {
  double x1 = 7, x2 = 7, x3 = 7;
  // Three cubic roots arrive in the order 3, 1, 2, so callers must not assume that they are
  // sorted.
  EXPECT_EQ(PolynomialSolver::solveDegree3(1, -6, 11, -6, x1, x2, x3), 3);
  EXPECT_NEAR(x1, 3.0, 1e-12);
  EXPECT_NEAR(x2, 1.0, 1e-12);
  EXPECT_NEAR(x3, 2.0, 1e-12);
  EXPECT_EQ(PolynomialSolver::solveDegree3(1, 0, 0, -8, x1, x2, x3), 1);
  EXPECT_NEAR(x1, 2.0, 1e-12);
  EXPECT_EQ(PolynomialSolver::solveDegree3(1, 0, 0, 8, x1, x2, x3), 1);
  EXPECT_NEAR(x1, -2.0, 1e-12);
  // Triple root: Q = R = 0.
  EXPECT_EQ(PolynomialSolver::solveDegree3(1, -6, 12, -8, x1, x2, x3), 3);
  EXPECT_DOUBLE_EQ(x1, 2.0);
  EXPECT_DOUBLE_EQ(x2, 2.0);
  EXPECT_DOUBLE_EQ(x3, 2.0);
  // One real root and a complex pair: (x - 1.5)(x^2 + x + 1) times 3.
  const std::vector<double> c = fromRoots(3.0, {1.5}, {{1.0, 1.0}});
  EXPECT_EQ(PolynomialSolver::solveDegree3(c[0], c[1], c[2], c[3], x1, x2, x3), 1);
  EXPECT_NEAR(x1, 1.5, 1e-12);
}

TEST(PolynomialSolver, CubicFallsBackToLowerDegrees) {
  double x1 = 7, x2 = 7, x3 = 7;
  EXPECT_EQ(PolynomialSolver::solveDegree3(0, 1, -3, 2, x1, x2, x3), 2);
  EXPECT_DOUBLE_EQ(x1, 2.0);
  EXPECT_DOUBLE_EQ(x2, 1.0);
  // The fallback to a quadratic sets the unused third output to zero although the count is 2, so
  // that zero is not a root.
  EXPECT_EQ(x3, 0.0);
  // Resetting x1 matters because the previous call already left the expected 2.0 in it.
  x1 = 7;
  EXPECT_EQ(PolynomialSolver::solveDegree3(0, 0, 2, -4, x1, x2, x3), 1);
  EXPECT_DOUBLE_EQ(x1, 2.0);
  x1 = 7;
  EXPECT_EQ(PolynomialSolver::solveDegree3(0, 0, 0, 1, x1, x2, x3), 0);
  EXPECT_EQ(x1, 7.0);
}

TEST(PolynomialSolver, QuarticCases) {
  double x[4];
  EXPECT_EQ(PolynomialSolver::solveDegree4(1, -10, 35, -50, 24, x[0], x[1], x[2], x[3]), 4);
  const double ordered[4] = {4, 3, 2, 1};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], ordered[i], 1e-9) << i;
  // This is (x^2 - 1)(x^2 - 4), a quartic without odd powers; its roots come out in descending
  // order like those above.
  EXPECT_EQ(PolynomialSolver::solveDegree4(1, 0, -5, 0, 4, x[0], x[1], x[2], x[3]), 4);
  const double biquadratic[4] = {2, 1, -1, -2};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], biquadratic[i], 1e-9) << i;
  EXPECT_EQ(PolynomialSolver::solveDegree4(1, 0, 0, 0, 1, x[0], x[1], x[2], x[3]), 0);
  // The marker shows that the cubic fallback clears the fourth output. The other three keep the
  // cubic's order, 3, 1, 2.
  x[3] = 7;
  EXPECT_EQ(PolynomialSolver::solveDegree4(0, 1, -6, 11, -6, x[0], x[1], x[2], x[3]), 3);
  EXPECT_NEAR(x[0], 3.0, 1e-12);
  EXPECT_NEAR(x[1], 1.0, 1e-12);
  EXPECT_NEAR(x[2], 2.0, 1e-12);
  EXPECT_EQ(x[3], 0.0);
}

// Polynomials built from known roots: distinct real roots, complex pairs,
// and different scales and leading coefficients.
TEST(PolynomialSolver, KnownRootsTable) {
  struct Case {
    double lead;
    std::vector<double> roots;
    std::vector<std::pair<double, double>> complexPairs;  // x^2 + p x + q, p^2 < 4q
  };
  const Case cases[] = {
      {1.0, {-3, -1, 2, 5}, {}},
      {-2.5, {0.1, 0.2, 0.35, 0.4}, {}},
      {4.0, {-120, -7, 3, 250}, {}},
      {1e-3, {-0.5, 0.25, 1.75, 3.0}, {}},
      {1.0, {2, -1}, {{0, 1}}},
      {0.7, {-4, 0.5}, {{2, 5}}},
      {1.0, {}, {{0, 1}, {-2, 3}}},
      {3.0, {1.5, -2.5, 4.0}, {}},
      {-1.0, {0.3}, {{1, 1}}},
      {2.0, {-1, 4}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> coeffs = fromRoots(c.lead, c.roots, c.complexPairs);
    const std::vector<double> found = solve(coeffs);
    SCOPED_TRACE(testing::Message() << "degree " << coeffs.size() - 1 << " first root "
                                    << (c.roots.empty() ? 0.0 : c.roots[0]));
    EXPECT_EQ(found.size(), c.roots.size());
    // The tolerance is relative to the largest root but never below 1e-8: the case with root 250
    // allows 2.5e-6.
    double scale = 1.0;
    for (double r : c.roots) scale = std::max(scale, std::fabs(r));
    // Checking both directions catches a missed root here and a spurious one on the next line.
    for (double r : c.roots) EXPECT_LT(distanceToNearest(r, found), 1e-8 * scale) << r;
    for (double x : found) EXPECT_LT(distanceToNearest(x, c.roots), 1e-8 * scale) << x;
  }
}

// Double and nearly double roots: the closed forms may miss a root when
// rounding moves a discriminant across zero, but whatever they return is
// finite and lies on a true root.
TEST(PolynomialSolver, NearDoubleRootsGiveNoNaN) {
  struct Case {
    std::vector<double> roots;
    bool hasSimpleRoot;  // a well-separated root that must be found
  };
  std::vector<Case> cases;
  // The gaps run from an exact double root to one that is clearly split, giving twenty cases in
  // all.
  for (double gap : {0.0, 1e-12, 1e-9, 1e-7, 1e-5}) {
    cases.push_back({{1.0, 1.0 + gap, 3.0}, true});
    cases.push_back({{-2.0, -2.0 + gap, 0.5, 4.0}, true});
    cases.push_back({{0.7, 0.7 + gap, 0.7 + 2 * gap, -1.0}, true});
    // Two double roots: even all of them may be lost.
    cases.push_back({{1.0 / 3.0, 1.0 / 3.0 + gap, 5.0, 5.0 + gap}, false});
  }
  for (const Case& c : cases) {
    const std::vector<double>& roots = c.roots;
    const std::vector<double> found = solve(fromRoots(1.0, roots));
    SCOPED_TRACE(testing::Message() << "roots " << roots[0] << " " << roots[1] << " " << roots[2]);
    if (c.hasSimpleRoot) {
      EXPECT_FALSE(found.empty());
    }
    for (double x : found) {
      ASSERT_TRUE(std::isfinite(x));
      // Repeated roots magnify rounding: an error near 1e-16 in a coefficient moves a double root
      // by about 1e-8 and a triple root by about 5e-6, hence the wide limit.
      EXPECT_LT(distanceToNearest(x, roots), 1e-4) << x;
    }
  }
}

TEST(PolynomialSolver, RandomQuarticsReturnAccurateRoots) {
  std::mt19937 engine(Configuration::Global::RANDOM_SEED);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  int missed = 0;
  for (int i = 0; i < 2000; ++i) {
    std::vector<double> roots;
    std::vector<std::pair<double, double>> pairs;
    const int realCount = (i % 3) * 2;  // 0, 2 or 4 real roots
    for (int k = 0; k < realCount; ++k) roots.push_back(10.0 * unit(engine));
    // Each complex pair fills two degrees, so the polynomial is a quartic for every realCount.
    for (int k = realCount; k < 4; k += 2) {
      // The imaginary part is at least 0.1, which keeps a complex pair from resembling a double
      // real root.
      const double re = 5.0 * unit(engine), im = 0.1 + 5.0 * std::fabs(unit(engine));
      // The pair re +- i*im has the factor x^2 - 2 re x + re^2 + im^2; re = 1 and im = 2 give x^2
      // - 2x + 5.
      pairs.push_back({-2.0 * re, re * re + im * im});
    }
    const std::vector<double> found = solve(fromRoots(1.0 + 4.0 * std::fabs(unit(engine)), roots, pairs));
    // Losing a root is tolerated and counted, up to 19 times in 2000, but reporting more roots
    // than exist is not.
    ASSERT_LE(found.size(), roots.size());
    if (found.size() < roots.size()) ++missed;
    for (double x : found) {
      ASSERT_TRUE(std::isfinite(x));
      EXPECT_LT(distanceToNearest(x, roots), 1e-5) << "case " << i;
    }
  }
  // Random roots are rarely close enough to be lost.
  EXPECT_LT(missed, 20);
}

}  // namespace
}  // namespace orvexAR
