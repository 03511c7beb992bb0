#pragma once
// OrderGenerator: the process-wide cache of spiral search orders, one list of
// offsets per radius. The list of radius r starts at (0, 0) and walks the
// square rings 1 .. r - 1 clockwise from each ring's top-left corner, keeping
// the offsets with x^2 + y^2 <= (r - 1)^2; radius 1 or less gives (0, 0)
// alone. The patch search visits the offsets in this order, so a match near
// the prediction is met first.
//
// Threading: every thread that searches patches (the tracking thread and the
// mapping threads) shares the one cache. `cacheLock()` guards the map from
// radius to list: every lookup and first-time generation runs under it. A
// list never moves or changes once generated (the map holds each list behind
// its own allocation), so a reference handed out stays valid for the life of
// the process while other threads add radii.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "features/detect/CornerRecords.h"

namespace orvexAR {

class OrderGenerator {
 public:
  /// The cached order of `radius`, generated on first request. The reference
  /// stays valid and unchanged for the life of the process.
  static const std::vector<xy>& getOrder(int radius);
  /// Generates and caches the order of `radius` if it is not cached yet.
  static void generate(int radius);
  /// The order of `radius`, computed without the cache.
  static std::vector<xy> makeOrder(int radius);

 private:
  /// Find-or-generate; the caller holds cacheLock().
  static const std::vector<xy>& findOrGenerateLocked(int radius);
  /// Guards orderMap().
  static std::mutex& cacheLock();
  /// Radius -> order; each list is allocated once and never touched again.
  static std::map<int, std::unique_ptr<const std::vector<xy>>>& orderMap();
};

}  // namespace orvexAR
