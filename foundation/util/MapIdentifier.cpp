/*
 * Writes 32-character identifiers into a caller's buffer without a terminator, either drawn from a
 * lazily seeded engine or copied from a given text.
 */
#include "foundation/util/MapIdentifier.h"

#include <algorithm>
#include <cstring>

namespace orvexAR {

void MapIdentifier::generate(char* out) {
  if (!seeded_) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    engine_.seed(seed);
    seeded_ = true;
  }
  std::uniform_int_distribution<int> digit(0, 15);
  for (int i = 0; i < LENGTH; ++i) {
    const int c = digit(engine_);
    out[i] = static_cast<char>(c < 10 ? '0' + c : 'A' + (c - 10));
  }
}

void MapIdentifier::fill(char* out, const std::string& given) {
  if (given.empty()) {
    generate(out);
    return;
  }
  // Zeros go in first, so a short text such as "AB" ends up followed by 30 of them.
  std::memset(out, '0', LENGTH);
  std::memcpy(out, given.data(), std::min<size_t>(given.size(), LENGTH));
}

}  // namespace orvexAR
