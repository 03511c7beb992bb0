/*
 * Restarts the mode on every reload, clearing the published result between unboot and boot;
 * without a mode the result stays as it is.
 */
#include "runtime/trackers/QrCodeTracker.h"

namespace orvexAR {

QrCodeTracker::QrCodeTracker(ModeFactory factory) : ModeTracker(MAX_TRACKABLES, std::move(factory)) {}

void QrCodeTracker::deinit() {
  AbstractTracker::deinit();
  releaseMode();
}

void QrCodeTracker::reloadTrackerData() {
  std::shared_ptr<QrCodeLogic> mode = m_mode.get();
  if (!mode) return;
  mode->unboot();
  disableAllTrackables();
  mode->boot();
}

}  // namespace orvexAR
