/*
 * Takes ids from an atomic fetch_add, whose old value plus 1 starts them at 1.
 */
#include "Tracker/UnifiedTracker/kvKeyframe.h"

namespace orvexAR {

std::atomic<int32_t> kvKeyframe::generatedKeyframeCount{0};

kvKeyframe::kvKeyframe() : keyframeId_(generatedKeyframeCount.fetch_add(1) + 1) { keyframe_ = true; }

}  // namespace orvexAR
