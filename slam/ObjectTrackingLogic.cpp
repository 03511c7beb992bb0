#include "slam/ObjectTrackingLogic.h"

#include "foundation/util/Log.h"

namespace orvexAR {

void ObjectTrackingLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  // No map reader in this build: every registered file fails to load.
  for (const FileInfo& entry : m_maps) logLine("fail to load %s", entry.getFileName().c_str());
  m_maps.clear();
}

void ObjectTrackingLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
}

void ObjectTrackingLogic::getNearestPoint(float* screen, float* world) {
  (void)screen;
  (void)world;
  std::lock_guard<std::mutex> guard(m_modeLock);
}

}  // namespace orvexAR
