#pragma once
// DoubleForestMatcher: the matcher of every trained image target. Two
// forests of four spill trees, forest 1 over the train features of polarity
// 1 and forest 0 over those of polarity 0; a query is compared only with
// features of its polarity (forest 0 for polarity 0, forest 1 for any other
// value) that at least two of the four trees put in its leaf.
//
// The forests are trained from the features, or read from the forest data
// block that may follow the matcher's name in a map file (load, then
// setFeatures). Saving writes no block.

#include "features/match/ForestIndex.h"
#include "features/match/Matcher.h"

#include <cstdint>
#include <random>

namespace orvexAR {

class DoubleForestMatcher : public Matcher {
 public:
  /// Fewest features of each polarity that are trained.
  static constexpr int MIN_FEATURE_COUNT = 20;

  DoubleForestMatcher();
  ~DoubleForestMatcher() override;

  /// Sorts the train features by polarity (1 into forest 1, 0 into forest
  /// 0, any other value into neither), remembering each one's position in
  /// the list. With loaded forests whose members all name features of
  /// their polarity, returns false and keeps them; loaded forests naming a
  /// feature beyond their polarity's list are dropped (one diagnostic line)
  /// and the forests are trained instead. With fewer than 20 features of
  /// either polarity returns false and trains nothing; else trains forest
  /// 1, then forest 0, and returns true.
  bool setFeatures(std::vector<Feature*>* train) override;
  /// For each query i with a descriptor and a candidate, out[i] = (i,
  /// position of the nearest in the train list, distance); other slots are
  /// left as they are (an output shorter than the query list is first grown
  /// to it). Untrained forests find nothing. Sets the average search and
  /// compare counts (0 after a call without queries).
  void match(std::vector<MatchPair>* matches, std::vector<Feature*>* query) override;
  using Matcher::save;
  /// Writes nothing; true.
  bool save(std::ostream& stream) override;
  /// Reads the forest data block; true and the loaded flag set when it is
  /// well formed, else false with the flag clear and the forests as before.
  bool load(std::FILE* file) override;

  /// The forests came from a data block.
  bool isLoaded() const { return m_loaded; }
  /// Reseeds the engine that draws split bytes and shuffles member lists.
  void setSeed(uint32_t seed) { m_engine.seed(seed); }
  /// Forest of polarity 1 or 0 (empty when untrained).
  const SpillForest& forest(int polarity) const { return m_forests[polarity == 0 ? 0 : 1].forest; }

 private:
  /// The forests came from a data block.
  bool m_loaded = false;
  /// setFeatures has run.
  bool m_hasFeatures = false;
  /// m_forests[1] for polarity 1, m_forests[0] for polarity 0; origin =
  /// position in the train list.
  ForestIndex m_forests[2];
  /// Draws split bytes and shuffles; seeded with the engine's default seed.
  std::mt19937 m_engine;
};

}  // namespace orvexAR
