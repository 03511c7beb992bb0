#pragma once
// The scanned-object mode: relocalises against objects scanned into
// ".3dmap" files, tracks them and keeps their anchors.
//
// This build holds no relocaliser yet: no map file loads, nothing is
// published and no anchor command applies.
//
// Threading: boot and the tracking switches run on the tracking thread;
// analysisJsonCommand, save, unboot and getNearestPoint may come from the
// application's threads. The mode's own lock m_modeLock guards the state
// and the extended-tracking flag.

#include <mutex>
#include <string>

#include "runtime/IOLogic.h"

namespace orvexAR {

class NewObjectTrackingLogic : public IOLogic {
 public:
  NewObjectTrackingLogic() = default;
  ~NewObjectTrackingLogic() override = default;

  /// Null: the mode hands out no map object.
  void* getMap() override { return nullptr; }
  /// In state 0 with registered files: loads every ".3dmap" ("fail to load
  /// %s" for one that cannot be read) and starts relocalising.
  void boot() override;
  /// Stops the mode's threads, clears tracker, relocaliser and maps, state
  /// 0, and clears the guide data.
  void unboot() override;
  /// Keyframes of the current map.
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  /// Rewrites the loaded map file with its current anchors when a non-empty
  /// current map exists and extended tracking is off; true on success.
  bool save(const char* path) override;
  /// Loaded maps.
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  /// Null: the mode hands out no keyframe pixels.
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  /// Size, width and height of keyframe i of the current map.
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  /// Extended tracking off or on.
  void enableNormalTracking() override;
  void enableExtendedTracking() override;
  /// The nearest map point to the screen point in the newest tracked image;
  /// `world` stays as it was while no image has been tracked.
  void getNearestPoint(float* screen, float* world) override;

  /// In state 6 only, runs an "object" anchor command ("add_anchor",
  /// "remove_anchor") on the current map; any other text or state changes
  /// nothing. Called on the application's threads.
  virtual void analysisJsonCommand(const std::string& command);
  /// Loads the relocalisation vocabulary into the relocaliser; nothing
  /// without a relocaliser.
  virtual void setVocabulary(const char* path, bool isAssetFile);

  bool isExtendedTracking();

 private:
  std::mutex m_modeLock;    ///< the mode's own lock: state, extended flag
  bool m_extended = false;  ///< guarded by m_modeLock
};

}  // namespace orvexAR
