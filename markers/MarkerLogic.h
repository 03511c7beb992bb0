#pragma once
// The square-marker mode: finds, identifies and tracks markers, in normal
// tracking on 400 x 300 standard images or enhanced tracking on 640 x 480.
//
// This build holds no detector yet: nothing is published.
//
// Threading: the tracking switches run on the tracking thread; pause and
// resume may come from the application's threads. The mode's own lock
// m_modeLock guards the state and the enhanced flag.

#include <mutex>
#include <string>

#include "runtime/IOLogic.h"

namespace orvexAR {

class MarkerLogic : public IOLogic {
 public:
  MarkerLogic() = default;
  ~MarkerLogic() override = default;

  void* getMap() override { return nullptr; }
  void boot() override {}
  void unboot() override;
  /// Standard frame size 400 x 300.
  void pause() override;
  /// Standard frame size 640 x 480 in enhanced tracking, else 400 x 300.
  void resume() override;
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  bool save(const char*) override { return false; }
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  /// Normal or enhanced marker tracking; state 0.
  void enableNormalTracking() override;
  void enableEnhancedTracking() override;

  bool isEnhancedTracking();

 private:
  std::mutex m_modeLock;    ///< the mode's own lock: state, enhanced flag
  bool m_enhanced = false;  ///< guarded by m_modeLock
};

}  // namespace orvexAR
