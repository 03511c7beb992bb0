#include "imagetarget/SuperImageLogic.h"

#include "foundation/util/Log.h"

namespace orvexAR {

void SuperImageLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  if (m_state != 0) return;
  // No map loader in this build: every registered entry fails to load.
  for (const FileInfo& entry : m_maps) logLine("fail to load %s", entry.getFileName().c_str());
  m_maps.clear();
  m_state = 2;
}

void SuperImageLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
}

void SuperImageLogic::pause() {}

void SuperImageLogic::resume() {}

int SuperImageLogic::getKeyframeCount() { return 0; }

bool SuperImageLogic::save(const char* path) {
  (void)path;
  return false;
}

int SuperImageLogic::getMapCount() { return 0; }

std::string SuperImageLogic::getMapUuid(int map) {
  (void)map;
  return std::string();
}

unsigned char* SuperImageLogic::getMapKeyframe(int map) {
  (void)map;
  return nullptr;
}

int SuperImageLogic::getMapKeyframeSize(int map) {
  (void)map;
  return 0;
}

int SuperImageLogic::getMapKeyframeWidth(int map) {
  (void)map;
  return 0;
}

int SuperImageLogic::getMapKeyframeHeight(int map) {
  (void)map;
  return 0;
}

void SuperImageLogic::enableNormalTracking() { switchTracking(NORMAL); }
void SuperImageLogic::enableExtendedTracking() { switchTracking(EXTENDED); }
void SuperImageLogic::enableMultiTracking() { switchTracking(MULTI); }

SuperImageLogic::TrackingKind SuperImageLogic::getTrackingKind() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_kind;
}

void SuperImageLogic::switchTracking(TrackingKind kind) {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_kind = kind;
  if (m_state != 0) m_state = 2;
}

}  // namespace orvexAR
