// Fuzz target: arbitrary bytes as an attitude file. Whatever loads must give
// one finite sample per line, in order, and an end after the last one.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/ios/motion/MotionSource.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using orvexAR::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused files print one diagnostic line each; keep them off the log.
  check(std::freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto source = orvexAR::AttitudeFileSource::parse(text, "fuzz");
  if (!source) return 0;
  check(source->size() >= 1 && source->size() <= size);
  orvexAR::DeviceMotion motion;
  for (size_t n = 1; n <= source->size(); ++n) {
    check(source->sample(n, 0.01 * static_cast<double>(n), motion));
    for (const auto& row : motion.attitude)
      for (double v : row) check(std::isfinite(v) && (motion.hasAttitude || v == 0.0));
  }
  check(!source->sample(source->size() + 1, 0.0, motion));
  return 0;
}
