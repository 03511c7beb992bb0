/*
 * Finds the nearest indexed descriptor by counting, per member, how many of the reached leaves
 * hold it, then comparing those with enough hits. The counters outlive a query, so each one must
 * be back at 0 when it ends.
 */
#include "features/match/ForestIndex.h"

#include "features/descriptor/DescriptorExtractor.h"
#include "foundation/image/ImageKernels.h"

namespace orvexAR {

CandidateSearch::CandidateSearch(const ForestIndex& index)
    : m_index(index), m_hits(index.searchable ? index.descriptors.size() : 0, 0) {}

int32_t CandidateSearch::nearest(const uint8_t* query, int minHits, int32_t& distance, int& visits,
                                 int& candidates) {
  if (!m_index.searchable || query == nullptr) return -1;
  const SpillForest& forest = m_index.forest;
  m_met.clear();
  for (int t = 0; t < SpillTreeShape::TREE_COUNT; ++t) {
    const int32_t l = forest.findLeaf(t, query, visits);
    if (l < 0) continue;
    const RSLeaf leaf = forest.leaf(l);
    for (int32_t k = 0; k < leaf.count; ++k) {
      const int32_t m = leaf.members[k];
      ++m_hits[size_t(m)];
      m_met.push_back(m);
    }
  }
  int32_t best = -1;
  int32_t bestDistance = 0;
  for (int32_t m : m_met) {
    const uint8_t hits = m_hits[size_t(m)];
    // Zeroing here both resets for the next query and removes duplicates: a member met in 3 leaves
    // is listed three times, reads 3 first and 0 afterwards. This relies on minHits being at least
    // 1.
    m_hits[size_t(m)] = 0;
    if (hits < minHits) continue;
    ++candidates;
    const uint8_t* d = m_index.descriptors[size_t(m)];
    if (d == nullptr) continue;
    const int32_t e = neon_compare_desc(DescriptorExtractor::m_descLen, query, d);
    if (best < 0 || e < bestDistance) {
      best = m;
      bestDistance = e;
    }
  }
  if (best >= 0) distance = bestDistance;
  return best;
}

}  // namespace orvexAR
