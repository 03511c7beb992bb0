#include "slam/InstantLogic.h"

namespace orvexAR {

void InstantLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 1;
}

void InstantLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
}

}  // namespace orvexAR
