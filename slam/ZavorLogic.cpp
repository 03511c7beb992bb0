#include "slam/ZavorLogic.h"

namespace orvexAR {

void ZavorLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 1;
}

void ZavorLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
}

void ZavorLogic::processAnchor(const std::string& command) {
  // No anchors are kept in this build: every command changes nothing.
  (void)command;
}

}  // namespace orvexAR
