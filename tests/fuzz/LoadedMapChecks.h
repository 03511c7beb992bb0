#pragma once
// Checks the map-file fuzz targets run on a map that loaded: its lists link
// up (listed features name listed points with descriptors, points name
// listed keyframes), its matcher matches its own features inside the list,
// and what it writes loads again with the same counts.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "features/match/Matcher.h"
#include "features/records/Feature.h"
#include "features/records/MatchPair.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/LoadFromBytes.h"

namespace orvexAR::fuzz {

template <class MapType>
void checkLinks(MapType& map) {
  std::vector<Mappoint*>& points = map.getMappoints();
  std::vector<Frame*>& frames = map.getFrames();
  for (Feature* f : map.getFeatures()) {
    check(f->mappoint != nullptr && std::find(points.begin(), points.end(), f->mappoint) != points.end());
    check(f->descriptor != nullptr);
  }
  for (Mappoint* p : points) check(std::find(frames.begin(), frames.end(), p->sourceFrame) != frames.end());
}

/// Matches the map's features against themselves; then, when the map
/// writes, clears it (a pool-backed map gives its objects back) and reads
/// the written bytes into a new map with the same counts. `extra` runs on
/// both maps.
template <class MapType, class Extra>
void checkMatchesAndRewrites(MapType& map, bool mustWrite, const Extra& extra) {
  check(map.isLocalizable() && map.getMatcher() != nullptr);
  checkLinks(map);
  extra(map);
  std::vector<Feature*>& features = map.getFeatures();
  std::vector<MatchPair> out(features.size());
  map.getMatcher()->match(&out, &features);
  for (const MatchPair& p : out) check(p.trainIndex < static_cast<int>(features.size()));

  std::ostringstream written;
  const bool wrote = map.save(written, map.getUuid());
  check(wrote || !mustWrite);
  if (!wrote) return;
  const std::string bytes = written.str();
  const size_t featureCount = features.size();
  const size_t pointCount = map.getMappoints().size();
  const size_t frameCount = map.getFrames().size();
  map.clear();
  MapType again;
  check(loadFromBytes(again, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  check(again.getFeatures().size() == featureCount);
  check(again.getMappoints().size() == pointCount);
  check(again.getFrames().size() == frameCount);
  checkLinks(again);
  extra(again);
}

}  // namespace orvexAR::fuzz
