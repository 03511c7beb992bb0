// Fuzz target: arbitrary bytes as the forest data block of a map file. The
// double-forest matcher and the indexer read it; whatever loads is given
// the fixture's features and queried with them, so a malformed tree that
// passes the reader shows up as a crash, an out-of-bounds access, a hang or
// a reported index outside the feature list.

#include "features/match/DoubleForestIndexer.h"
#include "features/match/DoubleForestMatcher.h"
#include "features/records/MatchPair.h"
#include "tests/fuzz/ForestBlockFixture.h"
#include "tests/fuzz/LoadFromBytes.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace orvexAR;

using orvexAR::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Rejected blocks print one diagnostic line each; keep them off the log.
  check(std::freopen("/dev/null", "w", stdout) != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ForestBlockFixture fixture;
  std::vector<Feature*>& features = fixture.list();
  {
    DoubleForestMatcher matcher;
    const bool loaded = fuzz::loadFromBytes(matcher, data, size);
    check(loaded == matcher.isLoaded());
    // A refused block leaves training from the features, which no input reaches.
    if (loaded) {
      matcher.setFeatures(&features);
      std::vector<MatchPair> out(features.size());
      matcher.match(&out, &features);
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].trainIndex < 0) continue;
        check(out[i].trainIndex < int(features.size()));
        check(features[size_t(out[i].trainIndex)]->polarity == features[i]->polarity);
      }
    }
  }
  {
    DoubleForestIndexer indexer;
    const bool loaded = fuzz::loadFromBytes(indexer, data, size);
    check(loaded == indexer.isIndexable());
    std::vector<MatchPair> out(features.size());
    indexer.match(&out, &features);
    for (const MatchPair& p : out) check(p.trainIndex == -1);  // a loaded indexer has no targets
  }
  return 0;
}
