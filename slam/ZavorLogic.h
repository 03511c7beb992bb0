#pragma once
// The anchor mode: tracks the surroundings in a working map and keeps the
// anchors that JSON commands (key "zavor") place in it.
//
// This build holds no tracker or mapper yet: booting starts a map that
// never grows and nothing is published.
//
// Threading: boot runs on the tracking thread; unboot may come from the
// application's threads. The mode's own lock m_modeLock guards the state.

#include <mutex>
#include <string>

#include "runtime/IOLogic.h"

namespace orvexAR {

class ZavorLogic : public IOLogic {
 public:
  ZavorLogic() = default;
  ~ZavorLogic() override = default;

  void* getMap() override { return nullptr; }
  /// Mapping stopped and cleared, tracker and maps cleared; state 1.
  void boot() override;
  /// State 0, mapping stopped, tracker and maps cleared.
  void unboot() override;
  /// Keyframes of the working map.
  int getKeyframeCount() override { return 0; }
  /// Points of the working map.
  int getFeatureCount() override { return 0; }
  bool save(const char*) override { return false; }
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  /// Runs one JSON anchor command; unrecognised or malformed commands change
  /// nothing.
  void processAnchor(const std::string& command) override;

 private:
  std::mutex m_modeLock;  ///< the mode's own lock: guards the state
};

}  // namespace orvexAR
