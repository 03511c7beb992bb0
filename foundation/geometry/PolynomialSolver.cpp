/*
 * Finds real roots in closed form by reducing each degree to a lower one. The quartic takes one
 * root of its resolvent cubic and splits into two quadratics, while a zero leading coefficient
 * passes the remaining ones down a degree. Callers must read only as many outputs as the returned
 * count.
 */
#include "foundation/geometry/PolynomialSolver.h"

#include <algorithm>
#include <cmath>

namespace orvexAR {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
/// Below this square root of the quartic's resolvent term, Ferrari's
/// general split divides by almost zero and the biquadratic form is used.
constexpr double kFerrariSmallRoot = 1e-11;

double sign(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

}  // namespace

int PolynomialSolver::solveDegree2(double a, double b, double c, double& x1, double& x2) {
  const double delta = b * b - 4.0 * a * c;
  if (delta < 0.0) return 0;
  // For x^2 - 3x + 2, delta is 1 and k is 0.5, so x1 = 0.5 (1 + 3) = 2 and x2 = 0.5 (3 - 1) = 1.
  const double k = 0.5 / a;
  if (delta != 0.0) {
    const double root = std::sqrt(delta);
    x1 = k * (root - b);
    x2 = k * (-b - root);
    return 2;
  }
  x1 = x2 = -k * b;
  return 1;
}

int PolynomialSolver::solveDegree3(double a, double b, double c, double d, double& x1, double& x2, double& x3) {
  if (a == 0.0) {
    if (b == 0.0) {
      if (c == 0.0) return 0;
      x1 = -d / c;
      return 1;
    }
    x3 = 0.0;
    return solveDegree2(b, c, d, x1, x2);
  }
  const double p = b / a;
  const double q = c / a;
  const double r = d / a;
  // Substituting x = t - s removes the square term and leaves t^3 + 3Q t - 2R = 0, which is why
  // every root below has s subtracted.
  const double Q = (3.0 * q - p * p) / 9.0;
  const double s = p / 3.0;
  const double R = (9.0 * p * q - 27.0 * r - 2.0 * p * p * p) / 54.0;
  if (Q != 0.0) {
    const double D = Q * Q * Q + R * R;
    // D <= 0 with Q non-zero implies Q < 0, so the square roots of -Q are real. For x^3 - 6x^2 +
    // 11x - 6, Q = -1/3, R = 0 and s = -2, which gives 3, 1, 2 in that order.
    if (D <= 0.0) {
      // Three real roots. Rounding can put the cosine just past 1 when two
      // roots (nearly) coincide; clamp it into acos' domain.
      const double cosine = std::min(1.0, std::max(-1.0, R / std::sqrt(-Q * Q * Q)));
      const double theta = std::acos(cosine);
      const double S = 2.0 * std::sqrt(-Q);
      x1 = S * std::cos(theta / 3.0) - s;
      x2 = S * std::cos((theta + kTwoPi) / 3.0) - s;
      x3 = S * std::cos((theta + kFourPi) / 3.0) - s;
      return 3;
    }
    // Taking the sign of R outside lets both magnitudes add, which avoids cancellation. h is 0
    // only for R = 0, where t = 0 is the real root and Q / h would divide by zero.
    double h = sign(R) * std::pow(std::fabs(R) + std::sqrt(D), 1.0 / 3.0);
    if (h != 0.0) h -= Q / h;
    x1 = h - s;
    return 1;
  }
  if (R == 0.0) {
    x1 = x2 = x3 = -s;
    return 3;
  }
  x1 = std::cbrt(2.0 * R) - s;
  return 1;
}

int PolynomialSolver::solveDegree4(double a, double b, double c, double d, double e, double& x1, double& x2,
                                   double& x3, double& x4) {
  if (a == 0.0) {
    x4 = 0.0;
    return solveDegree3(b, c, d, e, x1, x2, x3);
  }
  const double B = b / a;
  const double C = c / a;
  const double D = d / a;
  const double E = e / a;

  // Resolvent cubic y^3 - C y^2 + (B D - 4E) y + (4 C E - D^2 - B^2 E) = 0.
  double y;
  double unused2;
  double unused3;
  // With three real roots the first output is the largest, since its cosine angle theta / 3 lies
  // in [0, pi/3].
  if (solveDegree3(1.0, -C, B * D - 4.0 * E, 4.0 * C * E - D * D - B * B * E, y, unused2, unused3) == 0) return 0;

  const double t = B * B / 4.0 - C + y;
  if (t < 0.0) return 0;
  const double R = std::sqrt(t);
  const double v = 3.0 * B * B / 4.0 - 2.0 * C;
  double P;
  double N;
  if (R < kFerrariSmallRoot) {
    const double u = y * y - 4.0 * E;
    if (u < 0.0) return 0;
    P = v + 2.0 * std::sqrt(u);
    N = v - 2.0 * std::sqrt(u);
  } else {
    const double k = (4.0 * B * C - 8.0 * D - B * B * B) / (4.0 * R);
    P = v - t + k;
    N = v - t - k;
  }

  // P and N are the discriminants of the two quadratics. For x^4 - 5x^2 + 4, y = 4, R = 3 and P =
  // N = 1, giving 2, 1, -1, -2. A zero discriminant writes its root twice and counts it twice.
  int count = 0;
  if (P >= 0.0) {
    const double root = std::sqrt(P);
    x1 = R / 2.0 + root / 2.0 - B / 4.0;
    x2 = x1 - root;
    count = 2;
  }
  if (N < 0.0) return count;
  const double root = std::sqrt(N);
  const double m = root / 2.0 - R / 2.0 - B / 4.0;
  if (count == 2) {
    x3 = m;
    x4 = m - root;
    return 4;
  }
  // The first pair is complex here, so the second moves into x1 and x2 to keep the outputs
  // contiguous.
  x1 = m;
  x2 = m - root;
  return 2;
}

}  // namespace orvexAR
