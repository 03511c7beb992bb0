#pragma once
// One correspondence between measurements of two scanning frames: the two
// measurements, their indices in their lists and the match distance. Plain
// record; owns nothing.

#include <cstdint>

namespace orvexAR {

struct kvMea;

class MatchResult {
 public:
  /// Stores the five values.
  MatchResult(kvMea* first, int firstIndex, kvMea* second, int secondIndex, int distance)
      : firstIndex(firstIndex), secondIndex(secondIndex), first(first), second(second), distance(distance) {}
  MatchResult(const MatchResult&) = default;
  MatchResult& operator=(const MatchResult&) = default;
  /// Clears both references and sets the distance to -1.
  ~MatchResult() {
    first = nullptr;
    second = nullptr;
    distance = -1;
  }

  /// Index of `first` in its list.
  int32_t firstIndex;
  /// Index of `second` in its list.
  int32_t secondIndex;
  /// Measurement in the first frame; not owned.
  kvMea* first;
  /// Measurement in the second frame; not owned.
  kvMea* second;
  /// Match distance.
  int32_t distance;
};

}  // namespace orvexAR
