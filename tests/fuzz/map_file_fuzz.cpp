// Fuzz target: arbitrary bytes as a ".2dmap" file. Whatever loads must be
// consistent (every listed feature's point is in the point list, every
// point's keyframe in the keyframe list), match its own features, and
// write a file that loads again with the same content counts.

#include "features/match/Matcher.h"
#include "features/records/MatchPair.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "imagetarget/Map.h"
#include "tests/fuzz/LoadFromBytes.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orvexAR;

using orvexAR::fuzz::check;

void checkConsistent(Map& map) {
  std::vector<Mappoint*>& points = map.getMappoints();
  std::vector<Frame*>& frames = map.getFrames();
  for (Feature* f : map.getFeatures()) {
    check(f->mappoint != nullptr && std::find(points.begin(), points.end(), f->mappoint) != points.end());
    check(f->descriptor != nullptr);
  }
  for (Mappoint* p : points) check(std::find(frames.begin(), frames.end(), p->sourceFrame) != frames.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Refused files print one diagnostic line each; keep them off the log.
  check(std::freopen("/dev/null", "w", stdout) != nullptr);
  // Level 0 is the standard level of every keyframe, so a rewritten file
  // keeps the keyframe images as read.
  Frame::setStandardSize(1 << 20, 1 << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Map map;
  if (!fuzz::loadFromBytes(map, data, size)) return 0;
  check(map.isLocalizable() && map.getMatcher() != nullptr);
  checkConsistent(map);

  std::vector<Feature*>& features = map.getFeatures();
  std::vector<MatchPair> out(features.size());
  map.getMatcher()->match(&out, &features);
  for (const MatchPair& p : out) check(p.trainIndex < static_cast<int>(features.size()));

  std::ostringstream written;
  if (!map.save(written, map.getUuid())) return 0;  // keyframes too narrow for a pyramid
  const std::string bytes = written.str();
  Map again;
  check(fuzz::loadFromBytes(again, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  check(again.getFeatures().size() == features.size());
  check(again.getMappoints().size() == map.getMappoints().size());
  check(again.getFrames().size() == map.getFrames().size());
  checkConsistent(again);
  return 0;
}
