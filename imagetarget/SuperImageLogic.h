#pragma once
// The image-target tracking mode: recognises and tracks planar images
// registered as ".2dmap" maps, trained images or cloud targets, in normal,
// extended (with its own map) or multi-target tracking.
//
// This build holds no recogniser yet: it loads no map and publishes no
// trackable; its states and tracking switches behave as with nothing loaded.
//
// Threading: boot, unboot and the tracking switches run on the tracking
// thread; pause and resume may come from the application's threads. The
// mode's own lock m_modeLock guards the state and the tracking switch.

#include <mutex>
#include <string>

#include "runtime/IOLogic.h"

namespace orvexAR {

class SuperImageLogic : public IOLogic {
 public:
  /// The tracking switches.
  enum TrackingKind { NORMAL = 0, EXTENDED = 1, MULTI = 2 };

  SuperImageLogic() = default;
  ~SuperImageLogic() override = default;

  void* getMap() override { return nullptr; }
  /// In state 0: loads every entry registered with addMap (an entry that
  /// cannot be loaded is reported "fail to load %s" and skipped), empties
  /// the registered list and enters state 2. Nothing in another state.
  void boot() override;
  /// State 0; nothing when already in state 0.
  void unboot() override;
  /// Stops (pause) or restarts (resume) the extended-tracking mapper; no
  /// effect outside extended tracking.
  void pause() override;
  void resume() override;
  /// Keyframes of the current target map; 0 when none.
  int getKeyframeCount() override;
  int getFeatureCount() override { return 0; }
  bool save(const char* path) override;
  /// Number of loaded target maps.
  int getMapCount() override;
  std::string getMapUuid(int map) override;
  unsigned char* getMapKeyframe(int map) override;
  int getMapKeyframeSize(int map) override;
  int getMapKeyframeWidth(int map) override;
  int getMapKeyframeHeight(int map) override;
  /// Switch the tracking kind and return to state 2 when booted.
  void enableNormalTracking() override;
  void enableExtendedTracking() override;
  void enableMultiTracking() override;

  TrackingKind getTrackingKind();

 private:
  void switchTracking(TrackingKind kind);

  std::mutex m_modeLock;          ///< the mode's own lock: state and tracking kind
  TrackingKind m_kind = NORMAL;   ///< guarded by m_modeLock
};

}  // namespace orvexAR
