/*
 * Compares each query descriptor with every train descriptor and keeps the smallest distance;
 * setFeatures stores just the list pointer, so match reads the list as it stands at the call.
 */
#include "features/match/LinearMatcher.h"

#include "features/descriptor/DescriptorExtractor.h"
#include "features/records/Feature.h"
#include "features/records/MatchPair.h"
#include "foundation/image/ImageKernels.h"

#include <climits>

namespace orvexAR {

LinearMatcher::LinearMatcher() : Matcher(g_matchTypeName[MATCH_TYPE_LINEAR]) {}

LinearMatcher::~LinearMatcher() = default;

bool LinearMatcher::setFeatures(std::vector<Feature*>* train) {
  m_train = train;
  return true;
}

void LinearMatcher::match(std::vector<MatchPair>* matches, std::vector<Feature*>* query) {
  if (matches == nullptr) return;
  matches->clear();
  if (query == nullptr) return;
  matches->reserve(query->size());
  const size_t trainCount = m_train != nullptr ? m_train->size() : 0;
  for (size_t i = 0; i < query->size(); ++i) {
    const Feature* q = (*query)[i];
    int32_t best = INT_MAX;
    int32_t bestIndex = -1;
    if (q != nullptr && q->descriptor != nullptr) {
      for (size_t j = 0; j < trainCount; ++j) {
        const Feature* t = (*m_train)[j];
        if (t == nullptr || t->descriptor == nullptr) continue;
        const int32_t d = neon_compare_desc(DescriptorExtractor::m_descLen, q->descriptor, t->descriptor);
        // The strict comparison keeps the first of equal distances: 9, 4, 4 gives index 1.
        if (best > d) {
          best = d;
          bestIndex = int32_t(j);
        }
      }
    }
    // Appended even when nothing was compared, so pair i belongs to query i. The conversion to
    // float rounds INT_MAX up to 2147483648.
    matches->emplace_back(int(i), bestIndex, float(best));
  }
}

}  // namespace orvexAR
