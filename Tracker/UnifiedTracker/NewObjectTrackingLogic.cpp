#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"

#include "foundation/util/Log.h"
#include "runtime/TrackedInfo.h"

namespace orvexAR {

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

void NewObjectTrackingLogic::analysisJsonCommand(const std::string& command) {
  (void)command;
  std::lock_guard<std::mutex> guard(m_modeLock);
  // Commands act in state 6 only, which this build never reaches.
}

void NewObjectTrackingLogic::setVocabulary(const char* path, bool isAssetFile) {
  (void)path;
  (void)isAssetFile;
  // No relocaliser in this build.
}

}  // namespace orvexAR
