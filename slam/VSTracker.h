#pragma once
// VSTracker: the map tracker of the SLAM mode. So far it offers the depth
// statistics of a tracked point set, which the mapper's two-view start also
// uses.

#include <vector>

namespace orvexAR {

class Mappoint;

class VSTracker {
 public:
  /// Over the points with the inlier flag set whose camera-frame depth
  /// (cameraPosition.z) exceeds MathUtil::float_epsilon: the median (element
  /// count / 2 of the ascending depths) and the smallest depth. False, both
  /// outputs untouched, when no point qualifies.
  static bool calculateDepthStatistics(float& median, float& minimum, const std::vector<Mappoint*>& points);
};

}  // namespace orvexAR
