// Fuzz target: arbitrary bytes as a ".2dmap" file. Whatever loads must be
// consistent (every listed feature's point is in the point list, every
// point's keyframe in the keyframe list), match its own features, and
// write a file that loads again with the same content counts.

#include "imagetarget/Map.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/LoadFromBytes.h"
#include "tests/fuzz/LoadedMapChecks.h"

#include <cstdint>
#include <cstdio>

using namespace orvexAR;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused files print one diagnostic line each; keep them off the log.
  fuzz::check(std::freopen("/dev/null", "w", stdout) != nullptr);
  // Level 0 is the standard level of every keyframe, so a rewritten file
  // keeps the keyframe images as read.
  Frame::setStandardSize(1 << 20, 1 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Map map;
  if (!fuzz::loadFromBytes(map, data, size)) return 0;
  // A map whose keyframes are too narrow for a pyramid does not write.
  fuzz::checkMatchesAndRewrites(map, false, [](Map&) {});
  return 0;
}
