#pragma once
// Creates indexers from a type number or a 7-byte name.

#include "features/match/Indexer.h"

namespace orvexAR {

class IndexerFactory {
 public:
  /// 0 when `name` equals "DOUBLE" over at most the 7 bytes of the entry,
  /// else 1 (also for null).
  static int getType(const char* name);
  /// A new DoubleForestIndexer for 0, owned by the caller; null otherwise.
  static Indexer* createN(int type);
};

}  // namespace orvexAR
