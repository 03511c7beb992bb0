/*
 * Supplies the matcher name table, inert defaults, and a static thread entry that forwards a Job
 * to the virtual match.
 */
#include "features/match/Matcher.h"

namespace orvexAR {

// Rows must follow the MatchType order, because MatcherFactory::getType returns the row number as
// the type.
const char g_matchTypeName[3][MATCH_TYPE_NAME_LENGTH] = {"LINEAR", "SPILL ", "DOUBLE"};

Matcher::~Matcher() = default;

bool Matcher::setFeatures(std::vector<Feature*>*) { return false; }

void Matcher::match(std::vector<MatchPair>*, std::vector<Feature*>*) {}

bool Matcher::save(std::ostream&) { return false; }

bool Matcher::save(char*, int&) { return false; }

bool Matcher::load(std::FILE*) { return false; }

void* Matcher::match(void* job) {
  const Job* j = static_cast<const Job*>(job);
  if (j != nullptr && j->matcher != nullptr && j->matches != nullptr && j->query != nullptr) {
    j->matcher->match(j->matches, j->query);
  }
  return nullptr;
}

}  // namespace orvexAR
