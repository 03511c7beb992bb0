#pragma once
// The table-scanning mode: scans a table and what stands on it into a map,
// saves it as a ".3dmap" file, relocalises against a loaded one and keeps
// anchors, scale and position set by JSON commands.
//
// This build holds no mapper or relocaliser yet: no file loads, nothing is
// published and saving fails.
//
// Threading: boot, load and enableBoundingBox run on the tracking thread;
// analysisJsonCommand, save, unboot and getNearestPoint may come from the
// application's threads. The mode's own lock m_modeLock guards the state
// and the bounding-box flag.

#include <mutex>
#include <string>

#include "runtime/IOLogic.h"

namespace orvexAR {

class TableScanningLogic : public IOLogic {
 public:
  TableScanningLogic() = default;
  ~TableScanningLogic() override = default;

  /// Null: the mode hands out no map object.
  void* getMap() override { return nullptr; }
  /// Restarts relocaliser and mapper, clears tracker and map; state 1.
  void boot() override;
  /// State 0, threads stopped, everything cleared, guide data cleared.
  void unboot() override;
  /// Keyframes of the working map.
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  /// Writes the ".3dmap" file when the map has at least 5 keyframes and the
  /// state is 6; prints "Success to save map." or "Fail to save map.";
  /// true on success.
  bool save(const char* path) override;
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  /// The nearest map point to the screen point in the newest tracked image;
  /// `world` stays as it was while no image has been tracked.
  void getNearestPoint(float* screen, float* world) override;

  /// In state 6 only, runs a "medium_scanner" command (anchors, scale,
  /// position); otherwise nothing. Called on the application's threads.
  virtual void analysisJsonCommand(const std::string& command);
  /// Loads the relocalisation vocabulary; nothing without a relocaliser.
  virtual void setVocabulary(const char* path, bool isAssetFile);
  /// Reads a ".3dmap" file into the working map and enters state 4; false
  /// when the file cannot be read.
  virtual bool load(const char* path, bool isAssetFile);
  /// Turns the object bounding box on or off.
  virtual void enableBoundingBox(bool on);

  bool isBoundingBoxEnabled();

 private:
  std::mutex m_modeLock;       ///< the mode's own lock: state, box flag
  bool m_boundingBox = true;   ///< guarded by m_modeLock
};

}  // namespace orvexAR
