/*
 * Runs each query descriptor through one of two forest indexes and stores the nearest hit in the
 * output slot of the same query number, summing search costs for the caller's averages.
 */
#include "features/match/ForestMatch.h"

#include "features/records/Feature.h"
#include "features/records/MatchPair.h"

#include <optional>

namespace orvexAR {

ForestMatchCounts matchWithForests(std::vector<MatchPair>& out, const std::vector<Feature*>& query, int minHits,
                                   const ForestIndex& polarity0, const ForestIndex& otherPolarity) {
  ForestMatchCounts counts;
  if (out.size() < query.size()) out.resize(query.size());
  CandidateSearch searchOther(otherPolarity);
  std::optional<CandidateSearch> search0;  // only when the polarities have their own forests
  if (&polarity0 != &otherPolarity) search0.emplace(polarity0);
  for (size_t i = 0; i < query.size(); ++i) {
    const Feature* q = query[i];
    if (q == nullptr || q->descriptor == nullptr) continue;
    const bool zero = q->polarity == 0;
    const ForestIndex& index = zero ? polarity0 : otherPolarity;
    int visits = 0;
    int candidates = 0;
    int32_t distance = 0;
    // With one shared index search0 stays empty, so a polarity-0 query uses searchOther, which
    // then covers that same index.
    CandidateSearch& search = zero && search0 ? *search0 : searchOther;
    const int32_t found = search.nearest(q->descriptor, minHits, distance, visits, candidates);
    counts.visits += visits;
    counts.candidates += candidates;
    // found is a position within the chosen index; origin translates it. A negative found leaves
    // the slot's earlier content.
    if (found >= 0) out[i] = MatchPair(int(i), index.origin[size_t(found)], float(distance));
  }
  return counts;
}

}  // namespace orvexAR
