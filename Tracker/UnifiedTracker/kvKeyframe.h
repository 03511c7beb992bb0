#pragma once
// Keyframe of the scanning family: a kvFrame that has entered a map, with a
// process-wide id and two flags that no mode reads after construction.
// Made by kvFrame::generateKeyframe (tracking thread) and by the map reader;
// owned by its map and destroyed through the kvFrame destructor.
//
// Threading: ids come from one atomic counter, so keyframes may be made on
// several threads at once; ids start at 1 and are never reused within a
// process. The rest follows kvFrame.

#include "Tracker/UnifiedTracker/kvFrame.h"

#include <atomic>
#include <cstdint>

namespace orvexAR {

class kvKeyframe : public kvFrame {
 public:
  /// Ids handed out so far; the next keyframe takes the incremented value.
  static std::atomic<int32_t> generatedKeyframeCount;

  /// A kvFrame with the keyframe flag set, the next id, both flags false.
  kvKeyframe();
  ~kvKeyframe() override = default;

  int getKeyframeId() const { return keyframeId_; }
  /// Overwrites the id (the counter is not touched).
  void setKeyframeid(int id) { keyframeId_ = id; }
  void setFixed(bool fixed) { fixed_ = fixed; }
  bool isFixed() const { return fixed_; }
  void setForwardSearch(bool forward) { forwardSearch_ = forward; }
  bool useForwardSearch() const { return forwardSearch_; }

 private:
  int32_t keyframeId_;
  bool fixed_ = false;
  bool forwardSearch_ = false;
};

}  // namespace orvexAR
