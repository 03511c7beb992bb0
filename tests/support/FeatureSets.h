#pragma once
// Feature sets with their own descriptor storage for the matcher tests and
// benchmarks: clustered synthetic descriptors from a fixed seed, the
// descriptors of a sample photo, exhaustive nearest neighbours and recall.

#include "features/records/Feature.h"
#include "features/records/MatchPair.h"

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace orvexAR::test {

/// Features that own their descriptors; list() stays valid while the set
/// lives (adding never moves a feature, nor does moving the set). Not
/// copyable: a copy's list would name the original's features.
class FeatureSet {
 public:
  using Descriptor = std::array<uint8_t, 36>;

  FeatureSet() = default;
  FeatureSet(FeatureSet&&) = default;
  FeatureSet& operator=(FeatureSet&&) = default;
  FeatureSet(const FeatureSet&) = delete;
  FeatureSet& operator=(const FeatureSet&) = delete;

  /// Appends a feature with a copy of the 36 bytes.
  Feature* add(const Descriptor& descriptor, uint8_t polarity);
  /// Appends copies of every feature of `other` (descriptor and polarity).
  void addAll(const FeatureSet& other);
  std::vector<Feature*>& list() { return m_list; }
  const std::vector<Feature*>& list() const { return m_list; }
  size_t size() const { return m_list.size(); }

 private:
  std::deque<Descriptor> m_descriptors;
  std::deque<Feature> m_features;
  std::vector<Feature*> m_list;
};

/// Train and query sets drawn around the same cluster centres: centre bytes
/// uniform in 0..200, samples = centre + Gaussian noise (clamped to a
/// byte), polarity alternating between clusters.
void clusteredSets(uint32_t seed, int clusters, int trainPerCluster, int queriesPerCluster, float noise,
                   FeatureSet& train, FeatureSet& query);

/// The 36-byte descriptors of up to `maxCount` strongest OAST corners of a
/// sample photo (scaled by `scale`), one orientation each, without blur.
/// Empty (with a test failure) when the photo is missing.
FeatureSet photoFeatures(const std::string& name, int maxCount, double scale = 1.0);

/// Smallest descriptor distance of each query among the train features
/// (only those of the query's polarity, 0 or other, when `samePolarity`);
/// -1 when there is none.
std::vector<int32_t> nearestDistances(const FeatureSet& train, const FeatureSet& query, bool samePolarity);

/// Share of the queries with a truth (distance >= 0) whose pair reports a
/// train feature at that distance.
double recallAt1(const std::vector<MatchPair>& matches, const std::vector<int32_t>& truth);

}  // namespace orvexAR::test
