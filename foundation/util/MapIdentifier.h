#pragma once
// Identifiers of map files: 32 characters from "0" to "9" and "A" to "F",
// drawn from an engine each writer owns, seeded from std::random_device on
// first use (two saves in one second get different identifiers, and no
// other user's random sequence moves).
//
// Threading: one writer at a time (the engine is the object's own state).

#include <random>
#include <string>

namespace orvexAR {

class MapIdentifier {
 public:
  /// Characters of an identifier.
  static constexpr int LENGTH = 32;

  /// LENGTH fresh characters into out (no terminator).
  void generate(char* out);
  /// The identifier field of a file header: fresh characters when given is
  /// empty, else given cut or padded with "0" to LENGTH.
  void fill(char* out, const std::string& given);

 private:
  std::mt19937 engine_;  ///< seeded on first use
  bool seeded_ = false;
};

}  // namespace orvexAR
