/*
 * Trains a spill forest over the train descriptors and answers queries through matchWithForests.
 * m_engine carries its state from one training to the next, so training again on the same list
 * without setSeed can give other trees.
 */
#include "features/match/RSForestMatcher.h"

#include "features/match/ForestMatch.h"
#include "features/records/Feature.h"
#include "foundation/Configuration.h"

#include <ostream>

namespace orvexAR {

RSForestMatcher::RSForestMatcher()
    : Matcher(g_matchTypeName[MATCH_TYPE_SPILL]), m_engine(Configuration::Global::RANDOM_SEED) {}

RSForestMatcher::~RSForestMatcher() = default;

bool RSForestMatcher::setFeatures(std::vector<Feature*>* train) {
  m_train = train;
  // Cleared before the size check, so a refused list also discards the earlier forest.
  m_index.clear();
  if (train == nullptr || int(train->size()) < MIN_FEATURE_COUNT) return false;
  for (size_t i = 0; i < train->size(); ++i) {
    const Feature* f = (*train)[i];
    m_index.add(f != nullptr ? f->descriptor : nullptr, int32_t(i));
  }
  // The node table of n features has int(n x 1.15 x 3) x 4 entries; nodes
  // taken from the queue beyond it are not split.
  SpillTreeRules rules;
  rules.meanAtExtremes = false;
  // Truncation comes before the factor 4: 101 features give 348.45, cut to 348, so nodes from
  // index 1392 on become leaves.
  rules.stopNodeIndex = int32_t(float(train->size()) * 1.15f * 3.0f) * 4;
  m_index.forest.build(m_index.descriptors, rules, m_engine);
  m_index.updateSearchable();
  return true;
}

void RSForestMatcher::match(std::vector<MatchPair>* matches, std::vector<Feature*>* query) {
  m_aveSearchCount = 0.0f;
  m_aveCompareCount = 0.0f;
  if (matches == nullptr || query == nullptr) return;
  // Passing m_index twice makes both polarities share one search; minHits 1 accepts a candidate
  // met in a single leaf.
  const ForestMatchCounts counts = matchWithForests(*matches, *query, 1, m_index, m_index);
  m_aveSearchCount = counts.averageVisits(query->size());
  m_aveCompareCount = counts.averageCandidates(query->size());
}

bool RSForestMatcher::save(std::ostream&) { return true; }

bool RSForestMatcher::load(std::FILE*) { return true; }

}  // namespace orvexAR
