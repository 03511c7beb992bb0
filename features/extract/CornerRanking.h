#pragma once
// Orders that rank corners and keypoints by descending score. The sorts that
// use them are not stable: among equal scores the order, and which of them
// survive a cut, is not defined.

#include "features/detect/CornerRecords.h"
#include "features/records/Keypoint.h"

namespace orvexAR {

/// Detector records by reference (pointer), higher score first.
struct XysScoreComparator {
  bool operator()(const xys* a, const xys* b) const { return a->score > b->score; }
};

/// Detector records by value, higher score first.
struct XysScoreComparator2 {
  bool operator()(const xys& a, const xys& b) const { return a.score > b.score; }
};

/// Keypoints by pointer, higher score first.
struct KeypointComp2 {
  bool operator()(const Keypoint* a, const Keypoint* b) const { return a->score > b->score; }
};

}  // namespace orvexAR
