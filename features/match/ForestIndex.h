#pragma once
// ForestIndex: one spill forest with the descriptors it indexes, and the
// candidate search of one match call over it.
//
// A query descends the four trees; the members of the four leaves it
// reaches are candidates when they were met in at least `minHits` leaves
// (1: the union; 2: the double forest's rule), each taken once in the order
// it was first met, and the nearest candidate by descriptor distance wins,
// the first of equal distances winning.

#include "features/match/SpillTree.h"

#include <cstdint>
#include <vector>

namespace orvexAR {

struct ForestIndex {
  SpillForest forest;
  /// Descriptor of each indexed feature, in list order; not owned.
  std::vector<const uint8_t*> descriptors;
  /// What a match reports for each indexed feature: its position in the
  /// map's list, or the index of its target.
  std::vector<int32_t> origin;
  /// Trees present and every member names an indexed feature.
  bool searchable = false;

  /// Appends one indexed feature.
  void add(const uint8_t* descriptor, int32_t originIndex) {
    descriptors.push_back(descriptor);
    origin.push_back(originIndex);
  }
  /// Sets `searchable` from the trees and the indexed features.
  void updateSearchable() {
    searchable = forest.hasTrees() && forest.memberBound() <= int32_t(descriptors.size());
  }
  /// Removes trees and features.
  void clear() {
    forest.clear();
    descriptors.clear();
    origin.clear();
    searchable = false;
  }
};

/// Scratch of one match call over one index: a hit counter per feature.
/// One search per thread.
class CandidateSearch {
 public:
  explicit CandidateSearch(const ForestIndex& index);

  /// Nearest candidate of `query` (36 bytes): its position in the index, or
  /// -1 without candidate (also when the index is not searchable). Sets
  /// `distance` when found; adds the nodes visited to `visits` and the
  /// candidates compared to `candidates`.
  int32_t nearest(const uint8_t* query, int minHits, int32_t& distance, int& visits, int& candidates);

 private:
  const ForestIndex& m_index;
  /// Leaves of the current query that held each feature; all 0 between queries.
  std::vector<uint8_t> m_hits;
  /// Members met by the current query, in order.
  std::vector<int32_t> m_met;
};

}  // namespace orvexAR
