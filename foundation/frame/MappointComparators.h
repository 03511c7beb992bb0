#pragma once
// Orders of map points that trackers sort by: deepest first, refined longest
// ago first, highest state first. Strict weak orders on the fields named;
// callers use std::stable_sort where ties must keep their order.

#include "foundation/frame/Mappoint.h"

namespace orvexAR {

/// Camera-frame depth, deepest first.
struct MappointDepthComparator {
  bool operator()(const Mappoint* a, const Mappoint* b) const {
    return a->cameraPosition.z() > b->cameraPosition.z();
  }
};

/// Frame id of the last position refinement, oldest first.
struct MappointUpdateComparator {
  bool operator()(const Mappoint* a, const Mappoint* b) const {
    return a->lastUpdateFrameId < b->lastUpdateFrameId;
  }
};

/// State (pointLevel), highest first.
struct MappointLevelComparator {
  bool operator()(const Mappoint* a, const Mappoint* b) const { return a->pointLevel > b->pointLevel; }
};

}  // namespace orvexAR
