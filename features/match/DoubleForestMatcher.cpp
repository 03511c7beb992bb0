/*
 * Keeps two polarity indexes in step with a train list and answers queries from them. Trees come
 * either from training in setFeatures or from load, and m_loaded tells setFeatures which case it
 * faces. Descriptors and origins are always rebuilt from the list, because loaded trees hold only
 * member numbers that mean nothing without it.
 */
#include "features/match/DoubleForestMatcher.h"

#include "features/match/ForestBlock.h"
#include "features/match/ForestMatch.h"
#include "features/records/Feature.h"
#include "foundation/Configuration.h"
#include "foundation/util/Log.h"

#include <ostream>
#include <utility>

namespace orvexAR {

DoubleForestMatcher::DoubleForestMatcher()
    : Matcher(g_matchTypeName[MATCH_TYPE_DOUBLE]), m_engine(Configuration::Global::RANDOM_SEED) {}

DoubleForestMatcher::~DoubleForestMatcher() = default;

bool DoubleForestMatcher::setFeatures(std::vector<Feature*>* train) {
  for (ForestIndex& f : m_forests) {
    f.descriptors.clear();
    f.origin.clear();
    f.searchable = false;
  }
  m_hasFeatures = true;
  if (train != nullptr) {
    for (size_t i = 0; i < train->size(); ++i) {
      const Feature* f = (*train)[i];
      if (f == nullptr || f->polarity > 1) continue;
      m_forests[f->polarity].add(f->descriptor, int32_t(i));
    }
  }
  if (m_loaded) {
    for (ForestIndex& f : m_forests) f.updateSearchable();
    // Both forests must fit their new lists; if one does not, both are discarded and trained
    // again.
    if (m_forests[0].searchable && m_forests[1].searchable) return false;
    logLine("Loaded forests name features the map does not have; training them from the features");
    m_loaded = false;
  }
  // Old trees number the previous features, so they go before the size check can return early.
  for (ForestIndex& f : m_forests) {
    f.forest.clear();
    f.searchable = false;
  }
  // One short polarity blocks both: 500 features of polarity 1 with 19 of polarity 0 leave no
  // trees at all.
  if (int(m_forests[1].descriptors.size()) < MIN_FEATURE_COUNT ||
      int(m_forests[0].descriptors.size()) < MIN_FEATURE_COUNT) {
    return false;
  }
  const SpillTreeRules rules;  // mean threshold at 0 and 255, no stop
  for (int p : {1, 0}) {
    m_forests[p].forest.build(m_forests[p].descriptors, rules, m_engine);
    m_forests[p].updateSearchable();
  }
  return true;
}

void DoubleForestMatcher::match(std::vector<MatchPair>* matches, std::vector<Feature*>* query) {
  m_aveSearchCount = 0.0f;
  m_aveCompareCount = 0.0f;
  if (matches == nullptr || query == nullptr) return;
  const ForestMatchCounts counts = matchWithForests(*matches, *query, 2, m_forests[0], m_forests[1]);
  m_aveSearchCount = counts.averageVisits(query->size());
  m_aveCompareCount = counts.averageCandidates(query->size());
}

bool DoubleForestMatcher::save(std::ostream&) { return true; }

bool DoubleForestMatcher::load(std::FILE* file) {
  m_loaded = false;
  SpillForest forest1, forest0;
  if (!readForestBlock(file, false, forest1, forest0)) return false;
  ForestIndex* targets[2] = {&m_forests[1], &m_forests[0]};
  SpillForest* read[2] = {&forest1, &forest0};
  // Before the first setFeatures there are no lists to check against, so the test is left to
  // updateSearchable in that later call.
  if (m_hasFeatures) {
    for (int k = 0; k < 2; ++k) {
      if (read[k]->memberBound() > int32_t(targets[k]->descriptors.size())) {
        logLine("Forest data block rejected: a member names a feature the map does not have");
        return false;
      }
    }
  }
  // Reached only after both forests passed, so one is never replaced without the other.
  for (int k = 0; k < 2; ++k) {
    targets[k]->forest = std::move(*read[k]);
    targets[k]->updateSearchable();
  }
  m_loaded = true;
  return true;
}

}  // namespace orvexAR
