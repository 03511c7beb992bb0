/*
 * Gives indexers inert defaults to override, and a static entry that unpacks a Job and reaches the
 * derived match by virtual dispatch.
 */
#include "features/match/Indexer.h"

namespace orvexAR {

const char g_indexerTypeName[1][7] = {"DOUBLE"};

Indexer::~Indexer() = default;

bool Indexer::isIndexable() { return true; }

void Indexer::addFeatures(std::vector<Feature*>) {}

void Indexer::build() {}

void Indexer::match(std::vector<MatchPair>*, std::vector<Feature*>*) {}

bool Indexer::save(std::ostream&) { return false; }

bool Indexer::load(std::FILE*) { return false; }

void* Indexer::match(void* job) {
  // The cast is unchecked: job must be null or point to a Job.
  const Job* j = static_cast<const Job*>(job);
  if (j != nullptr && j->indexer != nullptr && j->matches != nullptr && j->query != nullptr) {
    j->indexer->match(j->matches, j->query);
  }
  return nullptr;
}

}  // namespace orvexAR
