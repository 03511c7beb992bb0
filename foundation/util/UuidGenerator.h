#pragma once
// UuidGenerator: 32-character map identifiers of upper-case hexadecimal
// digits ('0'-'9', 'A'-'F') from an engine seeded once from
// std::random_device, so identifiers differ between saves and between runs.
//
// Threading: none; each map writer owns one.

#include <random>

namespace orvexAR {

class UuidGenerator {
 public:
  /// Characters of one identifier (no terminator).
  static constexpr int LENGTH = 32;

  /// Writes LENGTH characters into out.
  void fill(char* out);

 private:
  std::mt19937 m_engine;  ///< seeded on the first fill
  bool m_seeded = false;
};

}  // namespace orvexAR
