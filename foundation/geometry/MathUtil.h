#pragma once
// MathUtil: small numeric helpers shared by the geometry, tracking and
// mapping code. All members are static; the class holds no state.
//
// Threading: the functions are pure and may run on any thread; the two
// constants are read everywhere and written by nobody.

namespace orvexAR {

class MathUtil {
 public:
  MathUtil() = default;
  virtual ~MathUtil() = default;

  /// Degeneracy threshold (near-zero rotations, triangulation determinant).
  static inline float float_epsilon = 1e-6f;
  /// Start value of bound searches that have no bound yet.
  static inline float float_max = 99999.0f;
};

}  // namespace orvexAR
