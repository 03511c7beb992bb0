/*
 * Maps a name to a type number, and a type number to a newly allocated indexer.
 */
#include "features/match/IndexerFactory.h"

#include "features/match/DoubleForestIndexer.h"

#include <cstring>

namespace orvexAR {

int IndexerFactory::getType(const char* name) {
  // Seven bytes include the terminating zero, so "DOUBLE2" gives INDEXER_TYPE_NONE.
  if (name != nullptr && std::strncmp(name, g_indexerTypeName[INDEXER_TYPE_DOUBLE], 7) == 0) {
    return INDEXER_TYPE_DOUBLE;
  }
  return INDEXER_TYPE_NONE;
}

Indexer* IndexerFactory::createN(int type) {
  return type == INDEXER_TYPE_DOUBLE ? new DoubleForestIndexer() : nullptr;
}

}  // namespace orvexAR
