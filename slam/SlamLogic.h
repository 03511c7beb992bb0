#pragma once
// The visual SLAM mode: builds a map of unprepared surroundings from the
// camera images, tracks the camera in it and saves it.
//
// This build holds no tracker or mapper yet: booting starts a map that
// never grows (the map stays empty), nothing is published and saving fails.
//
// Threading: boot runs on the tracking thread; unboot, save and
// getNearestPoint may come from the application's threads and take the
// mode's own lock m_modeLock, which guards the state.

#include <mutex>
#include <string>

#include "runtime/IOLogic.h"
#include "slam/vxMap.h"

namespace orvexAR {

class SlamLogic : public IOLogic {
 public:
  SlamLogic() = default;
  ~SlamLogic() override = default;

  /// The map (never null); it lives as long as the mode. Stays empty in
  /// this build.
  void* getMap() override { return &m_map; }
  /// Restarts mapping with an empty map; state 1.
  void boot() override;
  /// State 0, mapping stopped, map cleared, the guide data cleared.
  void unboot() override;
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  /// Writes the map when the state is above 0; true on success. Prints
  /// "Success to save map." or "Fail to save map.".
  bool save(const char* path) override;
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  /// Gray pixels, byte size, width and height of keyframe i's standard
  /// layer; null or 0 when the map has no such keyframe.
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }
  /// The world position of the map point nearest the screen point in the
  /// newest tracked image; `world` stays as it was while no image has been
  /// tracked.
  void getNearestPoint(float* screen, float* world) override;

 private:
  std::mutex m_modeLock;  ///< the mode's own lock: guards the state
  vxMap m_map;            ///< the map being built; its own lock guards its keyframes
};

}  // namespace orvexAR
