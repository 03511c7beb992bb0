/*
 * Collects feature lists, one per target, then flattens them into two indexes split by polarity,
 * where a feature's origin is its target's position in m_targets. Adding must come before build,
 * since m_built closes both addFeatures and build. A successful load sets the same flag.
 */
#include "features/match/DoubleForestIndexer.h"

#include "features/match/ForestBlock.h"
#include "features/match/ForestMatch.h"
#include "features/records/Feature.h"
#include "foundation/Configuration.h"

#include <ostream>
#include <utility>

namespace orvexAR {

DoubleForestIndexer::DoubleForestIndexer()
    : Indexer(g_indexerTypeName[INDEXER_TYPE_DOUBLE]), m_engine(Configuration::Global::RANDOM_SEED) {}

DoubleForestIndexer::~DoubleForestIndexer() = default;

bool DoubleForestIndexer::isIndexable() { return m_built; }

void DoubleForestIndexer::addFeatures(std::vector<Feature*> features) {
  if (m_built) return;
  m_targets.push_back(std::move(features));
  ++m_targetCount;
}

void DoubleForestIndexer::build() {
  if (m_built) return;
  for (size_t t = 0; t < m_targets.size(); ++t) {
    for (const Feature* f : m_targets[t]) {
      if (f == nullptr || f->polarity > 1) continue;
      m_forests[f->polarity].add(f->descriptor, int32_t(t));
    }
  }
  SpillTreeRules rules;
  rules.dropUnsplittable = true;
  // Both forests draw from the one engine, so this order is part of the result: swapping it gives
  // different trees for the same seed.
  for (int p : {1, 0}) {
    ForestIndex& index = m_forests[p];
    // The budget only decides whether to train. With 8 features 0.92 truncates to 0 and training
    // is skipped; with 9, 1.035 gives 1 and a budget of 4.
    const int32_t budget = int32_t(float(index.descriptors.size()) * 1.15f / 10.0f) * 4;
    if (budget > 0) index.forest.build(index.descriptors, rules, m_engine);
    index.updateSearchable();
  }
  m_built = true;
}

void DoubleForestIndexer::match(std::vector<MatchPair>* matches, std::vector<Feature*>* query) {
  if (matches == nullptr || query == nullptr) return;
  matchWithForests(*matches, *query, 1, m_forests[0], m_forests[1]);
}

bool DoubleForestIndexer::save(std::ostream&) { return true; }

bool DoubleForestIndexer::load(std::FILE* file) {
  // Reading into locals keeps the current forests intact when the block is rejected.
  SpillForest forest1, forest0;
  if (!readForestBlock(file, true, forest1, forest0)) return false;
  m_forests[1].forest = std::move(forest1);
  m_forests[0].forest = std::move(forest0);
  for (ForestIndex& index : m_forests) index.updateSearchable();
  m_built = true;
  return true;
}

}  // namespace orvexAR
