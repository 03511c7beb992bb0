#pragma once
// PolynomialSolver: real roots of polynomials of degree 2, 3 and 4 in closed
// form, double precision.
//
// Coefficients are given from the highest power down. Each solver writes
// the roots it finds into the outputs from the first on, in the order of
// its formulas (not sorted), and returns how many it wrote; outputs beyond
// that count keep their values unless stated. 0 means no real root found.
// A double root may be missed when rounding moves a discriminant across
// zero; every root returned is finite.
//
// Threading: pure static functions, callable from any thread.

namespace orvexAR {

class PolynomialSolver {
 public:
  PolynomialSolver() = default;
  virtual ~PolynomialSolver() = default;

  /// a x^2 + b x + c = 0, a != 0. Two roots (k (sqrt D - b), k (-b - sqrt D),
  /// k = 1 / 2a), one for D = 0 (written to x1 and x2), none for D < 0.
  static int solveDegree2(double a, double b, double c, double& x1, double& x2);

  /// a x^3 + b x^2 + c x + d = 0 (Cardano / trigonometric form). Falls back
  /// to the quadratic when a = 0 (then x3 is set to 0) and to the linear
  /// equation when a = b = 0.
  static int solveDegree3(double a, double b, double c, double d, double& x1, double& x2, double& x3);

  /// a x^4 + b x^3 + c x^2 + d x + e = 0 by Ferrari's method (0, 2 or 4
  /// roots). Falls back to the cubic when a = 0 (then x4 is set to 0).
  static int solveDegree4(double a, double b, double c, double d, double e, double& x1, double& x2, double& x3,
                          double& x4);
};

}  // namespace orvexAR
