// Prints every result of the C library's math functions that the cloud
// client's orientation descriptor can use, so that a host build and a 64-bit
// Arm build can be compared line by line (scripts/arm-check.sh):
//   weight <d2> <bits>          expf weight of each squared window distance
//   axes <u> <cos bits> <sin bits>  the grid axes of each orientation bin
//   angle <gx> <hash>           (float)atan2 over gy = -3060 .. 3060
//   magnitude <gx> <hash>       (float)sqrt over the same gy
// Each hash is the 64-bit FNV-1a of the float bit patterns in gy order; a
// differing line names the gx whose row holds a differing input, and
// "detail <gx>" as the only argument lists that row's values one by one.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cloud/client/GradientDescriptor.h"

using namespace orvexAR::cloudclient;

namespace {

constexpr int32_t G = 3060;  // largest |gx| or |gy| of the operator

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void add(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFFu;
      h *= 1099511628211ull;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "detail") == 0) {
    const int32_t gx = std::atoi(argv[2]);
    for (int32_t gy = -G; gy <= G; ++gy) {
      std::printf("%d %d %08" PRIx32 " %08" PRIx32 "\n", gx, gy, bits(gradientAngle(gx, gy)),
                  bits(gradientMagnitude(gx, gy)));
    }
    return 0;
  }
  for (int32_t d2 = 0; d2 < ORIENTATION_BINS; ++d2) {
    std::printf("weight %d %08" PRIx32 "\n", d2, bits(orientationWeight(d2)));
  }
  for (int32_t u = 0; u < ORIENTATION_BINS; ++u) {
    float c, s;
    orientationAxes(u, c, s);
    std::printf("axes %d %08" PRIx32 " %08" PRIx32 "\n", u, bits(c), bits(s));
  }
  for (int32_t gx = -G; gx <= G; ++gx) {
    Fnv angle, magnitude;
    for (int32_t gy = -G; gy <= G; ++gy) {
      angle.add(bits(gradientAngle(gx, gy)));
      magnitude.add(bits(gradientMagnitude(gx, gy)));
    }
    std::printf("angle %d %016" PRIx64 "\nmagnitude %d %016" PRIx64 "\n", gx, angle.h, gx, magnitude.h);
  }
  return 0;
}
