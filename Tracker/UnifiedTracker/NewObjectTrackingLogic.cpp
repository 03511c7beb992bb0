#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"

#include "Tracker/UnifiedTracker/ScanCommand.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "foundation/util/Log.h"
#include "runtime/TrackedInfo.h"

namespace orvexAR {

NewObjectTrackingLogic::NewObjectTrackingLogic() = default;

NewObjectTrackingLogic::~NewObjectTrackingLogic() = default;

void NewObjectTrackingLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  if (m_state != 0 || m_maps.empty()) return;
  // No map reader in this build: every registered file fails to load.
  for (const FileInfo& entry : m_maps) logLine("fail to load %s", entry.getFileName().c_str());
  m_maps.clear();
}

void NewObjectTrackingLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
  TrackedInfo::getInstance().clear();
}

bool NewObjectTrackingLogic::save(const char* path) {
  (void)path;
  std::lock_guard<std::mutex> guard(m_modeLock);
  return false;  // no current map
}

void NewObjectTrackingLogic::enableNormalTracking() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_extended = false;
}

void NewObjectTrackingLogic::enableExtendedTracking() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_extended = true;
}

bool NewObjectTrackingLogic::isExtendedTracking() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_extended;
}

void NewObjectTrackingLogic::getNearestPoint(float* screen, float* world) {
  (void)screen;
  (void)world;
  std::lock_guard<std::mutex> guard(m_modeLock);
}

void NewObjectTrackingLogic::analysisJsonCommand(const std::string& text) {
  std::lock_guard<std::mutex> processing(m_lock);
  std::lock_guard<std::mutex> guard(m_modeLock);
  if (m_state != 6) return;
  std::string name;
  const scancommand::Command command = scancommand::parse(text, "object", name);
  if (!command) return;
  if (name == "add_anchor") {
    addAnchor(command.get());
  } else if (name == "remove_anchor") {
    removeAnchor(command.get());
  }
  // This mode has no box commands.
}

void NewObjectTrackingLogic::addAnchor(const cJSON* command) {
  if (kvMap* map = currentMapLocked()) scancommand::addAnchor(command, *map);
}

void NewObjectTrackingLogic::removeAnchor(const cJSON* command) {
  if (kvMap* map = currentMapLocked()) scancommand::removeAnchor(command, *map);
}

kvMap* NewObjectTrackingLogic::currentMapLocked() {
  if (m_currentMap < 0 || m_currentMap >= static_cast<int>(m_loadedMaps.size())) return nullptr;
  return m_loadedMaps[static_cast<size_t>(m_currentMap)].get();
}

kvMap* NewObjectTrackingLogic::getSlamMap() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return currentMapLocked();
}

void NewObjectTrackingLogic::setMode(IOStatus state) {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = state;
}

void NewObjectTrackingLogic::setVocabulary(const char* path, bool isAssetFile) {
  (void)path;
  (void)isAssetFile;
  // No relocaliser in this build.
}

}  // namespace orvexAR
