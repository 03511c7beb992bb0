#include "markers/QrCodeLogic.h"

namespace orvexAR {

void QrCodeLogic::boot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  // In state 0 the code trackers are cleared; this build keeps none.
}

void QrCodeLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_modeLock);
  m_state = 0;
}

}  // namespace orvexAR
