#include "slam/VSTracker.h"

#include <algorithm>
#include <cmath>

#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"

namespace orvexAR {

bool VSTracker::calculateDepthStatistics(float& median, float& minimum, const std::vector<Mappoint*>& points) {
  std::vector<float> depths;
  depths.reserve(points.size());
  for (const Mappoint* p : points) {
    if (p == nullptr || !p->inlier) continue;
    const float z = p->cameraPosition.z();
    // Written so that a depth that is not a number does not qualify.
    if (z > MathUtil::float_epsilon && std::isfinite(z)) depths.push_back(z);
  }
  if (depths.empty()) return false;
  std::sort(depths.begin(), depths.end());
  median = depths[depths.size() / 2];
  minimum = depths.front();
  return true;
}

}  // namespace orvexAR
