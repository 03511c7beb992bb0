#pragma once
// The stored-object mode: recognises and tracks prepared 3-D objects whose
// maps are registered with addMap.
//
// This build holds no localiser yet: no map file loads and nothing is
// published.
//
// Threading: boot runs on the tracking thread; unboot and getNearestPoint
// may come from the application's threads. The mode's own lock m_modeLock
// guards the state.

#include <mutex>
#include <string>

#include "runtime/IOLogic.h"

namespace orvexAR {

class ObjectTrackingLogic : public IOLogic {
 public:
  ObjectTrackingLogic() = default;
  ~ObjectTrackingLogic() override = default;

  /// Null: the mode hands out no map.
  void* getMap() override { return nullptr; }
  /// Loads every registered map file ("fail to load %s" for one that
  /// cannot be read) and empties the registered list.
  void boot() override;
  /// Clears the mode: state 0.
  void unboot() override;
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  /// False: the mode saves nothing.
  bool save(const char*) override { return false; }
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  /// The nearest map point to the screen point in the newest tracked image;
  /// `world` stays as it was while no image has been tracked.
  void getNearestPoint(float* screen, float* world) override;

 private:
  std::mutex m_modeLock;  ///< the mode's own lock: guards the state
};

}  // namespace orvexAR
