#pragma once
// The match loop the forest matchers and the indexer share.

#include "features/match/ForestIndex.h"

#include <cstddef>
#include <vector>

namespace orvexAR {

class Feature;
class MatchPair;

/// Totals of one match call.
struct ForestMatchCounts {
  long long visits = 0;
  long long candidates = 0;

  /// Per-query averages; 0 without queries.
  float averageVisits(size_t queries) const { return queries ? float(double(visits) / double(queries)) : 0.0f; }
  float averageCandidates(size_t queries) const {
    return queries ? float(double(candidates) / double(queries)) : 0.0f;
  }
};

/// For each query i with a descriptor, searches `polarity0` when its
/// polarity byte is 0 and `otherPolarity` otherwise (the same index for a
/// forest without polarity split) and, when there is a candidate met in at
/// least `minHits` leaves, writes out[i] = (i, origin of the nearest,
/// distance as float). An output shorter than the query list is first grown
/// to it; other slots are left as they are.
ForestMatchCounts matchWithForests(std::vector<MatchPair>& out, const std::vector<Feature*>& query, int minHits,
                                   const ForestIndex& polarity0, const ForestIndex& otherPolarity);

}  // namespace orvexAR
