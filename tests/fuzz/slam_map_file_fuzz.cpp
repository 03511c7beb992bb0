// Fuzz target: arbitrary bytes as a SLAM map file. A refused file must leave
// the map and the pool as they were; whatever loads must be consistent
// (listed features name map points, points name keyframes of the map,
// measurements and relations name the map's own objects), match its own
// features, and write a file that loads again with the same counts.

#include "slam/MemoryPool.h"
#include "slam/vxMap.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/LoadFromBytes.h"
#include "tests/fuzz/LoadedMapChecks.h"

#include <cstdint>
#include <cstdio>

using namespace orvexAR;
using orvexAR::fuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused files print one diagnostic line each; keep them off the log.
  check(std::freopen("/dev/null", "w", stdout) != nullptr);
  // Level 0 is the standard layer of every keyframe, so a rewritten file
  // keeps the keyframe images as read.
  Frame::setStandardSize(1 << 20, 1 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pool = MemoryPool::getInstance();
  pool->setSize(200, 8, 0);
  vxMap map;
  if (!fuzz::loadFromBytes(map, data, size)) {
    check(map.getFrames().empty() && map.getMappoints().empty() && map.getFeatures().empty());
    check(pool->getRemainKeyframeCount() == 8 && pool->getRemainMappointCount() == 200);
    return 0;
  }
  // The reader refuses images too small for a pyramid, so every loaded map
  // writes.
  fuzz::checkMatchesAndRewrites(map, true, [](vxMap& m) {
    check(m.verifyMeasurements());
    check(m.verifyRelation());
  });
  return 0;
}
