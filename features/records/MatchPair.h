#pragma once
// MatchPair: one result of matching a query feature against train features.

#include <cstdint>

namespace orvexAR {

class MatchPair {
 public:
  /// Index of the query feature.
  int32_t queryIndex = -1;
  /// Index of the matched train feature; -1 when unmatched.
  int32_t trainIndex = -1;
  /// Descriptor distance (sum of squared byte differences).
  float distance = 0.0f;
  /// One-byte flag, false in every constructor.
  bool flag = false;

  /// -1, -1, 0, false.
  MatchPair() = default;
  /// The given indices; distance 0.
  MatchPair(int query, int train) : queryIndex(query), trainIndex(train) {}
  /// The given indices and distance.
  MatchPair(int query, int train, float distance_)
      : queryIndex(query), trainIndex(train), distance(distance_) {}
};

}  // namespace orvexAR
