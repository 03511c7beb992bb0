#pragma once
// DoubleForestIndexer: two polarity forests of four spill trees over the
// features of all added targets (forest 1 for polarity 1, forest 0 for
// polarity 0). A query's candidates are all members of the four leaves it
// reaches in the forest of its polarity; the nearest names its target.
// Unlike the matchers' trees, a node whose split would separate nothing is
// closed without children and its members are dropped from that tree.

#include "features/match/ForestIndex.h"
#include "features/match/Indexer.h"

#include <cstdint>
#include <random>

namespace orvexAR {

class DoubleForestIndexer : public Indexer {
 public:
  DoubleForestIndexer();
  ~DoubleForestIndexer() override;

  /// The built flag (set by build and by a successful load).
  bool isIndexable() override;
  /// Before build: keeps a copy of the list as the next target (target
  /// index = targets added before). Ignored once built.
  void addFeatures(std::vector<Feature*> features) override;
  /// Once: sorts the features of every target, target by target in list
  /// order, into forest 1 (polarity 1) or forest 0 (polarity 0), leaving
  /// other polarity values out, trains forest 1, then forest 0, and sets the
  /// built flag. A forest of fewer than 9 features gets no tree (its node
  /// budget int(n x 1.15 / 10) x 4 is 0) and answers no query.
  void build() override;
  /// For each query i with a descriptor and a candidate, out[i] = (i,
  /// target index of the nearest, distance); other slots are left as they
  /// are (an output shorter than the query list is first grown to it).
  void match(std::vector<MatchPair>* matches, std::vector<Feature*>* query) override;
  /// Writes nothing; true.
  bool save(std::ostream& stream) override;
  /// Reads the forest data block (nodes without children allowed) and sets
  /// the built flag. A loaded indexer has no feature lists, so it answers no
  /// query. False, with nothing changed, for a malformed block.
  bool load(std::FILE* file) override;

  /// Reseeds the engine that draws split bytes and shuffles member lists.
  void setSeed(uint32_t seed) { m_engine.seed(seed); }
  /// Forest of polarity 1 or 0 (empty before build).
  const SpillForest& forest(int polarity) const { return m_forests[polarity == 0 ? 0 : 1].forest; }

 private:
  bool m_built = false;
  /// One copy of each added target's list; the features are not owned.
  std::vector<std::vector<Feature*>> m_targets;
  /// m_forests[1] for polarity 1, m_forests[0] for polarity 0; origin =
  /// target index.
  ForestIndex m_forests[2];
  /// Draws split bytes and shuffles; seeded with the engine's default seed.
  std::mt19937 m_engine;
};

}  // namespace orvexAR
