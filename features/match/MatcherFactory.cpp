/*
 * Finds a matcher's type number by searching g_matchTypeName and allocates the matcher for a type
 * number; an unknown name ends as a null matcher.
 */
#include "features/match/MatcherFactory.h"

#include "features/match/DoubleForestMatcher.h"
#include "features/match/LinearMatcher.h"
#include "features/match/RSForestMatcher.h"

#include <cstring>

namespace orvexAR {

int MatcherFactory::getType(const char* name) {
  if (name == nullptr) return MATCH_TYPE_NONE;
  // MATCH_TYPE_NONE doubles as the row count, so it must stay equal to the table's length.
  for (int i = 0; i < MATCH_TYPE_NONE; ++i) {
    if (std::strncmp(name, g_matchTypeName[i], MATCH_TYPE_NAME_LENGTH) == 0) return i;
  }
  return MATCH_TYPE_NONE;
}

Matcher* MatcherFactory::createN(int type) {
  switch (type) {
    case MATCH_TYPE_LINEAR:
      return new LinearMatcher();
    case MATCH_TYPE_SPILL:
      return new RSForestMatcher();
    case MATCH_TYPE_DOUBLE:
      return new DoubleForestMatcher();
    default:
      return nullptr;
  }
}

}  // namespace orvexAR
