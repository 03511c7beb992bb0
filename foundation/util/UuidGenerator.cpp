/*
 * Fills a caller's 32-character buffer with random upper-case hexadecimal digits, seeding the
 * engine on the first call and continuing its sequence on later ones.
 */
#include "foundation/util/UuidGenerator.h"

namespace orvexAR {

void UuidGenerator::fill(char* out) {
  if (!m_seeded) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    m_engine.seed(seed);
    m_seeded = true;
  }
  std::uniform_int_distribution<int> digit(0, 15);
  for (int i = 0; i < LENGTH; ++i) {
    const int r = digit(m_engine);
    out[i] = static_cast<char>(r < 10 ? '0' + r : 'A' + (r - 10));
  }
}

}  // namespace orvexAR
