#include "Tracker/UnifiedTracker/TableScanningLogic.h"

#include "foundation/util/Log.h"
#include "runtime/TrackedInfo.h"

namespace orvexAR {

void TableScanningLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 1;
}

void TableScanningLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
  TrackedInfo::getInstance().clear();
}

bool TableScanningLogic::save(const char* path) {
  (void)path;
  std::lock_guard<std::mutex> guard(m_modeLock);
  // The map never reaches 5 keyframes in this build.
  logLine("Fail to save map.");
  return false;
}

void TableScanningLogic::getNearestPoint(float* screen, float* world) {
  (void)screen;
  (void)world;
  std::lock_guard<std::mutex> guard(m_modeLock);
}

void TableScanningLogic::analysisJsonCommand(const std::string& command) {
  (void)command;
  std::lock_guard<std::mutex> guard(m_modeLock);
  // Commands act in state 6 only, which this build never reaches.
}

void TableScanningLogic::setVocabulary(const char* path, bool isAssetFile) {
  (void)path;
  (void)isAssetFile;
}

bool TableScanningLogic::load(const char* path, bool isAssetFile) {
  (void)path;
  (void)isAssetFile;
  return false;  // no map reader in this build
}

void TableScanningLogic::enableBoundingBox(bool on) {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_boundingBox = on;
}

bool TableScanningLogic::isBoundingBoxEnabled() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_boundingBox;
}

}  // namespace orvexAR
