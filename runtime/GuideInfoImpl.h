#pragma once
// Snapshot of TrackedInfo for the application. A tracker wrapper creates it
// on the first getGuideInfo and refreshes it with update() on every later
// call; its buffers stay valid until the next update or clear.
//
// Threading: used by the application thread that asked for it.

#include <orvexAR/GuideInfo.h>

#include <array>
#include <string>
#include <vector>

#include "runtime/TrackedInfo.h"

namespace orvexAR {

class GuideInfoImpl : public GuideInfo {
 public:
  GuideInfoImpl();

  float getInitializingProgress() override;
  int getKeyframeCount() override { return keyframeCount_; }
  int getFeatureCount() override { return featureCount_; }
  float* getFeatureBuffer() override { return features_.data(); }
  float* getBoundingBox() override { return box_.data(); }
  const char* getTagAnchors() override { return anchors_.empty() ? nullptr : anchors_.data(); }
  int getTagAnchorsLength() override { return static_cast<int>(anchors_.size()); }

  /// Refreshes from TrackedInfo when it holds an update.
  void update();
  /// Counts 0, anchors released, box zeroed (when map building stops).
  void clear();

 private:
  std::vector<float> features_;  ///< 1000 x (x, y, z).
  int featureCount_ = 0;
  int keyframeCount_ = 0;
  std::array<float, TrackedInfo::BOX_FLOATS> box_{};
  std::string anchors_;
};

}  // namespace orvexAR
