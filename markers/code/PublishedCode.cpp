/*
 * Decides which code id is published: found() confirms or promotes an id, and both it and missed()
 * age the published one through missPublished().
 */
#include "markers/code/PublishedCode.h"

#include "foundation/Configuration.h"

namespace orvexAR {

void PublishedCode::found(const std::string& id, bool linear) {
  // A repeat of the published id returns before the candidate fields are touched, so a waiting
  // candidate neither gains a miss nor is dropped by it.
  if (m_published && id == m_id) {
    m_misses = 0;
    return;
  }
  if (linear) {
    if (m_candidateReads > 0 && id == m_candidate) {
      ++m_candidateReads;
    } else {
      m_candidate = id;
      m_candidateReads = 1;
    }
    m_candidateMisses = 0;
    if (m_candidateReads < Configuration::Global::LINEAR_CODE_READS_TO_PUBLISH) {
      missPublished();
      return;
    }
  }
  m_published = true;
  m_id = id;
  m_misses = 0;
  m_candidate.clear();
  m_candidateReads = 0;
  m_candidateMisses = 0;
}

void PublishedCode::missed() {
  missPublished();
  if (m_candidateReads > 0 &&
      ++m_candidateMisses >= Configuration::Global::CODE_MISSES_TO_WITHDRAW) {
    m_candidate.clear();
    m_candidateReads = 0;
    m_candidateMisses = 0;
  }
}

void PublishedCode::missPublished() {
  if (!m_published) return;
  // Losing the id does not reset the candidate, which can still be confirmed.
  if (++m_misses >= Configuration::Global::CODE_MISSES_TO_WITHDRAW) {
    m_published = false;
    m_id.clear();
    m_misses = 0;
  }
}

void PublishedCode::clear() { *this = PublishedCode(); }

}  // namespace orvexAR
