#pragma once
// The scanned-object mode: relocalises against objects scanned into
// ".3dmap" files, tracks them and keeps their anchors.
//
// This build holds no relocaliser yet: no map file loads, so there is no
// current map, nothing is published and no anchor command applies.
//
// Threading: boot and the tracking switches run on the tracking thread;
// analysisJsonCommand, save, unboot and getNearestPoint may come from the
// application's threads. A command holds the base lock m_lock while it
// runs, then the mode's own lock. The mode's own lock m_modeLock guards the
// state, the extended-tracking flag, the loaded maps and the current map
// index; each map guards its anchor list with its own anchor lock.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/IOLogic.h"

struct cJSON;

namespace orvexAR {

class kvMap;

class NewObjectTrackingLogic : public IOLogic {
 public:
  NewObjectTrackingLogic();
  ~NewObjectTrackingLogic() override;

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

  /// The current map, or null.
  kvMap* getSlamMap();
  /// Sets the state directly.
  void setMode(IOStatus state);

 private:
  /// The anchor commands on the current map; the caller holds m_modeLock.
  void addAnchor(const cJSON* command);
  void removeAnchor(const cJSON* command);
  /// The current map; the caller holds m_modeLock.
  kvMap* currentMapLocked();

  std::mutex m_modeLock;    ///< the mode's own lock (see the threading note)
  bool m_extended = false;  ///< guarded by m_modeLock
  std::vector<std::unique_ptr<kvMap>> m_loadedMaps;  ///< guarded by m_modeLock
  int m_currentMap = -1;    ///< index in m_loadedMaps, -1 for none; guarded by m_modeLock
};

}  // namespace orvexAR
