#pragma once
// RSForestMatcher: one forest of four randomised spill trees over all train
// features, polarity playing no part. A query is compared with every member
// of the four leaves it reaches. Saving writes no block and loading reads
// none: the forest is always trained from the features.

#include "features/match/ForestIndex.h"
#include "features/match/Matcher.h"

#include <cstdint>
#include <random>

namespace orvexAR {

class RSForestMatcher : public Matcher {
 public:
  /// Fewest train features that are trained.
  static constexpr int MIN_FEATURE_COUNT = 20;

  RSForestMatcher();
  ~RSForestMatcher() override;

  /// Keeps the pointer; with fewer than 20 train features returns false and
  /// trains nothing, else trains the forest and returns true.
  bool setFeatures(std::vector<Feature*>* train) override;
  void rebindFeatures(std::vector<Feature*>* train) override { m_train = train; }
  /// For each query i with a descriptor and a candidate, out[i] = (i,
  /// nearest train position, distance); other slots are left as they are
  /// (an output shorter than the query list is first grown to it). An
  /// untrained matcher finds nothing. Sets the average search and compare
  /// counts (0 after a call without queries).
  void match(std::vector<MatchPair>* matches, std::vector<Feature*>* query) override;
  using Matcher::save;
  /// Writes nothing; true.
  bool save(std::ostream& stream) override;
  /// Reads nothing; true.
  bool load(std::FILE* file) override;

  /// Reseeds the engine that draws split bytes and shuffles member lists.
  void setSeed(uint32_t seed) { m_engine.seed(seed); }
  /// The trained forest (empty when untrained).
  const SpillForest& forest() const { return m_index.forest; }

 private:
  /// The train list given to setFeatures; not owned.
  std::vector<Feature*>* m_train = nullptr;
  /// The forest over the train list; origin = train position.
  ForestIndex m_index;
  /// Draws split bytes and shuffles; seeded with the engine's default seed.
  std::mt19937 m_engine;
};

}  // namespace orvexAR
