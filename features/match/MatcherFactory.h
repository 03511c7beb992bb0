#pragma once
// Creates matchers from a type number or from the 7-byte name a map file
// stores after its features.

#include "features/match/Matcher.h"

namespace orvexAR {

class MatcherFactory {
 public:
  /// The type whose g_matchTypeName entry equals `name`, compared over at
  /// most the 7 bytes of an entry (a name read from a file need not end
  /// inside them): "SPILL " gives 1, "SPILL" 3. MATCH_TYPE_NONE (3) for any
  /// other name or null.
  static int getType(const char* name);
  /// A new matcher of the type, owned by the caller; null outside 0 to 2.
  static Matcher* createN(int type);
};

}  // namespace orvexAR
