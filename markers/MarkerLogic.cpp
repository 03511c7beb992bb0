#include "markers/MarkerLogic.h"

#include "foundation/frame/Frame.h"

namespace orvexAR {

void MarkerLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
}

void MarkerLogic::pause() { Frame::setStandardSize(400, 300); }

void MarkerLogic::resume() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  if (m_enhanced) {
    Frame::setStandardSize(640, 480);
  } else {
    Frame::setStandardSize(400, 300);
  }
}

void MarkerLogic::enableNormalTracking() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_enhanced = false;
  m_state = 0;
}

void MarkerLogic::enableEnhancedTracking() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_enhanced = true;
  m_state = 0;
}

bool MarkerLogic::isEnhancedTracking() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  return m_enhanced;
}

}  // namespace orvexAR
