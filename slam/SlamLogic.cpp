#include "slam/SlamLogic.h"

#include "foundation/util/Log.h"
#include "runtime/TrackedInfo.h"

namespace orvexAR {

void SlamLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 1;
}

void SlamLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
  TrackedInfo::getInstance().clear();
}

bool SlamLogic::save(const char* path) {
  (void)path;
  std::lock_guard<std::mutex> guard(m_modeLock);
  // No map writer in this build.
  logLine("Fail to save map.");
  return false;
}

void SlamLogic::getNearestPoint(float* screen, float* world) {
  (void)screen;
  (void)world;
  std::lock_guard<std::mutex> guard(m_modeLock);
  // No image has been tracked: world stays as it was.
}

}  // namespace orvexAR
